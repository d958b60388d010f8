#include "platform/os/DynamicLibrary.h"

#include <dlfcn.h>

#include <system_error>

namespace zk::os {
namespace {

thread_local std::string tLastError;

void NoteError() {
  const char* error = dlerror();
  tLastError = error != nullptr ? error : "unknown error";
}

}  // namespace

void* LoadLibraryAt(const std::filesystem::path& path, bool keepLoaded) {
  // A name without a slash would make dlopen search the library path: keep it a path.
  std::string file = path.string();
  if (file.find('/') == std::string::npos) file = "./" + file;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
  if (handle == nullptr) NoteError();
  return handle;
}

void* FindLibrarySymbol(void* handle, const char* name) {
  dlerror();  // clears a previous error, so that a null symbol can be told from a failure
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) NoteError();
  return symbol;
}

void UnloadLibrary(void* handle) noexcept { dlclose(handle); }

std::string LibraryError() { return tLastError; }

std::filesystem::path LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::filesystem::path(info.dli_fname) : file;
}

const char* LibrarySuffix() { return ".so"; }

}  // namespace zk::os
