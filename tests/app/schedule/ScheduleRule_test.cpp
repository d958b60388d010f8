// Schedule rules: parsing, and each rule's occurrences in its zone across a month's end, a
// leap day and both daylight-saving changes.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/common/AppError.h"
#include "app/schedule/ScheduleRule.h"

#ifdef _WIN32
#define timegm _mkgmtime
#endif

namespace zk::test {
namespace {

// "yyyy-mm-dd HH:MM" read as UTC.
int64_t Utc(const char* text) {
  std::tm tm{};
  std::sscanf(text, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

TEST(ScheduleRuleTest, NextOccurrence) {
  struct Case {
    const char* rule;
    const char* zone;
    const char* after;     // UTC
    const char* expected;  // UTC
  };
  const Case cases[] = {
      // 07:30 local before and after New York moves its clocks forward (-5 then -4).
      {"daily 07:30", "America/New_York", "2026-03-07 00:00", "2026-03-07 12:30"},
      {"daily 07:30", "America/New_York", "2026-03-07 12:30", "2026-03-08 11:30"},
      // 02:30 does not exist on 8 March: the first valid time after the gap, 03:00 EDT.
      {"daily 02:30", "America/New_York", "2026-03-07 12:00", "2026-03-08 07:00"},
      {"daily 02:30", "America/New_York", "2026-03-08 07:00", "2026-03-09 06:30"},
      // 01:30 exists twice on 1 November: the first (EDT), and once only.
      {"daily 01:30", "America/New_York", "2026-10-31 12:00", "2026-11-01 05:30"},
      {"daily 01:30", "America/New_York", "2026-11-01 05:30", "2026-11-02 06:30"},
      // Day 31 in a shorter month is its last day; a leap year's February has 29.
      {"monthly 31 08:00", "UTC", "2027-01-31 09:00", "2027-02-28 08:00"},
      {"monthly 31 08:00", "UTC", "2028-01-31 09:00", "2028-02-29 08:00"},
      {"monthly 31 08:00", "UTC", "2027-02-28 08:00", "2027-03-31 08:00"},
      {"monthly 30 08:00", "UTC", "2027-04-30 08:00", "2027-05-30 08:00"},
      // Midnight of the first in São Paulo (-3) is 03:00 UTC, across the year's end.
      {"monthly 1 00:00", "America/Sao_Paulo", "2027-01-01 02:59", "2027-01-01 03:00"},
      {"monthly 1 00:00", "America/Sao_Paulo", "2027-01-01 03:00", "2027-02-01 03:00"},
      // Weekdays: strictly after, Friday to Monday; a local day that is the next day in UTC.
      {"weekly mon,fri 07:00", "UTC", "2027-01-08 07:00", "2027-01-11 07:00"},
      {"weekly seg 22:00", "America/Sao_Paulo", "2027-01-04 12:00", "2027-01-05 01:00"},
      // Berlin (+1, +2 from 28 March 2027): 09:00 local stays 09:00.
      {"weekly sun 09:00", "Europe/Berlin", "2027-03-21 08:00", "2027-03-28 07:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " in " + c.zone + " after " + c.after);
    const TScheduleRule rule = ParseScheduleRule(c.rule);
    EXPECT_EQ(NextOccurrence(rule, Utc(c.after), c.zone), Utc(c.expected));
  }
}

TEST(ScheduleRuleTest, LatestOccurrenceAtOrBefore) {
  const TScheduleRule daily = ParseScheduleRule("daily 07:30");
  EXPECT_EQ(LatestOccurrence(daily, Utc("2027-01-05 07:29"), "UTC"), Utc("2027-01-04 07:30"));
  EXPECT_EQ(LatestOccurrence(daily, Utc("2027-01-05 07:30"), "UTC"), Utc("2027-01-05 07:30"));
  const TScheduleRule monthly = ParseScheduleRule("monthly 31 08:00");
  EXPECT_EQ(LatestOccurrence(monthly, Utc("2027-03-15 00:00"), "UTC"), Utc("2027-02-28 08:00"));
}

TEST(ScheduleRuleTest, ParsesAndWritesBack) {
  for (const char* text : {"daily 00:00", "weekly mon,wed,fri 07:30", "monthly 31 23:59"}) {
    EXPECT_EQ(FormatScheduleRule(ParseScheduleRule(text)), text);
  }
  EXPECT_EQ(FormatScheduleRule(ParseScheduleRule("WEEKLY sex,seg 07:30")), "weekly mon,fri 07:30");
}

TEST(ScheduleRuleTest, RefusesWhatIsNoRule) {
  for (const char* text : {"", "daily", "daily 24:00", "daily 7:30", "hourly 07:00",
                           "weekly 07:00", "weekly xyz 07:00", "monthly 0 07:00",
                           "monthly 32 07:00", "monthly x 07:00", "daily 07:30 extra"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseScheduleRule(text), EUsageError);
  }
  EXPECT_THROW(NextOccurrence(ParseScheduleRule("daily 07:00"), 0, "Mars/Olympus"), EUsageError);
}

}  // namespace
}  // namespace zk::test
