/*
 * Turns numbers, dates and currency amounts into text and reads numbers and dates back. The Try
 * parsers trim first and report bad input as an empty optional; the Def functions and StrToDate
 * turn that into a default or an exception. Decimal separators and the order of date parts come
 * from internal::UserLocale() at call time, so reading and writing follow one format. A numeric
 * pattern is parsed into four settings, which Format applies by an integer path or, failing that,
 * by a decimal-digit path; both must give the same text for the same value.
 */
#include "platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/Decimal.h"
#include "platform/os/Process.h"
#include "platform/LocaleData.h"

namespace zk {
namespace {

// Works on plain chars, so a UTF-8 byte that is negative as a signed char is simply no digit;
// std::isdigit would be undefined for it.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `value` in decimal with at least `width` digits (zeros in front), as "%0*d" writes it,
// written at `p`; returns the end. Writes at most max(width, 11) bytes.
char* PutPadded(char* p, int value, int width) {
  char buf[16];
  char* end = buf + sizeof buf;
  char* q = end;
  const bool negative = value < 0;
  // Negated as unsigned because -value would overflow for INT_MIN; 0u - 0x80000000 gives the right
  // magnitude, 2147483648.
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  // Tests at the end so that 0 still yields one digit.
  do {
    *--q = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int digits = static_cast<int>(end - q);
  if (negative) *p++ = '-';
  // The sign counts towards the width: -5 at width 4 becomes "-005".
  for (int pad = width - digits - (negative ? 1 : 0); pad > 0; --pad) *p++ = '0';
  std::memcpy(p, q, static_cast<size_t>(digits));
  return p + digits;
}

// PutPadded for the parts of a date, whose values mostly have at most `width` digits.
inline char* PutDatePart(char* p, int value, int width) {
  // The upper bound matters: 123 / 10 is 12, and '0' + 12 is not a digit.
  if (width == 2 && value >= 0 && value < 100) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
  }
  if (width == 4 && value >= 1000 && value < 10000) {
    p[0] = static_cast<char>('0' + value / 1000);
    p[1] = static_cast<char>('0' + value / 100 % 10);
    p[2] = static_cast<char>('0' + value / 10 % 10);
    p[3] = static_cast<char>('0' + value % 10);
    return p + 4;
  }
  return PutPadded(p, value, width);
}

// The year of the local calendar, as the run's own time is local: a two-digit year typed on
// New Year's Day is read against the year the person is in, not the year in UTC.
int CurrentYear() {
  return os::LocalTime(std::time(nullptr)).tm_year + 1900;
}

// Format fills this by position, so the field order must match its initializer; swapped ints would
// still compile.
struct TNumberPattern {
  bool Grouping = false;
  int MinInt = 0;
  int MinDec = 0;
  int MaxDec = 0;
};

// Reads the places before the point, then those after it: "#,##0.0#" gives Grouping, MinInt 1,
// MinDec 1 and MaxDec 2.
TNumberPattern ParseNumberPattern(std::string_view pattern) {
  TNumberPattern p;
  size_t i = 0;
  bool any = false;
  for (; i < pattern.size() && pattern[i] != '.'; ++i) {
    char c = pattern[i];
    // The comma's position is not kept, since groups are three digits wide: "#,#" means the same
    // as "#,###".
    if (c == ',') {
      p.Grouping = true;
    } else if (c == '0') {
      ++p.MinInt;
      any = true;
    } else if (c == '#') {
      any = true;
    } else {
      throw EConvertError("Invalid number format '" + std::string(pattern) + "'");
    }
  }
  if (i < pattern.size()) {
    ++i;
    bool hashes = false;
    for (; i < pattern.size(); ++i) {
      char c = pattern[i];
      // A '0' after a '#' falls through to the error, so "0.#0" is refused: MinDec can only
      // describe fixed decimals that come before the optional ones.
      if (c == '0' && !hashes) {
        ++p.MinDec;
      } else if (c == '#') {
        hashes = true;
      } else {
        throw EConvertError("Invalid number format '" + std::string(pattern) + "'");
      }
      ++p.MaxDec;
      any = true;
    }
  }
  // Refuses "", "." and ",", which hold no digit place.
  if (!any) throw EConvertError("Invalid number format '" + std::string(pattern) + "'");
  return p;
}

}  // namespace

// The result points into the caller's bytes and lives no longer than they do. The unsigned casts
// keep UTF-8 bytes from 0x80 up, which as signed chars would compare below ' ' and be cut off.
std::string_view TrimView(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Builds the magnitude unsigned and applies the sign last, because the negative range reaches one
// further than the positive.
std::optional<int64_t> TryStrToInt64(std::string_view text) {
  std::string_view t = TrimView(text);
  if (t.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  // A sign with nothing after it is not a number.
  if (i >= t.size()) return std::nullopt;
  uint64_t acc = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(t[i] - '0');
    // Tested before multiplying, as a wrapped product could land back in range. acc * 10 + digit
    // fits exactly when acc is at most this quotient.
    if (acc > (UINT64_MAX - digit) / 10) return std::nullopt;
    acc = acc * 10 + digit;
  }
  if (neg) {
    // INT64_MIN has the magnitude INT64_MAX + 1, so "-9223372036854775808" passes while the same
    // digits without the sign fail below.
    if (acc > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - acc);
  }
  if (acc > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(acc);
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  auto v = TryStrToInt64(text);
  // The range is checked in 64 bits before narrowing: "2147483648" gives `def`, not a wrapped
  // negative.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return def;
  return static_cast<int32_t>(*v);
}

// Checks the grammar by hand while copying, then leaves the rounding to from_chars. With ',' as
// separator, "1,5e3" is rebuilt as "1.5e3" and gives 1500, while "1.5" stops at the '.' and gives
// nothing.
std::optional<double> TryStrToFloat(std::string_view text) {
  std::string_view t = TrimView(text);
  if (t.empty()) return std::nullopt;
  const std::string& sep = internal::UserLocale().Settings.DecimalSeparator;
  // Rebuilt in the C form for from_chars: [-]digits[.digits][e[+-]digits].
  char buf[128];
  size_t n = 0;
  size_t i = 0;
  auto put = [&](char c) {
    // Once full, the buffer stays full. The unchecked calls below rely on this: if a point, an 'e'
    // or an exponent sign is dropped, the next digit fails too and the text is refused.
    if (n + 1 >= sizeof buf) return false;
    buf[n++] = c;
    return true;
  };
  // A leading '+' is skipped because from_chars does not accept one.
  if (t[i] == '+' || t[i] == '-') {
    if (t[i] == '-') put('-');
    ++i;
  }
  size_t mantissaDigits = 0;
  while (i < t.size() && IsDigit(t[i])) {
    if (!put(t[i++])) return std::nullopt;
    ++mantissaDigits;
  }
  if (i < t.size() && t.compare(i, sep.size(), sep) == 0) {
    i += sep.size();
    put('.');
    while (i < t.size() && IsDigit(t[i])) {
      if (!put(t[i++])) return std::nullopt;
      ++mantissaDigits;
    }
  }
  // Digits on one side of the separator are enough: with ',' both "5," and ",5" pass, but ","
  // alone does not.
  if (mantissaDigits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    put('e');
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) put(t[i++]);
    size_t expDigits = 0;
    while (i < t.size() && IsDigit(t[i])) {
      if (!put(t[i++])) return std::nullopt;
      ++expDigits;
    }
    if (expDigits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(buf, buf + n, value);
  // A value beyond the range of double, such as 1e999, gives nothing instead of an infinity.
  if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(value)) return std::nullopt;
  return value;
}

double StrToFloatDef(std::string_view text, double def) {
  auto v = TryStrToFloat(text);
  return v ? *v : def;
}

// Walks the locale's date parts in order, matching literals byte for byte. The -1 marks a part not
// yet read.
std::optional<TDateTime> TryStrToDate(std::string_view text) {
  std::string_view t = TrimView(text);
  const auto& parts = internal::UserLocale().DateParts;
  int day = -1, month = -1, year = -1;
  size_t pos = 0;
  for (const auto& part : parts) {
    if (part.Type == internal::TDatePart::kLiteral) {
      if (t.compare(pos, part.Literal.size(), part.Literal) != 0) return std::nullopt;
      pos += part.Literal.size();
      continue;
    }
    size_t start = pos;
    int v = 0;
    while (pos < t.size() && IsDigit(t[pos]) && pos - start < 4) v = v * 10 + (t[pos++] - '0');
    size_t digits = pos - start;
    // A fifth digit refuses the text; otherwise the rest of an overlong number would be offered to
    // the next part.
    if (pos < t.size() && IsDigit(t[pos])) return std::nullopt;
    switch (part.Type) {
      case internal::TDatePart::kDay:
        if (digits < 1 || digits > 2) return std::nullopt;
        day = v;
        break;
      case internal::TDatePart::kMonth:
        if (digits < 1 || digits > 2) return std::nullopt;
        month = v;
        break;
      default:
        if (digits == 2) {
          // Two-digit years fall within the 100 years starting 50 years before this one.
          int base = CurrentYear() - 50;
          // In 2026 base is 1976: "76" stays 1976, while "75" becomes 1975, falls below base and
          // moves to 2075.
          v += base / 100 * 100;
          if (v < base) v += 100;
        } else if (digits != 4) {
          return std::nullopt;
        }
        year = v;
        break;
    }
  }
  // Trailing text fails, and so does a format that lacks one of the three parts. Whether the
  // numbers form a real date is left to TryEncodeDate.
  if (pos != t.size() || day < 0 || month < 0 || year < 0) return std::nullopt;
  return TryEncodeDate(year, month, day);
}

TDateTime StrToDate(std::string_view text) {
  auto v = TryStrToDate(text);
  if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return *v;
}

std::string DateToStr(TDateTime value) {
  const TCivilDate d = DecodeDate(value);
  std::string out;
  char digits[16];
  const auto number = [&](int v, int width) {
    // PutPadded writes up to the asked width, so the cap at 4 keeps a wide format part within
    // `digits`.
    out.append(digits, static_cast<size_t>(PutDatePart(digits, v, std::min(width, 4)) - digits));
  };
  for (const auto& part : internal::UserLocale().DateParts) {
    switch (part.Type) {
      case internal::TDatePart::kDay:
        number(d.Day, part.Width);
        break;
      case internal::TDatePart::kMonth:
        number(d.Month, part.Width);
        break;
      case internal::TDatePart::kYear:
        // The part's own width is ignored: four digits leave no century to guess when TryStrToDate
        // reads the text back.
        number(d.Year, 4);
        break;
      case internal::TDatePart::kLiteral:
        out += part.Literal;
        break;
    }
  }
  return out;
}

// Milliseconds are dropped, not rounded.
std::string TimeToStr(TDateTime value) {
  int h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  return buf;
}

std::string DateTimeToStr(TDateTime value) {
  std::string out = DateToStr(value);
  int h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  // Milliseconds count here although they are not printed: 5 ms past midnight adds " 00:00:00".
  if (h != 0 || m != 0 || s != 0 || ms != 0) {
    out.push_back(' ');
    out += TimeToStr(value);
  }
  return out;
}

// The longest int64_t takes 20 characters, so to_chars cannot run out of room.
std::string IntToStr(int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// Rewrites the "%.15g" form: 0.1 + 0.2 gives "0.3", 1e+20 becomes "1E20" and 1e-07 becomes "1E-7".
std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches -0.0, which would otherwise print as "-0".
  if (value == 0.0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  const std::string& sep = internal::UserLocale().Settings.DecimalSeparator;
  std::string out;
  for (const char* p = buf; p < res.ptr; ++p) {
    if (*p == '.') {
      out += sep;
    } else if (*p == 'e') {
      out.push_back('E');
      ++p;
      if (*p == '-') out.push_back('-');
      ++p;
      while (p + 1 < res.ptr && *p == '0') ++p;  // no leading zeros in the exponent
      out.append(p, static_cast<size_t>(res.ptr - p));
      break;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Splits the ten-thousandths in Units as integers, so no binary rounding enters: 12345000 gives
// 1234 and 5000, whose zeros are then cut to leave "5".
std::string CurrToStr(Currency value) {
  int64_t units = value.Units;
  uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string out = units < 0 ? "-" : "";
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buf[8];
    // The leading zeros hold the place value: Units 500 is written "0500" and cut to "05", for
    // 0.05 and not 0.5.
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    size_t len = 4;
    while (len > 0 && buf[len - 1] == '0') --len;
    out += internal::UserLocale().Settings.DecimalSeparator;
    out.append(buf, len);
  }
  return out;
}

std::string FormatFloat(std::string_view pattern, double value) {
  return TFloatFormat(pattern).Format(value);
}

// ParseNumberPattern throws before a field is set, so an object that exists holds a valid pattern.
TFloatFormat::TFloatFormat(std::string_view pattern) {
  const TNumberPattern p = ParseNumberPattern(pattern);
  FGrouping = p.Grouping;
  FMinInt = p.MinInt;
  FMinDec = p.MinDec;
  FMaxDec = p.MaxDec;
}

namespace {

// The text of units x 10^-MaxDec under the pattern, written from the integer: what the
// digit-by-digit formatting below gives for the same rounded value. REQUIRES MinInt <= 20 and
// separators of at most 16 bytes.
std::string FormatUnits(long long units, const TNumberPattern& p, const TFormatSettings& fs) {
  // Indexed by MaxDec, which Format limits to 4 before calling.
  static constexpr unsigned long long kScale[] = {1, 10, 100, 1000, 10000};
  const bool negative = units < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
  const unsigned long long whole = magnitude / kScale[p.MaxDec];
  unsigned long long fraction = magnitude % kScale[p.MaxDec];
  char digits[24];  // the integer part, least significant first
  int count = 0;
  for (unsigned long long w = whole; w != 0; w /= 10) digits[count++] = static_cast<char>('0' + w % 10);
  // "0" shows only when a '0' asks for it; '0's before the point pad with zeros.
  int shown = whole == 0 ? (p.MinInt > 0 ? 1 : 0) : count;
  if (whole == 0 && shown == 1) digits[count++] = '0';
  while (shown < p.MinInt) {
    digits[count++] = '0';
    ++shown;
  }
  int fracLen = p.MaxDec;
  // With MinDec 2 and MaxDec 4, the fraction 3450 loses one zero and stops at 345 with fracLen 3.
  while (fracLen > p.MinDec && fraction % 10 == 0) {
    fraction /= 10;
    --fracLen;
  }
  // At most 20 digits, 6 separators and 4 decimals: the text is composed in place.
  const std::string& thousands = fs.ThousandSeparator;
  const std::string& point = fs.DecimalSeparator;
  // The worst case is 137 bytes: a sign, 20 digits, six separators and a point of 16 bytes each,
  // and 4 decimals.
  char text[160];
  size_t len = 0;
  const auto put = [&](const std::string& piece) {  // REQUIRES piece.size() <= 16
    std::memcpy(text + len, piece.data(), piece.size());
    len += piece.size();
  };
  if (negative && magnitude != 0) text[len++] = '-';
  for (int k = count - 1; k >= 0; --k) {
    text[len++] = digits[k];
    // k digits are still to come, so a separator falls where that count is a multiple of three.
    if (p.Grouping && k > 0 && k % 3 == 0) put(thousands);
  }
  if (fracLen > 0) {
    put(point);
    // Filled from the right so that leading zeros appear: fraction 5 with fracLen 2 gives "05".
    for (int i = fracLen - 1; i >= 0; --i) {
      text[len + static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    len += static_cast<size_t>(fracLen);
  }
  std::string out(text, len);
  // A pattern such as "#" leaves nothing for zero, yet the result must not be empty.
  if (out.empty() || out == "-") out = "0";
  return out;
}

}  // namespace

std::string TFloatFormat::Format(double value) const {
  const TNumberPattern p{FGrouping, FMinInt, FMinDec, FMaxDec};
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const TFormatSettings& fs = internal::UserLocale().Settings;
  int64_t units = 0;
  // The integer way holds up to 20 integer digits and separators of up to 16 bytes.
  const bool fits = p.MinInt <= 20 && fs.ThousandSeparator.size() <= 16 && fs.DecimalSeparator.size() <= 16;
  // The bound of 1e11 with at most 4 decimals keeps the units near or below 1e15, where a double
  // still holds integers exactly. If ScaledRoundFast declines, the decimal path below takes over.
  if (fits && p.MaxDec <= 4 && std::fabs(value) < 1e11 && ScaledRoundFast(value, p.MaxDec, units))
    return FormatUnits(units, p, fs);
  // Rounding comes before the lengths are worked out, since a carry can add an integer digit: 9.99
  // to one decimal is 10.0.
  TDecimal d = DecimalOf(value);
  RoundHalfAway(d, p.MaxDec);
  // The digits are read straight from the rounded decimal, with no intermediate texts:
  // the integer part is the first Point digits (zeros past Count), or "0" when Point <= 0;
  // the fraction is the MaxDec digits from Point on (zeros outside the digits).
  const bool zero = d.Count == 0;
  auto digitAt = [&d](int idx) { return idx >= 0 && idx < d.Count ? d.Digits[idx] : '0'; };
  const int intLen = d.Point > 0 ? d.Point : 1;
  const bool intIsZero = d.Point <= 0 || (intLen == 1 && digitAt(0) == '0');
  const int shownLen = intIsZero && p.MinInt == 0 ? 0 : intLen;  // "0" drops when no '0' asks for it
  const int padLen = p.MinInt > shownLen ? p.MinInt - shownLen : 0;
  const int totalLen = padLen + shownLen;
  // Optional decimals ('#') drop their trailing zeros.
  int fracLen = p.MaxDec;
  while (fracLen > p.MinDec && digitAt(d.Point + fracLen - 1) == '0') --fracLen;

  std::string out;
  out.reserve(32);
  if (d.Negative && !zero) out.push_back('-');
  for (int k = 0; k < totalLen; ++k) {
    // Padding zeros are grouped too: 12 under "0,000" has totalLen 4, so the separator comes
    // before the third digit from the right.
    if (p.Grouping && k > 0 && (totalLen - k) % 3 == 0) out += fs.ThousandSeparator;
    int j = k - padLen;  // index into the integer digits
    out.push_back(j < 0 || d.Point <= 0 ? '0' : digitAt(j));
  }
  if (fracLen > 0) {
    out += fs.DecimalSeparator;
    for (int i = 0; i < fracLen; ++i) out.push_back(digitAt(d.Point + i));
  }
  if (out.empty() || (out.size() == 1 && out[0] == '-')) out = "0";
  return out;
}

std::string IntToHex8(int32_t value) {
  char buf[16];
  // The cast shows the two's complement bits: -1 gives "FFFFFFFF".
  std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(value));
  return buf;
}

}  // namespace zk
