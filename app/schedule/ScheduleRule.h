#pragma once

// When a schedule's occurrences fall: daily at HH:MM, on chosen weekdays at HH:MM, or on day N
// of each month at HH:MM (the month's last day when it is shorter), in a time zone. Times are
// seconds since 1970-01-01 00:00 UTC; the rule is read in the schedule's zone, so an occurrence
// at 07:30 stays at 07:30 local time across a daylight-saving change. A local time that does
// not exist on a day (the hour skipped when clocks go forward) falls at the first valid time
// after the gap; one that exists twice (clocks go back) falls at its first instance.

#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

enum class TRepeat { Daily, Weekdays, MonthDay };

struct TScheduleRule {
  TRepeat Repeat = TRepeat::Daily;
  int Hour = 0, Minute = 0;
  unsigned WeekdayMask = 0;  // Weekdays: bit 0 Sunday ... bit 6 Saturday
  int MonthDay = 1;          // MonthDay: 1..31
  bool operator==(const TScheduleRule&) const = default;
};

// Reads "daily HH:MM", "weekly mon,wed,fri HH:MM" (sun mon tue wed thu fri sat, or their
// Portuguese names dom seg ter qua qui sex sab) or "monthly N HH:MM". Raises EUsageError naming
// what is wrong and what is expected.
TScheduleRule ParseScheduleRule(std::string_view text);

// The rule written as ParseScheduleRule reads it.
std::string FormatScheduleRule(const TScheduleRule& rule);

// The first occurrence strictly after `after`, in the zone `zone` (an IANA name; "" is the
// system's). Raises EUsageError naming an unknown zone.
int64_t NextOccurrence(const TScheduleRule& rule, int64_t after, const std::string& zone);

// The latest occurrence at or before `at`, or INT64_MIN when there is none within a year.
int64_t LatestOccurrence(const TScheduleRule& rule, int64_t at, const std::string& zone);

// `epoch` as local "yyyy-mm-dd HH:MM" in `zone`.
std::string LocalTimeText(int64_t epoch, const std::string& zone);

}  // namespace zk
