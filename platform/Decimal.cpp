/*
 * Rounds amounts in decimal by way of TDecimal, a string of digits with a decimal exponent.
 * Doubles first try ScaledRoundFast; when it declines, DecimalOf yields the digits, RoundHalfAway
 * cuts them, and UnitsOf or a parse back to double gives the result. Texts enter through
 * ParseDecimal and always take the digit route. RoundHalfAway has to come before UnitsOf, which
 * does not look at digits below the scale.
 */
#include "platform/Decimal.h"

#include <charconv>
#include <cstring>
#include <string>

namespace zk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Point stays as it is, because it counts from the first digit, not the last.
void DropTrailingZeros(TDecimal& d) {
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
}

}  // namespace

TDecimal DecimalOf(double value) {
  TDecimal d;
  if (value == 0.0) return d;
  d.Negative = std::signbit(value);
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as the same
  // double, at most 17, so both buf and Digits have room.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // Form: D[.DDDD]e(+|-)XX
  const char* p = buf;
  const char* end = res.ptr;
  int exponent = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (IsDigit(*p)) d.Digits[d.Count++] = *p;
  }
  if (p < end) {
    ++p;
    bool negExp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negExp) exponent = -exponent;
  }
  // The scientific form has one digit before the point and TDecimal has none, hence the 1: 1234.5
  // prints as 1.2345e+03 and gets Point 4.
  d.Point = exponent + 1;
  DropTrailingZeros(d);
  return d;
}

std::optional<TDecimal> ParseDecimal(std::string_view text) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skipBlanks();
  TDecimal d;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.Negative = text[i] == '-';
    ++i;
  }
  // Point counts the significant digits before the '.', less the zeros of the fraction that
  // come before the first significant digit.
  long point = 0;
  int mantissaDigits = 0;
  // Leading zeros are not stored but still count as mantissa digits, so "0" is accepted and "." is
  // not. "0.0025" stores 25 with point -2, that is 0.25 x 10^-2.
  auto digit = [&](char c, bool fraction) {
    ++mantissaDigits;
    if (d.Count == 0 && c == '0') {
      if (fraction) --point;
      return;
    }
    if (!fraction) ++point;
    // An integer digit beyond the capacity is dropped, yet it has already moved point, so the
    // magnitude stays right.
    if (d.Count < TDecimal::kMaxDigits) d.Digits[d.Count++] = c;
  };
  for (; i < text.size() && IsDigit(text[i]); ++i) digit(text[i], false);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) digit(text[i], true);
  }
  if (mantissaDigits == 0) return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Stops growing at six digits, so a huge exponent cannot overflow; the remaining digits are
      // still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  skipBlanks();
  if (i != text.size()) return std::nullopt;
  DropTrailingZeros(d);
  d.Point = d.Count == 0 ? 0 : static_cast<int>(point + exponent);
  return d;
}

void RoundHalfAway(TDecimal& d, int decimals) {
  // For 2.675 to 2 places, Point 1 gives keep 3: the digits 267 stay and the 5 after them raises
  // them to 268.
  const int keep = d.Point + decimals;  // digits that stay
  if (keep >= d.Count) return;
  // The value is below a tenth of the last place kept, so it rounds to zero. With keep == 0 the
  // first digit still decides: 0.5 to 0 places becomes 1.
  if (keep < 0) {
    d.Count = 0;
    return;
  }
  const bool up = d.Digits[keep] >= '5';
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
    // The nines passed over turn into trailing zeros and are cut: 1.995 to 2 places keeps 199 and
    // ends as the single digit 2.
    d.Count = i + 1;
  }
  DropTrailingZeros(d);
}

std::optional<int64_t> UnitsOf(const TDecimal& d, int scale, uint64_t limit) {
  if (d.Count == 0) return int64_t{0};
  // Places beyond the stored digits are filled with zeros: 1.2 at scale 2 has the digits 12 and
  // intDigits 3, giving 120.
  const int intDigits = d.Point + scale;  // digits of the scaled integer
  if (intDigits > 19) return std::nullopt;
  uint64_t acc = 0;  // at most 19 digits: fits
  for (int i = 0; i < intDigits; ++i)
    acc = acc * 10 + static_cast<uint64_t>(i < d.Count ? d.Digits[i] - '0' : 0);
  // Callers pass a limit of at most 2^63, so the cast and the negation below cannot overflow.
  if (acc >= limit) return std::nullopt;
  const int64_t r = static_cast<int64_t>(acc);
  return d.Negative ? -r : r;
}

std::optional<int64_t> ScaledRound(double value, int decimals, int64_t limit) {
  if (!std::isfinite(value)) return std::nullopt;
  int64_t units = 0;
  if (ScaledRoundFast(value, decimals, units)) {
    if ((units < 0 ? -units : units) >= limit) return std::nullopt;
    return units;
  }
  TDecimal d = DecimalOf(value);
  RoundHalfAway(d, decimals);
  return UnitsOf(d, decimals, static_cast<uint64_t>(limit));
}

double RoundDecimal(double value, int decimals) {
  if (!std::isfinite(value) || value == 0.0) return value;
  static constexpr double kPow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // Away from a tie, units / 10^decimals is the double nearest to the rounded decimal.
  int64_t units = 0;
  if (ScaledRoundFast(value, decimals, units)) {
    if (units == 0) return 0.0;
    // The index is in range because ScaledRoundFast accepts only 0 to 8 decimals.
    return static_cast<double>(units) / kPow10[decimals];
  }
  TDecimal d = DecimalOf(value);
  if (d.Point - d.Count + decimals >= 0) return value;  // no digit below 10^-decimals
  RoundHalfAway(d, decimals);
  if (d.Count == 0) return 0.0;
  std::string text;
  if (d.Negative) text += '-';
  text.append(d.Digits, static_cast<size_t>(d.Count));
  // The digits are written as an integer with an exponent, so -2.68 becomes "-268e-2", and
  // from_chars picks the nearest double.
  text += 'e';
  text += std::to_string(d.Point - d.Count);
  double result = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

std::optional<int64_t> DecimalTextToScaledUnits(std::string_view text, int scale) {
  std::optional<TDecimal> d = ParseDecimal(text);
  if (!d) return std::nullopt;
  RoundHalfAway(*d, scale);
  return UnitsOf(*d, scale, uint64_t{1} << 63);
}

}  // namespace zk
