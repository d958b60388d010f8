/*
 * Rounds doubles and decimal texts half away from zero by working on their decimal digits. A
 * double (through its shortest text) or a parsed text becomes a sign, a digit string and a power
 * of ten; that is cut to the wanted places, then read back as a double or multiplied out into a
 * 64-bit integer. The functions that take a double first try plain arithmetic and turn to the
 * digits when the value lies near a tie, is large, or has a scale outside the table. All working
 * state is local to the calls.
 */
#include "host/data/Decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zk {
namespace {

// ±int(Digits) * 10^Exponent; Digits has no leading zeros (empty for zero).
struct TDecimal {
  // For example "-12.50" is held as Negative, Digits "1250" and Exponent -2.
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "007" becomes "7" and "000" becomes empty, the form the other functions test for zero. Exponent
// needs no change, as leading zeros carry no weight.
void StripLeadingZeros(std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// REQUIRES std::isfinite(value).
TDecimal FromDouble(double value) {
  char buffer[64];
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double: 2.675 gives "2.675e+00".
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;  // 64 bytes always hold the shortest scientific form of a double
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  TDecimal result;
  size_t i = 0;
  if (text[i] == '-') {
    result.Negative = true;
    ++i;
  }
  int fractionDigits = 0;
  bool fraction = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      fraction = true;
    } else {
      result.Digits += text[i];
      if (fraction) ++fractionDigits;
    }
  }
  int exponent = 0;
  // The text index stands on 'e'. from_chars accepts a '-' but not a '+', so the plus is stepped
  // over.
  std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // Dropping the point scales the digits up, which the exponent makes good: "2.675e+00" gives 2675
  // with exponent 0 - 3 = -3.
  result.Exponent = exponent - fractionDigits;
  StripLeadingZeros(result.Digits);
  return result;
}

std::optional<TDecimal> FromText(std::string_view text) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
  };
  skipBlanks();
  TDecimal result;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    result.Negative = text[i] == '-';
    ++i;
  }
  // Counts digits on both sides of the point, so "5." and ".5" are accepted while "." and a lone
  // sign are not.
  int mantissaDigits = 0;
  int fractionDigits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++mantissaDigits)
    result.Digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++mantissaDigits, ++fractionDigits) {
      result.Digits += text[i];
    }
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
      // Further digits are read but no longer added, which keeps the exponent at 999999 or less
      // and within an int.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  skipBlanks();
  if (i != text.size()) return std::nullopt;
  StripLeadingZeros(result.Digits);
  // "1.5e3" has digits "15" and exponent 3 - 1 = 2.
  result.Exponent = static_cast<int>(exponent) - fractionDigits;
  return result;
}

// Rounds half away from zero so that no digit remains below 10^-decimals.
TDecimal Round(TDecimal value, int decimals) {
  // When negative, the number of digits to drop. For 2.675 at 2 decimals it is -3 + 2 = -1: "267"
  // is kept, the dropped '5' rounds up, and the result is 268 with exponent -2.
  const long shift = static_cast<long>(value.Exponent) + decimals;
  if (shift >= 0 || value.Digits.empty()) return value;
  const long kept = static_cast<long>(value.Digits.size()) + shift;
  bool up = false;
  // With kept at 0 the first digit decides: 0.06 at one decimal becomes 0.1. Below 0 the value is
  // under a tenth of a unit and becomes zero.
  if (kept >= 0) up = value.Digits[static_cast<size_t>(kept)] >= '5';
  value.Digits.resize(kept > 0 ? static_cast<size_t>(kept) : 0);
  if (up) {
    size_t pos = value.Digits.size();
    // Carries through nines: 9.995 at 2 decimals keeps "999", turns it to "000" and gains a
    // leading 1, giving 1000 with exponent -2.
    while (pos > 0 && value.Digits[pos - 1] == '9')
      value.Digits[--pos] = '0';
    if (pos == 0) {
      value.Digits.insert(value.Digits.begin(), '1');
    } else {
      ++value.Digits[pos - 1];
    }
  }
  value.Exponent = -decimals;
  StripLeadingZeros(value.Digits);
  return value;
}

