#pragma once

// Decimal digits of doubles: the shortest round-trip form and rounding on it. Private to
// platform/.

#include <cstdint>
#include <optional>

namespace zk::internal {

// |value| = 0.d[0]d[1]...d[count-1] x 10^point, digits without leading or trailing zeros
// (count == 0 for zero). The digits are those of the shortest text that reads back as value.
struct TShortestDecimal {
  bool Negative = false;
  char Digits[20] = {};
  int Count = 0;
  int Point = 0;
};

// REQUIRES value finite.
TShortestDecimal ShortestDecimal(double value);

// Rounds the decimal half away from zero to `decimals` places after the point (decimals may
// exceed the digits present). Digits keep their meaning; Count may become 0 (rounds to zero).
void RoundDecimal(TShortestDecimal& d, int decimals);

// value x 10^decimals, rounded half away from zero on the shortest decimal form; nullopt when
// value is not finite or the result leaves +-limit.
std::optional<int64_t> ScaledRound(double value, int decimals, int64_t limit);

}  // namespace zk::internal
