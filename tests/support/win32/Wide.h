/*
 * Converts between the UTF-8 of the tests and the UTF-16 of the Windows calls, and turns an error
 * code into readable text through the same conversion.
 */
#pragma once

// UTF-8 and UTF-16 texts, and the system's words for an error code. Private to
// tests/support/win32.

#include <windows.h>

#include <string>

namespace zk::test {

// `text` (UTF-8) as UTF-16; an ill-formed sequence becomes U+FFFD.
inline std::wstring Widen(const std::string& text) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures and the second fills the string. The explicit length means that
  // no terminating NUL is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// `text` (UTF-16) as UTF-8.
inline std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

// The system's text ends in a line break, which is cut so that the code can follow: code 5 gives
// "Access is denied. (5)" on an English system. A code without a text gives "error" and the
// number.
inline std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The system allocated the buffer, so the text is copied before LocalFree releases it.
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  return (message.empty() ? std::string("error") : Narrow(message)) + " (" + std::to_string(code) + ")";
}

}  // namespace zk::test
