#pragma once

// Opening zkhost's own shared libraries (the report module, the PDF plug-in), with errors
// that name what failed, the file and the loader's own words.

#include <filesystem>

namespace zk {

// Opens `file` (every symbol bound now, so that an unresolved one fails here; see
// os::LoadLibraryAt). Raises Exception "cannot load the <what> <file>: <reason>".
void* OpenLibrary(const std::filesystem::path& file, const char* what, bool keepLoaded = false);
// The entry point `name` of `handle`. When it is missing, closes `handle` and raises Exception
// "the <what> <file> has no entry point '<name>': <reason>".
void* LibrarySymbol(void* handle, const std::filesystem::path& file, const char* what,
                    const char* name);

}  // namespace zk
