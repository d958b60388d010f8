#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zk {

// Where zkhost finds what is installed beside it. The program lives in <prefix>/bin; the
// module and the PDF plug-in in <prefix>/<libdir>/zkreport (or <prefix>/lib/zkreport, or
// <prefix>/lib, as in the build tree); definitions and the schema in <prefix>/share/zkreport. The same layout holds
// in the build tree and in an install tree, so nothing depends on the working directory.

// The directory of the running program.
std::filesystem::path ProgramDir();

// Candidate paths of the module file, most specific first.
std::vector<std::filesystem::path> ModuleCandidates();
// The first candidate that exists, or the first candidate when none does (so that the error
// names the place where it was looked for).
std::filesystem::path DefaultModulePath();
// The PDF plug-in, found as the module is.
std::filesystem::path PdfPluginPath();
std::filesystem::path DataDir();  // <prefix>/share/zkreport
std::filesystem::path DefaultDefinitionPath();
std::filesystem::path DefaultSchemaPath();

}  // namespace zk
