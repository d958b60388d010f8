// Result column types and the text forms of values exchanged with the server.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "host/data/postgres/PgInternal.h"
#include "platform/Exception.h"

namespace zk {
namespace {

// Translates values between the server's text forms and the driver's types, in both directions.
// For results, a column's type OID and modifier select a field type, and the readers turn text
// into values of those types, answering nullopt rather than throwing when a text does not fit. For
// parameters, a Variant yields a text and, separately, a type OID, and the two must classify the
// value alike. No state is kept between calls.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  // Too short a text answers nullopt here, so callers may ask for positions past the end.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD" at the start of `text` (four-digit years only: the server writes longer years
// and BC dates otherwise, which a TDateTime of years 1..9999 cannot hold).
std::optional<TDateTime> LeadingDate(std::string_view text) {
  auto year = Digits(text, 0, 4);
  auto month = Digits(text, 5, 2);
  auto day = Digits(text, 8, 2);
  // The order matters: a day that was read proves at least 10 characters, so the separators at 4
  // and 7 can be indexed. Digits such as month 13 pass this test and are left to TryEncodeDate.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  return TryEncodeDate(*year, *month, *day);
}

}  // namespace

TzkPgColumn MapPgColumn(Oid type, int typmod) {
  switch (type) {
    case kPgInt2:
    case kPgInt4:
    case kPgInt8:
      return {TFieldType::ftInteger, 0, 0};
    case kPgNumeric: {
      // A column declared without precision has modifier -1; real modifiers carry an offset of 4.
      if (typmod < 4) return {TFieldType::ftFloat, 0, 0};
      // The low 11 bits of (typmod - 4) hold the scale, signed since negative scales exist.
      int scale = (((typmod - 4) & 0x7ff) ^ 0x400) - 0x400;
      // For numeric(5,-2) the low bits are 0x7fe; the XOR gives 0x3fe and the subtraction -2. Such
      // values are whole hundreds, so zero decimals lose nothing.
      if (scale < 0) scale = 0;
      if (scale > 4) return {TFieldType::ftFloat, 0, 0};
      return {TFieldType::ftFixed, 0, scale};
    }
    case kPgFloat4:
    case kPgFloat8:
      return {TFieldType::ftFloat, 0, 0};
    case kPgDate:
      return {TFieldType::ftDate, 0, 0};
    case kPgTimestamp:
    case kPgTimestampTz:
      return {TFieldType::ftDateTime, 0, 0};
    case kPgBool:
      return {TFieldType::ftBoolean, 0, 0};
    case kPgVarchar:
    case kPgBpchar:
      // The modifier is the declared length plus 4: varchar(20) arrives as 24, and an undeclared
      // length as -1, which gives 0.
      return {TFieldType::ftString, typmod >= 4 ? typmod - 4 : 0, 0};
    default:
      return {TFieldType::ftString, 0, 0};
  }
}

std::optional<int64_t> ParsePgInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end test is what rejects
  // "12abc". Empty and overflowing texts set the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParsePgFloat(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Collects the digits as an unsigned count of ten-thousandths and applies the sign last, so
// rounding works on the magnitude. "-12.34565" collects 123456, the fifth decimal 5 raises it to
// 123457, and the result is -12.3457.
std::optional<Currency> ParsePgFixed(std::string_view text) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t units = 0;
  // units * 10 + digit, or false when that leaves the Currency range.
  auto push = [&units](int digit) {
    // Tested before multiplying, because the product itself could wrap around and look valid.
    if (units > (kMax - static_cast<uint64_t>(digit)) / 10) return false;
    units = units * 10 + static_cast<uint64_t>(digit);
    return true;
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t integerDigits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++integerDigits) {
    if (!push(text[i] - '0')) return std::nullopt;
  }
  int decimals = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t start = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Decimals past the fourth are not stored, but the loop still walks over them so that the
      // whole text is checked.
      if (decimals < 4) {
        if (!push(text[i] - '0')) return std::nullopt;
        ++decimals;
      } else if (i - start == 4) {
        roundUp = text[i] >= '5';  // half away from zero: only the fifth decimal decides
      }
    }
    // "5." and ".5" are accepted; a lone "." is not.
    if (i == start && integerDigits == 0) return std::nullopt;
  } else if (integerDigits == 0) {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // Pads to four decimals so the units have a fixed scale: "12.5" has collected 125 and becomes
  // 125000. The padding can overflow too.
  for (; decimals < 4; ++decimals) {
    if (!push(0)) return std::nullopt;
  }
  if (roundUp) {
    if (units == kMax) return std::nullopt;
    ++units;
  }
  int64_t value = static_cast<int64_t>(units);
  // The magnitude is at most the int64 maximum, so the negation cannot overflow.
  return Currency::FromUnits(negative ? -value : value);
}

