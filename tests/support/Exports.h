#pragma once

// What a shared library exports, read from its file: the same on every system, for the ELF
// files of Linux and the PE files (DLLs) of Windows.

#include <filesystem>
#include <set>
#include <string>

namespace zk::test {

// The names of the symbols the 64-bit shared library at `path` exports: for an ELF file the
// defined global and weak symbols of its dynamic symbol table; for a PE file the names of its
// export table, and "#<ordinal>" for an export without a name. Raises std::runtime_error for
// a file of neither kind, or one cut short.
std::set<std::string> ExportedSymbols(const std::filesystem::path& path);

}  // namespace zk::test
