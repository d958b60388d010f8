/*
 * Works out where installed files lie, starting from the running executable. ProgramDir gives its
 * directory and Prefix the parent of that; libraries are then searched for in a list of
 * candidates, while data files have one fixed place. Nothing is cached, so each call derives its
 * path anew. For a program in /usr/bin the prefix is /usr and the definition is looked for under
 * /usr/share/zkreport by default.
 */
#include "app/load/Paths.h"

#include <string>
#include <system_error>

#include "platform/os/DynamicLibrary.h"
#include "platform/os/Process.h"

#ifndef ZK_INSTALL_LIBDIR
// Used only when the build does not define the directory itself.
#define ZK_INSTALL_LIBDIR "lib"
#endif
#ifndef ZK_INSTALL_DATADIR
#define ZK_INSTALL_DATADIR "share"
#endif

namespace zk {

namespace fs = std::filesystem;

namespace {
const std::string kModuleFile = std::string("zkfisorconferenciaduplic") + os::LibrarySuffix();
constexpr const char* kDefinitionFile = "conferencia_duplicatas.json";
constexpr const char* kSchemaFile = "schema.sql";
const std::string kPdfPluginFile = std::string("zkpdf") + os::LibrarySuffix();

fs::path Prefix() {
  return ProgramDir().parent_path();
}

std::vector<fs::path> LibraryCandidates(const std::string& file) {
  const fs::path prefix = Prefix();
  std::vector<fs::path> candidates{prefix / ZK_INSTALL_LIBDIR / "zkreport" / file};
  // Avoids listing the same directory twice: "lib64" gives three candidates, "lib" gives two.
  if (fs::path(ZK_INSTALL_LIBDIR) != fs::path("lib")) {
    candidates.push_back(prefix / "lib" / "zkreport" / file);
  }
  candidates.push_back(prefix / "lib" / file);
  return candidates;
}

// REQUIRES a non-empty list, since the first entry is the fallback; LibraryCandidates gives at
// least two.
fs::path FirstExisting(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    // With the error code given, a path that cannot be examined counts as absent instead of
    // raising.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return candidates.front();
}
}  // namespace

fs::path ProgramDir() {
  std::error_code error;
  const fs::path exe = os::ExecutablePath();
  // Without a known executable path the working directory stands in for the program's, and the
  // prefix becomes its parent.
  if (exe.empty()) return fs::current_path();
  return exe.parent_path();
}

std::vector<fs::path> ModuleCandidates() {
  return LibraryCandidates(kModuleFile);
}

fs::path DefaultModulePath() {
  return FirstExisting(ModuleCandidates());
}

fs::path PdfPluginPath() {
  return FirstExisting(LibraryCandidates(kPdfPluginFile));
}

fs::path DataDir() {
  return Prefix() / ZK_INSTALL_DATADIR / "zkreport";
}
fs::path DefaultDefinitionPath() {
  return DataDir() / kDefinitionFile;
}
fs::path DefaultSchemaPath() {
  return DataDir() / kSchemaFile;
}

}  // namespace zk
