#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zk {

// A date-time: days from 30 December 1899 as a double; the fraction is the time of day.
// The value 0 is also what an empty date reads as.
struct ZK_API TDateTime {
  double Value = 0.0;

  friend constexpr bool operator==(TDateTime, TDateTime) = default;
  friend constexpr auto operator<=>(TDateTime, TDateTime) = default;
};

struct TCivilDate {
  int Year = 0, Month = 0, Day = 0;
};

// True when y-m-d is a date of the proleptic Gregorian calendar, years 1..9999.
ZK_API bool IsValidDate(int year, int month, int day);
// REQUIRES IsValidDate (else EConvertError naming the date).
ZK_API TDateTime EncodeDate(int year, int month, int day);
ZK_API std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
// REQUIRES 0 <= hour < 24, minute and second < 60, msec < 1000 (else EConvertError).
ZK_API TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The calendar date of `value`; all zero (no date) outside the years -32767 to 32767.
ZK_API TCivilDate DecodeDate(TDateTime value);
ZK_API void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// The date part alone (the value truncated towards minus infinity).
ZK_API TDateTime DateOf(TDateTime value);

// ISO forms, independent of the locale: "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS".
ZK_API std::string DateToISO(TDateTime value);
ZK_API std::string DateTimeToISO(TDateTime value);
// Reads "YYYY-MM-DD", optionally followed by 'T' or ' ' and "HH:MM[:SS[.fff]]"; nothing else.
ZK_API std::optional<TDateTime> TryISOToDateTime(std::string_view text);

}  // namespace zk
