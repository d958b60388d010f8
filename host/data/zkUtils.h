#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace zk {

using TzkStringArray = std::vector<std::string>;

// Rounds half away from zero to `decimals` places, on the value's shortest decimal form
// (RoundValor(2.675, 2) == 2.68).
ZK_API double RoundValor(double value, int decimals);

// The pieces of `text` between separators, in order; empty pieces are dropped.
ZK_API TzkStringArray StrToStrArray(std::string_view text, std::string_view separator);

// `text` padded on the left with `pad` to `width` characters (code points); a text of
// `width` characters or more is returned as it is.
ZK_API std::string PreencherEsquerda(std::string_view text, size_t width, char pad);

}  // namespace zk
