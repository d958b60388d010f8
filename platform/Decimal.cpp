#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Decimal.h"

namespace zk::internal {

TShortestDecimal ShortestDecimal(double value) {
  TShortestDecimal d;
  if (value == 0.0) return d;
  d.Negative = std::signbit(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // Form: D[.DDDD]e(+|-)XX
  const char* p = buf;
  const char* end = res.ptr;
  int exponent = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.Digits[d.Count++] = *p;
  }
  if (p < end) {
    ++p;
    bool negExp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negExp) exponent = -exponent;
  }
  d.Point = exponent + 1;
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
  return d;
}

void RoundDecimal(TShortestDecimal& d, int decimals) {
  int keep = d.Point + decimals;  // digits that stay
  if (keep >= d.Count) return;
  if (keep < 0) {
    d.Count = 0;
    return;
  }
  bool up = d.Digits[keep] >= '5';
  d.Count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[i] == '9') --i;
    if (i < 0) {
      // All nines: 0.999 -> 1.000 one position higher.
      d.Digits[0] = '1';
      d.Count = 1;
      d.Point += 1;
      return;
    }
    d.Digits[i] = static_cast<char>(d.Digits[i] + 1);
    d.Count = i + 1;
  }
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
}

std::optional<int64_t> ScaledRound(double value, int decimals, int64_t limit) {
  if (!std::isfinite(value)) return std::nullopt;
  // Fast path: below 1e9 the scaled double and the scaled shortest decimal differ by far less
  // than 1e-6, so away from a tie both round to the same integer.
  static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (decimals >= 0 && decimals <= 8) {
    const double scaled = std::fabs(value * kPow10[decimals]);
    if (scaled < 1e9) {
      const double whole = std::floor(scaled);
      const double fraction = scaled - whole;
      if (std::fabs(fraction - 0.5) > 1e-6) {
        const int64_t units = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
        if (units >= limit) return std::nullopt;
        return value < 0 ? -units : units;
      }
    }
  }
  TShortestDecimal d = ShortestDecimal(value);
  RoundDecimal(d, decimals);
  if (d.Count == 0) return int64_t{0};
  int intDigits = d.Point + decimals;  // digits of the scaled integer
  if (intDigits > 19) return std::nullopt;
  uint64_t acc = 0;  // at most 19 digits: fits
  for (int i = 0; i < intDigits; ++i)
    acc = acc * 10 + static_cast<uint64_t>(i < d.Count ? d.Digits[i] - '0' : 0);
  if (acc >= static_cast<uint64_t>(limit)) return std::nullopt;
  int64_t r = static_cast<int64_t>(acc);
  return d.Negative ? -r : r;
}

}  // namespace zk::internal
