#pragma once

// Shared libraries loaded at run time: the report module and the program's plug-ins. One
// implementation per operating system (os/posix, os/win32).

#include <filesystem>
#include <string>

#include "platform/Export.h"

namespace zk::os {

// Loads the shared library at `path`, taken as a path, never searched for along a library
// path; every symbol it needs is bound now, so that an unresolved one fails here, and its own
// symbols stay its own. With `keepLoaded` it stays mapped after UnloadLibrary, until the
// process ends (for a library whose code other libraries keep pointers to). Null on failure:
// LibraryError() then gives the loader's own words.
ZK_API void* LoadLibraryAt(const std::filesystem::path& path, bool keepLoaded = false);

// The address of the exported symbol `name` of `handle`; null when it has none
// (LibraryError() then says why).
ZK_API void* FindLibrarySymbol(void* handle, const char* name);

// Gives `handle` back. REQUIRES a handle of LoadLibraryAt, given back once.
ZK_API void UnloadLibrary(void* handle) noexcept;

// The loader's description of the calling thread's last failure of the calls above.
ZK_API std::string LibraryError();

// The file of the loaded executable or library whose code or data holds `address`; empty when
// it cannot be told.
ZK_API std::filesystem::path LibraryPathOf(const void* address);

// The file name ending of a shared library: ".so" or ".dll".
ZK_API const char* LibrarySuffix();

}  // namespace zk::os
