/*
 * Loads libraries through the Windows loader and keeps the reason for a failure as text, one per
 * thread. A failed load or symbol lookup calls NoteError at once, and LibraryError returns that
 * text later. Success does not clear it, so it has meaning only after a null result. LibraryPathOf
 * reports failure by an empty path alone and leaves the text as it was.
 */
#include "platform/os/DynamicLibrary.h"

#include <windows.h>

#include <string>

namespace zk::os {
namespace {

thread_local std::string tLastError;

void NoteError() {
  // Read first, because later system calls may overwrite the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address in the variable, hence the cast;
  // LocalFree must release it.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break; trimmed, "Access is denied." and code 5 give "Access is
  // denied. (5)".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  std::string words = "error";
  if (!message.empty()) {
    const std::u8string utf8 = std::filesystem::path(message).u8string();
    words.assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
  tLastError = words + " (" + std::to_string(code) + ")";
}

}  // namespace

void* LoadLibraryAt(const std::filesystem::path& path, bool keepLoaded) {
  // An absolute path, so that the loader never searches for the file; the folder of the
  // library is searched for the libraries it needs.
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  HMODULE module = LoadLibraryExW((error ? path : full).c_str(), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    NoteError();
    return nullptr;
  }
  if (keepLoaded) {
    // A module handle is its base address, so it can serve as the address to look up.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
  }
  return module;
}

void* FindLibrarySymbol(void* handle, const char* name) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
  if (symbol == nullptr) NoteError();
  return reinterpret_cast<void*>(symbol);
}

void UnloadLibrary(void* handle) noexcept { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string LibraryError() { return tLastError; }

std::filesystem::path LibraryPathOf(const void* address) {
  HMODULE module = nullptr;
  // No reference is taken, so there is none to give back.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
    if (n == 0) return {};
    // A cut-off name fills the buffer and returns its full size, so only a smaller count proves
    // the name complete; otherwise the buffer doubles, 260 to 520 and on.
    if (n < file.size()) {
      file.resize(n);
      return std::filesystem::path(file);
    }
    file.resize(file.size() * 2);
  }
}

const char* LibrarySuffix() { return ".dll"; }

}  // namespace zk::os
