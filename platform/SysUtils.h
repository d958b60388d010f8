#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Export.h"

namespace zk {

// Removes leading and trailing blanks and control characters (every byte <= ' ').
ZK_API std::string Trim(std::string_view text);
ZK_API std::string_view TrimView(std::string_view text);

// Integer texts: optional blanks, an optional sign, decimal digits, optional blanks. A text
// that is anything else, or out of the 32-bit range, gives `def`.
ZK_API int32_t StrToIntDef(std::string_view text, int32_t def);
ZK_API std::optional<int64_t> TryStrToInt64(std::string_view text);
// Number texts with the locale's decimal separator (no grouping), blanks around allowed.
ZK_API double StrToFloatDef(std::string_view text, double def);
ZK_API std::optional<double> TryStrToFloat(std::string_view text);

// Dates in the locale's short date format (two-digit years taken within 50 years of today).
// StrToDate raises EConvertError "'31/13/2026' is not a valid date".
ZK_API std::optional<TDateTime> TryStrToDate(std::string_view text);
ZK_API TDateTime StrToDate(std::string_view text);
ZK_API std::string DateToStr(TDateTime value);      // "22/12/2026" in pt_BR
ZK_API std::string TimeToStr(TDateTime value);      // "17:05:09"
ZK_API std::string DateTimeToStr(TDateTime value);  // date, then the time when not midnight

ZK_API std::string IntToStr(int64_t value);
// Up to 15 significant digits, the locale's decimal separator, no grouping, no trailing zeros.
ZK_API std::string FloatToStr(double value);
// The locale's decimal separator, no grouping, no trailing zeros ("1234,5", "100").
ZK_API std::string CurrToStr(Currency value);

// Formats with a numeric pattern of the "#,##0.00" family (optional grouping ',', the number
// of '0's after the point as fixed decimals, '#'/'0' before it), in the user's locale. Ties
// round half away from zero on the shortest decimal form of the double (2.675 -> "2,68"); a
// result that rounds to zero has no sign; NaN and infinities print as "NAN", "INF", "-INF".
// A pattern outside that family raises EConvertError.
ZK_API std::string FormatFloat(std::string_view pattern, double value);

// FormatFloat with its pattern read once: for a pattern used on many values.
class ZK_API TFloatFormat {
 public:
  // Raises EConvertError for a pattern outside the family.
  explicit TFloatFormat(std::string_view pattern);
  std::string Format(double value) const;

 private:
  bool FGrouping = false;
  int FMinInt = 0;
  int FMinDec = 0;
  int FMaxDec = 0;
};

// "%08X" of the value's 32-bit two's complement.
ZK_API std::string IntToHex8(int32_t value);

}  // namespace zk
