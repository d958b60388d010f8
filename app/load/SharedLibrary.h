#pragma once

// Opening zkhost's own shared libraries (the report module, the PDF plug-in) with dlopen,
// with errors that name what failed, the file and the loader's own words (dlerror).

#include <filesystem>

namespace zk {

// Opens `file` (RTLD_NOW, so that an unresolved symbol fails here, and RTLD_LOCAL, plus
// `extraFlags`). Raises Exception "cannot load the <what> <file>: <reason>".
void* OpenLibrary(const std::filesystem::path& file, const char* what, int extraFlags = 0);

// The entry point `name` of `handle`. When it is missing, closes `handle` and raises Exception
// "the <what> <file> has no entry point '<name>': <reason>".
void* LibrarySymbol(void* handle, const std::filesystem::path& file, const char* what,
                    const char* name);

}  // namespace zk
