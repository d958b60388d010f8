/*
 * Escapes text one code point at a time; the UTF-8 overload decodes first, and HtmlEscaped
 * collects the result in a new string.
 */
#include "app/common/Html.h"

#include "platform/Utf8.h"

namespace zk {

void AppendHtmlEscaped(std::string& out, std::u32string_view text) {
  for (char32_t c : text) {
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&#39;";
        break;
      default:
        // Carriage return is among the controls blanked here, so CR LF comes out as a blank and a
        // line break.
        if ((c < 0x20 && c != U'\t' && c != U'\n') || c == 0x7F) {
          out.push_back(' ');
        } else {
          AppendUtf8(out, c);
        }
    }
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendHtmlEscaped(out, DecodeUtf8(text));
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  AppendHtmlEscaped(out, text);
  return out;
}

}  // namespace zk
