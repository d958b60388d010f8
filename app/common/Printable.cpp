#include "app/common/Printable.h"

#include <cstdint>

#include "app/common/Utf8.h"

namespace zk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, uint8_t b) {
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Appends `text` with every control character escaped; `quoted` also escapes quotes,
// backslashes, newlines and tabs, otherwise newlines and tabs pass.
void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      ++i;
      if (quoted) {
        switch (b) {
          case '"':
            out += "\\\"";
            continue;
          case '\\':
            out += "\\\\";
            continue;
          case '\n':
            out += "\\n";
            continue;
          case '\r':
            out += "\\r";
            continue;
          case '\t':
            out += "\\t";
            continue;
          default:
            break;
        }
      } else if (b == '\n' || b == '\t') {
        out.push_back(static_cast<char>(b));
        continue;
      }
      if (b < 0x20 || b == 0x7F) {
        AppendHexByte(out, b);
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    // A multi-byte sequence: decoded one code point at a time, so that ill-formed bytes become
    // U+FFFD and the C1 controls (U+0080 to U+009F) are seen as what they are.
    size_t end = i + 1;
    while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80 && end - i < 4)
      ++end;
    const std::u32string points = DecodeUtf8(text.substr(i, end - i));
    for (char32_t cp : points) {
      if (cp >= 0x80 && cp <= 0x9F) {
        out += "\\u00";
        out.push_back(kHex[(cp >> 4) & 0xF]);
        out.push_back(kHex[cp & 0xF]);
      } else {
        AppendUtf8(out, cp);
      }
    }
    i = end;
  }
}

}  // namespace

std::string QuotedValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  AppendEscaped(out, value, true);
  out.push_back('"');
  return out;
}

std::string PrintableMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  AppendEscaped(out, message, false);
  return out;
}

}  // namespace zk
