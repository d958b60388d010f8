#include "app/load/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/Exception.h"

namespace zk {

namespace {
std::string LoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}
}  // namespace

void* OpenLibrary(const std::filesystem::path& file, const char* what, int extraFlags) {
  // A path without a slash would make dlopen search the library path; keep it a path.
  std::string path = file.string();
  if (path.find('/') == std::string::npos) path = "./" + path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
  if (handle == nullptr) {
    throw Exception("cannot load the " + std::string(what) + " " + file.string() + ": " +
                    LoaderError());
  }
  return handle;
}

void* LibrarySymbol(void* handle, const std::filesystem::path& file, const char* what,
                    const char* name) {
  dlerror();  // clears a previous error, so that a null symbol can be told from a failure
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const std::string error = LoaderError();
    dlclose(handle);
    throw Exception("the " + std::string(what) + " " + file.string() + " has no entry point '" +
                    name + "': " + error);
  }
  return symbol;
}

}  // namespace zk
