/*
 * Wraps the platform's library calls so that failure raises an Exception instead of returning
 * null. OpenLibrary yields a handle the caller then owns; LibrarySymbol takes that ownership away
 * again when its lookup fails.
 */
#include "app/load/SharedLibrary.h"

#include <string>

#include "platform/Exception.h"
#include "platform/os/DynamicLibrary.h"
#include "platform/FileNames.h"

namespace zk {

void* OpenLibrary(const std::filesystem::path& file, const char* what, bool keepLoaded) {
  void* handle = os::LoadLibraryAt(file, keepLoaded);
  if (handle == nullptr) {
    throw Exception("cannot load the " + std::string(what) + " " + Utf8OfPath(file) + ": " +
                    os::LibraryError());
  }
  return handle;
}

void* LibrarySymbol(void* handle, const std::filesystem::path& file, const char* what,
                    const char* name) {
  void* symbol = os::FindLibrarySymbol(handle, name);
  if (symbol == nullptr) {
    // Read before unloading, since closing the library may replace the loader's last message.
    const std::string error = os::LibraryError();
    // After this the handle is dead: the caller must neither use nor close it once the exception
    // arrives.
    os::UnloadLibrary(handle);
    throw Exception("the " + std::string(what) + " " + Utf8OfPath(file) + " has no entry point '" +
                    name + "': " + error);
  }
  return symbol;
}

}  // namespace zk
