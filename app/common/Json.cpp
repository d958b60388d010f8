/*
 * Builds a JSON string literal in one pass: ASCII bytes are copied or escaped singly, while
 * anything from 0x80 up is decoded and encoded again.
 */
#include "app/common/Json.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace zk {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x80) {
      // Decoding moves i past the bytes it used; only the ASCII path below steps i itself.
      AppendUtf8(out, DecodeUtf8At(text, i));
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          AppendHexDigits(out, b);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

}  // namespace zk
