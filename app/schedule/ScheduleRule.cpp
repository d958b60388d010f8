/*
 * Turns schedule rules from text into a TScheduleRule and back, and finds the instants at which a
 * rule falls in a time zone. Both searches share EachOccurrence, which walks local days one by
 * one, keeps those that Matches accepts and hands each instant to a visitor that decides when to
 * stop. NextOccurrence walks forward and LatestOccurrence backward. Calendar arithmetic is left to
 * ICU, with a new calendar for each search.
 */
#include "app/schedule/ScheduleRule.h"

#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/common/AppError.h"

namespace zk {
namespace {

// The index is the weekday's bit in WeekdayMask, Sunday being 0. kDias must keep the same order,
// because the parser looks up both with one index.
constexpr std::array<const char*, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<const char*, 7> kDias = {"dom", "seg", "ter", "qua", "qui", "sex", "sab"};

const char* kExpected =
    "expected \"daily HH:MM\", \"weekly mon,wed,fri HH:MM\" or \"monthly N HH:MM\"";

[[noreturn]] void Refuse(std::string_view text, const std::string& why) {
  throw EUsageError("schedule \"" + std::string(text) + "\": " + why + "; " + kExpected);
}

void ParseTime(std::string_view text, std::string_view word, TScheduleRule& rule) {
  int h = -1, m = -1;
  char extra = 0;
  const std::string w(word);
  // A result of exactly 2 means both numbers were read and nothing followed. "07:30" passes;
  // "7:30" fails on its length, "24:00" on the range, and "1:234", though five characters long,
  // because the 4 is read as a third item.
  if (w.size() != 5 || std::sscanf(w.c_str(), "%2d:%2d%c", &h, &m, &extra) != 2 || h < 0 ||
      h > 23 || m < 0 || m > 59) {
    Refuse(text, "\"" + w + "\" is no time of day HH:MM (00:00 to 23:59)");
  }
  rule.Hour = h;
  rule.Minute = m;
}

std::unique_ptr<icu::TimeZone> Zone(const std::string& zone) {
  std::unique_ptr<icu::TimeZone> tz(
      zone.empty() ? icu::TimeZone::createDefault()
                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // ICU answers an unknown name with its "unknown" zone, not with null, so that zone has to be
  // compared for. The system's default is accepted as it is.
  if (tz == nullptr || (!zone.empty() && *tz == icu::TimeZone::getUnknown())) {
    throw EUsageError("time zone " + zone + ": unknown; expected a name such as America/Sao_Paulo or UTC");
  }
  return tz;
}

// A calendar in the zone, reading skipped local times forward and repeated ones first.
std::unique_ptr<icu::GregorianCalendar> Calendar(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone, hence the release().
  auto calendar = std::make_unique<icu::GregorianCalendar>(Zone(zone).release(), status);
  if (U_FAILURE(status)) throw EUsageError("time zone " + zone + ": no calendar");
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return calendar;
}

struct TLocalDay {
  int Year, Month, Day, Weekday;  // Month 1..12, Weekday 0 Sunday
};

bool Matches(const TScheduleRule& rule, const TLocalDay& day, int daysInMonth) {
  switch (rule.Repeat) {
    case TRepeat::Daily: return true;
    case TRepeat::Weekdays: return (rule.WeekdayMask >> day.Weekday) & 1U;
    // A day past the month's end becomes its last day: 31 matches the 28th in a February of 28
    // days. Each month therefore has exactly one match.
    case TRepeat::MonthDay: return day.Day == std::min(rule.MonthDay, daysInMonth);
  }
  return false;
}

// Calls `visit(epoch)` for the rule's occurrence on each local day from the day of `from`
// plus `first` days, stepping `step` (+1 or -1) days, until visit returns true or a year and
// a few days have gone by.
template <typename Visit>
void EachOccurrence(const TScheduleRule& rule, int64_t from, const std::string& zone, int first,
                    int step, Visit visit) {
  auto calendar = Calendar(zone);
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(static_cast<UDate>(from) * 1000.0, status);
  const int year = calendar->get(UCAL_YEAR, status);
  const int month = calendar->get(UCAL_MONTH, status);
  const int date = calendar->get(UCAL_DATE, status);
  // No two matches of a monthly rule are more than 31 days apart, so 370 days are ample; the limit
  // ends the walk for a rule that matches no day, such as a weekday rule with an empty mask.
  for (int i = 0; i < 370; ++i) {
    calendar->clear();
    calendar->set(year, month, date, 12, 0, 0);  // noon: every day has one
    // Counted from the fixed start day each time, so the rule's hour never carries over into the
    // next step. With first -1 and step 1 the offsets are -1, 0, 1; with first 1 and step -1 they
    // are 1, 0, -1.
    calendar->add(UCAL_DATE, first + step * i, status);
    const TLocalDay day{calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
                        calendar->get(UCAL_DATE, status),
                        calendar->get(UCAL_DAY_OF_WEEK, status) - UCAL_SUNDAY};
    const int daysInMonth = calendar->getActualMaximum(UCAL_DATE, status);
    // ICU calls do nothing once status holds a failure, so one check covers all the calls above.
    if (U_FAILURE(status)) throw EUsageError("time zone " + zone + ": calendar failure");
    if (!Matches(rule, day, daysInMonth)) continue;
    // Clearing also drops the noon time and the milliseconds, so the result is a whole second. ICU
    // counts months from 0, hence the - 1 below.
    calendar->clear();
    calendar->set(day.Year, day.Month - 1, day.Day, rule.Hour, rule.Minute, 0);
    const UDate when = calendar->getTime(status);
    if (U_FAILURE(status)) throw EUsageError("time zone " + zone + ": calendar failure");
    if (visit(static_cast<int64_t>(when / 1000.0))) return;
  }
}

}  // namespace

TScheduleRule ParseScheduleRule(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) {
    // Keywords and day names are matched in lower case, so "Weekly MON 07:30" is accepted.
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(w);
  }
  TScheduleRule rule;
  if (words.empty()) Refuse(text, "empty");
  if (words[0] == "daily" && words.size() == 2) {
    rule.Repeat = TRepeat::Daily;
    ParseTime(text, words[1], rule);
  } else if (words[0] == "weekly" && words.size() == 3) {
    rule.Repeat = TRepeat::Weekdays;
    std::stringstream days(words[1]);
    for (std::string d; std::getline(days, d, ',');) {
      int found = -1;
      for (int i = 0; i < 7; ++i) {
        if (d == kDays[i] || d == kDias[i]) found = i;
      }
      if (found < 0) Refuse(text, "\"" + d + "\" is no day of the week (sun mon tue wed thu fri sat)");
      // Bits are combined, so order and repeats do not matter: "mon,fri,mon" sets bits 1 and 5, a
      // mask of 34.
      rule.WeekdayMask |= 1U << found;
    }
    if (rule.WeekdayMask == 0) Refuse(text, "no day of the week");
    ParseTime(text, words[2], rule);
  } else if (words[0] == "monthly" && words.size() == 3) {
    rule.Repeat = TRepeat::MonthDay;
    int n = 0;
    char extra = 0;
    // A result of 1 means nothing follows the number: "15" passes and "15x" gives 2. 31 is allowed
    // for all months, as Matches shortens it.
    if (std::sscanf(words[1].c_str(), "%d%c", &n, &extra) != 1 || n < 1 || n > 31) {
      Refuse(text, "\"" + words[1] + "\" is no day of the month (1 to 31)");
    }
    rule.MonthDay = n;
    ParseTime(text, words[2], rule);
  } else {
    Refuse(text, "not understood");
  }
  return rule;
}

std::string FormatScheduleRule(const TScheduleRule& rule) {
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", rule.Hour, rule.Minute);
  switch (rule.Repeat) {
    case TRepeat::Daily: return std::string("daily ") + time;
    case TRepeat::Weekdays: {
      std::string days;
      for (int i = 0; i < 7; ++i) {
        // Days come out in English from Sunday on, whatever was typed: "weekly sex,seg 07:30" is
        // written back as "weekly mon,fri 07:30".
        if ((rule.WeekdayMask >> i) & 1U) days += (days.empty() ? "" : ",") + std::string(kDays[i]);
      }
      return "weekly " + days + " " + time;
    }
    case TRepeat::MonthDay: return "monthly " + std::to_string(rule.MonthDay) + " " + time;
  }
  return {};
}

int64_t NextOccurrence(const TScheduleRule& rule, int64_t after, const std::string& zone) {
  // Stays INT64_MIN when the walk ends without a match.
  int64_t found = INT64_MIN;
  // From the day before: a local day's occurrence may fall after `after` even when `after`
  // is already the next day somewhere else.
  EachOccurrence(rule, after, zone, -1, 1, [&](int64_t when) {
    if (when <= after) return false;
    found = when;
    return true;
  });
  return found;
}

int64_t LatestOccurrence(const TScheduleRule& rule, int64_t at, const std::string& zone) {
  int64_t found = INT64_MIN;
  // Starts one day ahead and walks back, so the first instant not after `at` is the latest. An
  // occurrence exactly at `at` counts here, while NextOccurrence skips it.
  EachOccurrence(rule, at, zone, 1, -1, [&](int64_t when) {
    if (when > at) return false;
    found = when;
    return true;
  });
  return found;
}

std::string LocalTimeText(int64_t epoch, const std::string& zone) {
  auto calendar = Calendar(zone);
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(static_cast<UDate>(epoch) * 1000.0, status);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", calendar->get(UCAL_YEAR, status),
                calendar->get(UCAL_MONTH, status) + 1, calendar->get(UCAL_DATE, status),
                calendar->get(UCAL_HOUR_OF_DAY, status), calendar->get(UCAL_MINUTE, status));
  return text;
}

}  // namespace zk
