#pragma once

#include <string>
#include <string_view>

namespace zk {

// Appends `text` to `out` as HTML text or attribute value: &, <, >, " and ' become character
// references, so that no text from a database or a request can become markup. Invalid UTF-8
// becomes U+FFFD, control characters other than tab and line break become blanks.
void AppendHtmlEscaped(std::string& out, std::string_view text);
void AppendHtmlEscaped(std::string& out, std::u32string_view text);
std::string HtmlEscaped(std::string_view text);

}  // namespace zk
