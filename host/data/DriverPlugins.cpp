#include "host/data/DriverPlugins.h"

#include "platform/os/DynamicLibrary.h"
#include "platform/FileNames.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace zk {

namespace {

namespace fs = std::filesystem;

// The folder of the library that holds this code (libzkhost.so).
fs::path LibraryDir() {
  return os::LibraryPathOf(reinterpret_cast<const void*>(&LoadDriverPlugin)).parent_path();
}

// Loads the plug-in `name` from beside this library (in the build tree and the install tree
// of Linux, where libzkhost sits in lib/ with the plug-ins) or from the lib/ folder beside the
// program's (Windows, where libzkhost sits in bin/); "" when loaded, else why not. It stays
// loaded: its driver is in the registry for the rest of the process.
std::string LoadPlugin(std::string_view name) {
  const fs::path dir = LibraryDir();
  const std::string file = std::string(name) + os::LibrarySuffix();
  const fs::path candidates[] = {dir / "zkreport" / file, dir / file,
                                 dir.parent_path() / "lib" / "zkreport" / file,
                                 dir.parent_path() / "lib" / file};
  fs::path found;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) {
    std::string tried;
    for (const fs::path& candidate : candidates) tried += (tried.empty() ? "" : ", ") + Utf8OfPath(candidate);
    return "not found (looked for " + tried + ")";
  }
  if (os::LoadLibraryAt(found, /*keepLoaded=*/true) == nullptr) {
    return "cannot load " + Utf8OfPath(found) + ": " + os::LibraryError();
  }
  return {};
}

}  // namespace

std::string LoadDriverPlugin(std::string_view name) {
  // Held while the plug-in loads, so that it loads once; what it registers takes the engine
  // table's own lock, never this one.
  static std::mutex lock;
  static std::map<std::string, std::string, std::less<>> loaded;  // name -> why not, or ""
  std::lock_guard<std::mutex> guard(lock);
  if (auto known = loaded.find(name); known != loaded.end()) return known->second;
  return loaded.emplace(std::string(name), LoadPlugin(name)).first->second;
}

}  // namespace zk
