#pragma once

#include <string>
#include <string_view>

namespace zk {

// UTF-8 helpers of the host program, on ICU's UTF-8 macros. Invalid byte sequences are never
// passed on: decoding turns each maximal ill-formed subpart into one U+FFFD, so what the
// program writes (terminal, JSON, PDF) is valid UTF-8 whatever a database or a command line
// held.

// The code points of `text`.
std::u32string DecodeUtf8(std::string_view text);
// The code points of `text` in `out`, replacing what it held (its capacity is reused).
void DecodeUtf8Into(std::string_view text, std::u32string& out);
void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf8(std::string& out, std::u32string_view text);
std::string EncodeUtf8(std::u32string_view text);

// Appends `text` as a JSON string literal (quotes included): control characters, quotes and
// backslashes escaped, other characters as UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zk
