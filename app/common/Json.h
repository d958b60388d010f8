#pragma once

#include <string>
#include <string_view>

namespace zk {

// Appends `text` as a JSON string literal (quotes included): control characters, quotes and
// backslashes escaped, other characters as UTF-8, ill-formed UTF-8 as U+FFFD (see
// platform/Utf8.h), so that the literal is valid JSON whatever `text` held.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zk
