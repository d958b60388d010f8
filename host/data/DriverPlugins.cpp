#include "host/data/DriverPlugins.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/data/Driver.h"

namespace zk {

namespace {

namespace fs = std::filesystem;

// The folder of the library that holds this code (libzkhost.so).
fs::path LibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadDriverPluginFor), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code error;
  const fs::path file = fs::canonical(info.dli_fname, error);
  return (error ? fs::path(info.dli_fname) : file).parent_path();
}

// Loads `file` from beside this library; "" when loaded, else why not. It stays loaded: its
// driver is in the registry for the rest of the process.
std::string LoadPlugin(const char* file) {
  const fs::path dir = LibraryDir();
  const fs::path candidates[] = {dir / "zkreport" / file, dir / file};
  fs::path found;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) return "no " + candidates[0].string() + " nor " + candidates[1].string();
  if (dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
    const char* error = dlerror();
    return "cannot load " + found.string() + ": " + (error != nullptr ? error : "unknown error");
  }
  return {};
}

}  // namespace

std::string LoadDriverPluginFor(const std::string& database) {
  if (!IsPostgresDatabaseText(database)) return {};
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] { failure = LoadPlugin("zkpg.so"); });
  return failure;
}

}  // namespace zk
