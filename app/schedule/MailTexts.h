#pragma once

// The texts of a delivered e-mail in the server's language: Portuguese (Brazil) by default,
// English when the process's locale is an English one ("en_US": zkhost serve --locale). The
// report's own texts (its name, its totals) are not here: they come as the report has them.

#include <string>
#include <string_view>

namespace zk {

// The text of `key`, `{0}` and `{1}` replaced by the arguments; the key itself for a key that
// has none.
std::string MailText(std::string_view key, const std::string& a = "", const std::string& b = "");

}  // namespace zk
