#pragma once

// File names as the program's texts: UTF-8 in a std::string, on every system. A
// std::filesystem::path made from a std::string reads the bytes in the system's narrow
// encoding, which on Windows is not UTF-8 (and std::filesystem::path::string() writes them
// so); these two convert as the texts are, and are the identity on POSIX.

#include <filesystem>
#include <string>

namespace zk {

// The path that the UTF-8 text `text` names.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// `path` as a UTF-8 text: for messages, and for libraries that take UTF-8 file names (SQLite).
inline std::string Utf8OfPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zk
