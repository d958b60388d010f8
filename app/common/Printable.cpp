#include "app/common/Printable.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace zk {

namespace {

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
      if (IsAsciiControl(b)) {
        AppendHexEscape(out, b);
      } else {
        out.push_back(static_cast<char>(b));
      }
      continue;
    }
    // A multi-byte sequence: decoded one code point at a time, so that ill-formed bytes become
    // U+FFFD and the C1 controls (U+0080 to U+009F) are seen as what they are.
    const char32_t cp = DecodeUtf8At(text, i);
    if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u00";
      AppendHexDigits(out, static_cast<uint8_t>(cp));
    } else {
      AppendUtf8(out, cp);
    }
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
