#pragma once

// A text as one component of a postgresql:// URI: letters, digits and "-_." as they are,
// every other byte as %XX, so that a schema's search path or a password passes through the
// URI unchanged.

#include <cctype>
#include <string>

namespace zk::test {

inline std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

}  // namespace zk::test
