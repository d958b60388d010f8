#pragma once

// Decimal rounding of binary doubles, the one engine for amounts in the class library, the
// data layer and the drivers.
//
// Binary doubles rarely hold the decimal amount they stand for (2.675 is 2.67499999...), so
// every rounding here works on the double's shortest decimal form, the text that reads back as
// the same double, and rounds half away from zero on those digits: 2.675 rounds to 2.68.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Export.h"

namespace zk {

// |value| = 0.d[0]d[1]...d[count-1] x 10^point, digits without leading or trailing zeros
// (count == 0 for zero).
struct TDecimal {
  static constexpr int kMaxDigits = 40;
  bool Negative = false;
  char Digits[kMaxDigits] = {};
  int Count = 0;
  int Point = 0;
};

// The digits of the shortest text that reads back as `value`. REQUIRES value finite.
ZK_API TDecimal DecimalOf(double value);

// A decimal text: optional blanks, an optional sign, digits with an optional '.' fraction, an
// optional exponent ("1.5e3"), optional blanks; nothing for any other text. Digits past
// TDecimal::kMaxDigits significant ones are dropped: no rounding to a count of places that
// fits 64 bits looks at them.
ZK_API std::optional<TDecimal> ParseDecimal(std::string_view text);

// Rounds `d` half away from zero to `decimals` places after the point (negative: to tens,
// hundreds...; decimals may exceed the digits present). Count may become 0 (rounds to zero).
ZK_API void RoundHalfAway(TDecimal& d, int decimals);

// The decimal x 10^scale as an integer, when it is one whose magnitude is below `limit`.
// REQUIRES no digit of `d` below 10^-scale (as RoundHalfAway(d, scale) leaves it).
ZK_API std::optional<int64_t> UnitsOf(const TDecimal& d, int scale, uint64_t limit);

// value x 10^decimals rounded half away from zero on the shortest decimal form, found without
// the shortest-digits conversion where that is safe: the value is a decimal with `decimals`
// places (at most 4) below 1e11 (that decimal converts back to the value exactly, and the
// value's rounding interval, under 1e-5 wide there, holds no other decimal with as few
// places: amounts held in cents), or the scaled value is below 1e9 and away from a tie (below
// 1e9 the scaled double and the scaled shortest decimal differ by far less than 1e-6). False
// when neither holds; `units` is then unspecified.
inline bool ScaledRoundFast(double value, int decimals, int64_t& units) {
  static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (decimals < 0 || decimals > 8) return false;
  const double scaled = value * kPow10[decimals];
  if (decimals <= 4 && std::fabs(value) < 1e11) {
    const long long n = std::llround(scaled);
    if (static_cast<double>(n) / kPow10[decimals] == value) {
      units = n;
      return true;
    }
  }
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < 1e9)) return false;
  const double whole = std::floor(magnitude);
  const double fraction = magnitude - whole;
  if (std::fabs(fraction - 0.5) <= 1e-6) return false;
  const int64_t n = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  units = scaled < 0 ? -n : n;
  return true;
}

// value x 10^decimals, rounded half away from zero on the shortest decimal form; nothing when
// value is not finite or the result's magnitude reaches `limit`.
ZK_API std::optional<int64_t> ScaledRound(double value, int decimals, int64_t limit);

// `value` rounded half away from zero to `decimals` places (negative: to tens, hundreds...);
// a result of zero has no sign. NaN and infinities are returned as they are.
ZK_API double RoundDecimal(double value, int decimals);

// A decimal text (as ParseDecimal reads it) x 10^scale, rounded half away from zero; nothing
// for a text that is no decimal or a result that does not fit in 64 bits.
ZK_API std::optional<int64_t> DecimalTextToScaledUnits(std::string_view text, int scale);

}  // namespace zk
