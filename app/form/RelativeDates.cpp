/*
 * Resolves day expressions such as "fim do mes anterior + 1" to dates and tells which day a run
 * takes place on. ResolveRelativeDate folds the text to a plain spelling, splits off a trailing
 * offset, looks the rest up in a table and computes the date from the day it is handed. That day
 * comes from RunDay, which converts the run's clock to a calendar day in the zone held in g_zone.
 * SetRunTimeZone must therefore be called before the first RunDay whose result should follow it.
 */
#include "app/form/RelativeDates.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "app/common/AppError.h"
#include "app/common/RunClock.h"

namespace zk {

namespace {

// Each value needs its case in ResolveRelativeDate; one without a case leaves the base empty, and
// the expression is then refused as unknown.
enum class TBase {
  Today, Yesterday, Tomorrow,
  MonthStart, MonthEnd, PreviousMonthStart, PreviousMonthEnd, NextMonthStart, NextMonthEnd,
  YearStart, YearEnd, PreviousYearStart, PreviousYearEnd, NextYearStart, NextYearEnd,
};

// The days, as they read once lower-cased, without accents and with single blanks.
const std::map<std::string, TBase, std::less<>>& Days() {
  // A key must be spelt exactly as Folded writes it. One with a capital, an accent or a double
  // blank would not be found by any input.
  static const std::map<std::string, TBase, std::less<>> days = {
      {"hoje", TBase::Today}, {"today", TBase::Today},
      {"ontem", TBase::Yesterday}, {"yesterday", TBase::Yesterday},
      {"amanha", TBase::Tomorrow}, {"tomorrow", TBase::Tomorrow},
      {"inicio do mes", TBase::MonthStart}, {"month start", TBase::MonthStart},
      {"fim do mes", TBase::MonthEnd}, {"month end", TBase::MonthEnd},
      {"inicio do mes anterior", TBase::PreviousMonthStart},
      {"previous month start", TBase::PreviousMonthStart},
      {"fim do mes anterior", TBase::PreviousMonthEnd},
      {"previous month end", TBase::PreviousMonthEnd},
      {"inicio do proximo mes", TBase::NextMonthStart},
      {"inicio do mes seguinte", TBase::NextMonthStart},
      {"next month start", TBase::NextMonthStart},
      {"fim do proximo mes", TBase::NextMonthEnd},
      {"fim do mes seguinte", TBase::NextMonthEnd},
      {"next month end", TBase::NextMonthEnd},
      {"inicio do ano", TBase::YearStart}, {"year start", TBase::YearStart},
      {"fim do ano", TBase::YearEnd}, {"year end", TBase::YearEnd},
      {"inicio do ano anterior", TBase::PreviousYearStart},
      {"previous year start", TBase::PreviousYearStart},
      {"fim do ano anterior", TBase::PreviousYearEnd},
      {"previous year end", TBase::PreviousYearEnd},
      {"inicio do proximo ano", TBase::NextYearStart},
      {"inicio do ano seguinte", TBase::NextYearStart},
      {"next year start", TBase::NextYearStart},
      {"fim do proximo ano", TBase::NextYearEnd},
      {"fim do ano seguinte", TBase::NextYearEnd},
      {"next year end", TBase::NextYearEnd},
  };
  return days;
}

// `text` lower-cased (ASCII and the accented letters of Portuguese), the accents dropped, runs
// of blanks made one blank, with none at either end.
std::string Folded(std::string_view text) {
  // The keys are UTF-8 letters of two bytes each, which is why the lookup below takes two bytes at
  // a time.
  static const std::map<std::string, char, std::less<>> accents = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"Á", 'a'}, {"À", 'a'}, {"Â", 'a'},
      {"Ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"É", 'e'}, {"Ê", 'e'}, {"í", 'i'}, {"Í", 'i'},
      {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"Ó", 'o'}, {"Ô", 'o'}, {"Õ", 'o'}, {"ú", 'u'},
      {"Ú", 'u'}, {"ç", 'c'}, {"Ç", 'c'},
  };
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written once another character follows. That drops leading
      // and trailing blanks and collapses runs: "  Início  do MÊS " becomes "inicio do mes".
      blank = !out.empty();
      ++i;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (c >= 0x80 && i + 1 < text.size()) {
      const auto found = accents.find(text.substr(i, 2));
      if (found != accents.end()) {
        out.push_back(found->second);
        i += 2;
        continue;
      }
    }
    // Bytes outside the accent table are copied unchanged, so a text with any other letter finds
    // no entry in Days().
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
    ++i;
  }
  return out;
}

// `month` must be 1 to 12, as it indexes the table. Century years are leap only when divisible by
// 400: 2000 has 29 February, 2100 has not.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The first or last day of the month `shift` months from year-month.
std::optional<TDateTime> MonthDay(int year, int month, int shift, bool last) {
  // Counting months from year 0 lets a shift cross the year's end. January 2025 with shift -1
  // gives 2025 * 12 + 0 - 1 = 24299, which is year 2024 and remainder 11, so December 2024.
  int index = year * 12 + (month - 1) + shift;
  const int y = index / 12, m = index % 12 + 1;
  return TryEncodeDate(y, m, last ? DaysInMonth(y, m) : 1);
}

// Empty means the system's zone. No lock guards it, so it must not change while runs read it.
std::string g_zone;

}  // namespace