std::optional<TDateTime> ParsePgDate(std::string_view text) {
  // The exact length turns away "infinity", five-digit years and dates followed by " BC".
  if (text.size() != 10) return std::nullopt;
  return LeadingDate(text);
}

std::optional<TDateTime> ParsePgTimestamp(std::string_view text) {
  // The 19 characters of "YYYY-MM-DD HH:MM:SS" are the minimum, which also makes the separator
  // positions below valid to index.
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  std::optional<TDateTime> date = LeadingDate(text);
  auto hour = Digits(text, 11, 2);
  auto minute = Digits(text, 14, 2);
  auto second = Digits(text, 17, 2);
  if (!date || !hour || !minute || !second || text[13] != ':' || text[16] != ':' || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  double seconds = *hour * 3600.0 + *minute * 60.0 + *second;
  size_t i = 19;
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    // Each digit weighs a tenth of the one before: "13:45:30.25" gives 49530 + 0.2 + 0.05 seconds.
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10) {
      seconds += (text[i] - '0') * scale;
    }
  }
  // A timestamptz ends with the session's offset ("+00", "-03:30"); the wall time stays.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    for (++i; i < text.size() && (IsDigit(text[i]) || text[i] == ':'); ++i) {
    }
  }
  // Anything left over, such as a trailing " BC", rejects the text.
  if (i != text.size()) return std::nullopt;
  // The time is added as a fraction of a day, so noon adds 0.5.
  return TDateTime{date->Value + seconds / 86400.0};
}

std::optional<bool> ParsePgBool(std::string_view text) {
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  return std::nullopt;
}

std::optional<std::string> PgParamText(const Variant& value, size_t position) {
  switch (value.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return std::nullopt;
    case TVarType::varBoolean:
      return std::string(value.AsBoolean() ? "true" : "false");
    case TVarType::varInteger:
      return std::to_string(value.AsInt64());
    case TVarType::varDouble: {
      double d = value.AsDouble();
      if (std::isnan(d)) return std::string("NaN");
      if (std::isinf(d)) return std::string(d < 0 ? "-Infinity" : "Infinity");
      // Plain notation (no exponent) so that integral doubles also read as integers.
      char buffer[400];
      // Without a precision argument to_chars writes the shortest digits that read back as the
      // same double, so 3.0 becomes "3". Fixed notation of the largest or smallest doubles takes
      // over 300 characters, hence the buffer size.
      auto [end, error] =
          std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
      if (error != std::errc())
        throw EDatabaseError("Parameter " + std::to_string(position) +
                             " cannot be written as a number");
      return std::string(buffer, end);
    }
    case TVarType::varCurrency: {
      int64_t units = value.AsCurrency().Units;
      // Negating as unsigned keeps the most negative int64 well defined.
      uint64_t magnitude =
          units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
      std::string text = units < 0 ? "-" : "";
      text += std::to_string(magnitude / 10000);
      uint64_t fraction = magnitude % 10000;
      if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Leading zeros must go in before trailing ones are trimmed: 50 units give "50", then
        // "0050", then "005", so the text is "0.005".
        digits.insert(0, 4 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
      }
      return text;
    }
    case TVarType::varDate: {
      TDateTime dt = value.AsDateTime();
      // A date-time at exactly midnight is written as a plain date. PgParamType makes the same
      // test, and both must change together or the text and its type would disagree.
      return DateOf(dt) == dt ? DateToISO(dt) : DateTimeToISO(dt);
    }
    case TVarType::varString: {
      std::string text = value.AsString();
      if (text.find('\0') != std::string::npos) {
        throw EDatabaseError("Parameter " + std::to_string(position) +
                             " contains a NUL character, which a PostgreSQL text cannot hold");
      }
      return text;
    }
    case TVarType::varArray:
      break;
  }
  throw EDatabaseError("Parameter " + std::to_string(position) +
                       " is an array; only single values can be bound");
}

// Classifies by the Variant's kind alone, except for dates, where the time part decides.
Oid PgParamType(const Variant& value) {
  switch (value.VarType()) {
    case TVarType::varBoolean:
      return kPgBool;
    case TVarType::varInteger:
      return kPgInt8;
    case TVarType::varDouble:
      return kPgFloat8;
    case TVarType::varCurrency:
      return kPgNumeric;
    case TVarType::varDate: {
      TDateTime dt = value.AsDateTime();
      return DateOf(dt) == dt ? kPgDate : kPgTimestamp;
    }
    case TVarType::varString:
      return kPgText;
    default:
      // An array also gets 0 here; PgParamText is what refuses it.
      return 0;
  }
}

}  // namespace zk
