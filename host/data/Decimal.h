#pragma once

// Decimal rounding shared by RoundValor and the drivers; private to host/data.
//
// Binary doubles rarely hold the decimal amount they stand for (2.675 is 2.67499999...), so
// every rounding here works on the double's shortest decimal form, the text that reads back
// as the same double, and rounds half away from zero on those digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zk {

// `value` rounded half away from zero to `decimals` places (negative: to tens, hundreds...).
// NaN and infinities are returned as they are.
double RoundDecimal(double value, int decimals);

// round(value * 10^scale), half away from zero on the shortest decimal form; nullopt when the
// value is not finite or the result does not fit in 64 bits.
std::optional<int64_t> ToScaledUnits(double value, int scale);

// The same for a decimal text: optional blanks, an optional sign, digits with an optional
// '.' fraction, an optional exponent ("1.5e3"), optional blanks; nullopt for anything else.
std::optional<int64_t> DecimalTextToScaledUnits(std::string_view text, int scale);

}  // namespace zk