std::optional<TDateTime> ResolveRelativeDate(std::string_view text, TDateTime today) {
  std::string folded = Folded(text);
  // An offset at the end: "+ 30", "-7".
  long long offset = 0;
  size_t digits = folded.size();
  while (digits > 0 && folded[digits - 1] >= '0' && folded[digits - 1] <= '9') --digits;
  // For "hoje - 30", `digits` stops before "30", the sign is found across the blank, the offset
  // becomes -30 and "hoje" is left for the lookup.
  if (digits < folded.size()) {
    size_t sign = digits;
    while (sign > 0 && folded[sign - 1] == ' ') --sign;
    // Digits without a sign before them are no offset, which turns away a date such as 31/01/2025.
    if (sign == 0 || (folded[sign - 1] != '+' && folded[sign - 1] != '-')) return std::nullopt;
    // At most seven digits, so std::stoll cannot overflow and raise.
    if (folded.size() - digits > 7) return std::nullopt;
    offset = std::stoll(folded.substr(digits));
    if (folded[sign - 1] == '-') offset = -offset;
    folded.resize(sign - 1);
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  }
  const auto found = Days().find(folded);
  // Also the way out for "2025-01-31": "-31" reads as an offset, but "2025-01" names no day.
  if (found == Days().end()) return std::nullopt;

  const TCivilDate d = DecodeDate(today);
  std::optional<TDateTime> base;
  switch (found->second) {
    // DateOf drops a time of day, so the result is a whole day even if `today` carries one.
    case TBase::Today: base = DateOf(today); break;
    case TBase::Yesterday: base = TDateTime{DateOf(today).Value - 1}; break;
    case TBase::Tomorrow: base = TDateTime{DateOf(today).Value + 1}; break;
    case TBase::MonthStart: base = MonthDay(d.Year, d.Month, 0, false); break;
    case TBase::MonthEnd: base = MonthDay(d.Year, d.Month, 0, true); break;
    case TBase::PreviousMonthStart: base = MonthDay(d.Year, d.Month, -1, false); break;
    case TBase::PreviousMonthEnd: base = MonthDay(d.Year, d.Month, -1, true); break;
    case TBase::NextMonthStart: base = MonthDay(d.Year, d.Month, 1, false); break;
    case TBase::NextMonthEnd: base = MonthDay(d.Year, d.Month, 1, true); break;
    case TBase::YearStart: base = TryEncodeDate(d.Year, 1, 1); break;
    case TBase::YearEnd: base = TryEncodeDate(d.Year, 12, 31); break;
    case TBase::PreviousYearStart: base = TryEncodeDate(d.Year - 1, 1, 1); break;
    case TBase::PreviousYearEnd: base = TryEncodeDate(d.Year - 1, 12, 31); break;
    case TBase::NextYearStart: base = TryEncodeDate(d.Year + 1, 1, 1); break;
    case TBase::NextYearEnd: base = TryEncodeDate(d.Year + 1, 12, 31); break;
  }
  if (!base) return std::nullopt;
  // The offset counts days from the finished base. On 15 March 2025, "fim do mes anterior + 1" is
  // 28 February plus one, so 1 March.
  const TDateTime result{base->Value + static_cast<double>(offset)};
  const TCivilDate r = DecodeDate(result);
  // The base can be a valid date and the offset still carry it out of range, so the year is
  // checked again here.
  if (r.Year < 1 || r.Year > 9999) return std::nullopt;
  return result;
}

// The same instant can fall on different days: 0 is 1 January 1970 in UTC but 31 December 1969 in
// America/Sao_Paulo.
TDateTime DayInZone(int64_t epochSeconds, const std::string& zone) {
  std::unique_ptr<icu::TimeZone> tz(
      zone.empty() ? icu::TimeZone::createDefault()
                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  // ICU answers an unrecognised name with its "unknown" zone, not with null, so without this
  // comparison a misspelt name would be taken as GMT.
  if (tz == nullptr || (!zone.empty() && *tz == icu::TimeZone::getUnknown())) {
    throw EUsageError("--time-zone " + zone +
                      ": unknown time zone; expected a name such as America/Sao_Paulo or UTC");
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(tz.release(), status);  // the calendar adopts the zone
  // UDate counts milliseconds, hence the factor 1000.
  calendar.setTime(static_cast<UDate>(epochSeconds) * 1000.0, status);
  const int year = calendar.get(UCAL_YEAR, status);
  // ICU numbers months from 0, EncodeDate from 1.
  const int month = calendar.get(UCAL_MONTH, status) + 1;
  const int day = calendar.get(UCAL_DATE, status);
  // One check is enough for the calls above: ICU functions leave a failed status as it is and do
  // no work on it.
  if (U_FAILURE(status)) throw EUsageError("cannot tell the day in the time zone " + zone);
  return EncodeDate(year, month, day);
}

void SetRunTimeZone(const std::string& zone) {
  DayInZone(0, zone);  // refuses an unknown zone now, not at the first run
  // Assigned after the check, so a refused name leaves the earlier zone in force.
  g_zone = zone;
}

// Refers to the stored zone itself, so a later SetRunTimeZone changes what a kept reference shows.
const std::string& RunTimeZone() {
  return g_zone;
}

TDateTime RunDay() {
  return DayInZone(RunEpochSeconds(), g_zone);
}

// Written by hand beside the table in Days(), so a new day has to be added in both places. The
// "seguinte" spellings are accepted but not listed.
std::string RelativeDateHelp() {
  return "  hoje, ontem, amanha                    today, yesterday, tomorrow\n"
         "  inicio do mes, fim do mes              month start, month end\n"
         "  inicio do mes anterior, fim do ...     previous month start, previous month end\n"
         "  inicio do proximo mes, fim do ...      next month start, next month end\n"
         "  inicio do ano, fim do ano              year start, year end\n"
         "  inicio do ano anterior, fim do ...     previous year start, previous year end\n"
         "  inicio do proximo ano, fim do ...      next year start, next year end\n"
         "  each optionally + or - a number of days (hoje-30, today - 7); accents and case\n"
         "  do not matter; resolved on the day of the run in the time zone (--time-zone)\n";
}

}  // namespace zk