// int(Digits) * 10^(Exponent + scale) with its sign; REQUIRES Exponent + scale >= 0.
std::optional<int64_t> ToUnits(const TDecimal& value, int scale) {
  // Leaves before the loop that appends zeros, so a text such as "0e999999" costs nothing.
  if (value.Digits.empty()) return 0;
  // A negative value may reach 2^63, one more than a positive one, so the lowest int64_t is
  // representable.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (value.Negative ? 1 : 0);
  uint64_t units = 0;
  auto append = [&](unsigned digit) {
    // Tested before multiplying, so units cannot wrap around.
    if (units > (limit - digit) / 10) return false;
    units = units * 10 + digit;
    return true;
  };
  for (char digit : value.Digits) {
    if (!append(static_cast<unsigned>(digit - '0'))) return std::nullopt;
  }
  for (long zeros = static_cast<long>(value.Exponent) + scale; zeros > 0; --zeros) {
    if (!append(0)) return std::nullopt;
  }
  if (!value.Negative) return static_cast<int64_t>(units);
  // Negated as unsigned, because negating 2^63 as a signed value would overflow.
  return static_cast<int64_t>(0 - static_cast<uint64_t>(units));
}

// Powers that a double holds exactly; the callers check for 0 to 8 before indexing.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

}  // namespace

double RoundDecimal(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Fast path, as in ToScaledUnits: away from a tie the scaled double rounds as its shortest
  // decimal form does, and units / 10^decimals is the double nearest to the rounded decimal.
  if (value != 0.0 && decimals >= 0 && decimals <= 8) {
    const double scaled = std::fabs(value * kPow10[decimals]);
    if (scaled < 1e9) {
      const double whole = std::floor(scaled);
      const double fraction = scaled - whole;
      if (std::fabs(fraction - 0.5) > 1e-6) {
        const double units = whole + (fraction > 0.5 ? 1.0 : 0.0);
        // A small negative value gives plain zero here, not negative zero.
        if (units == 0.0) return 0.0;
        return (value < 0 ? -units : units) / kPow10[decimals];
      }
    }
  }
  TDecimal exact = FromDouble(value);
  // No digit lies below the wanted place, so the caller's own double is returned unchanged.
  if (static_cast<long>(exact.Exponent) + decimals >= 0) return value;
  TDecimal rounded = Round(std::move(exact), decimals);
  if (rounded.Digits.empty()) return 0.0;
  // 2.675 at 2 decimals becomes "268e-2", which from_chars reads as the double nearest to 2.68.
  std::string text =
      (rounded.Negative ? "-" : "") + rounded.Digits + "e" + std::to_string(rounded.Exponent);
  double result = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

std::optional<int64_t> ToScaledUnits(double value, int scale) {
  if (!std::isfinite(value)) return std::nullopt;
  // Fast path: away from a tie, the double and its shortest decimal form round alike, since
  // below 1e9 they differ by far less than the 1e-6 margin.
  if (scale >= 0 && scale <= 8) {
    const double scaled = std::fabs(value * kPow10[scale]);
    if (scaled < 1e9) {
      const double whole = std::floor(scaled);
      const double fraction = scaled - whole;
      if (std::fabs(fraction - 0.5) > 1e-6) {
        int64_t units = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
        return value < 0 ? -units : units;
      }
    }
  }
  // Round must come first: it leaves no digit below 10^-scale, as ToUnits requires.
  return ToUnits(Round(FromDouble(value), scale), scale);
}

// The text never passes through a double, so long amounts stay exact: "12345678901234567.89" at
// scale 2 gives 1234567890123456789.
std::optional<int64_t> DecimalTextToScaledUnits(std::string_view text, int scale) {
  std::optional<TDecimal> parsed = FromText(text);
  if (!parsed) return std::nullopt;
  return ToUnits(Round(std::move(*parsed), scale), scale);
}

}  // namespace zk
