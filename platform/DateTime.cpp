/*
 * Converts between calendar dates, clock times, ISO text and a day number held as a double, whose
 * whole part counts days from 1899-12-30 and whose fraction is the time of day. Encoding checks
 * its fields first, then goes through std::chrono day counts shifted by kEpochShift. Decoding
 * splits the number with floor, so the fraction runs forward from midnight even for negative
 * values. The Try functions report bad input as an empty optional, while EncodeDate and EncodeTime
 * throw EConvertError.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/Exception.h"

namespace zk {
namespace {

namespace chr = std::chrono;

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
}

// The date of a day count from 1970-01-01, inside the calendar of std::chrono (years -32767
// to 32767: kFirstDay to kLastDay).
TCivilDate CivilFromDays(int64_t z) {
  const chr::year_month_day ymd{chr::sys_days{chr::days{z}}};
  return TCivilDate{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                    static_cast<int>(static_cast<unsigned>(ymd.day()))};
}
constexpr int64_t kFirstDay =
    chr::sys_days{chr::year::min() / chr::January / 1}.time_since_epoch().count();
constexpr int64_t kLastDay =
    chr::sys_days{chr::year::max() / chr::December / 31}.time_since_epoch().count();

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochShift = -25569;
constexpr int64_t kMsPerDay = 86400000;

// Reads exactly `count` digits at `pos` and returns their value, or -1 if the text is too short or
// holds a non-digit. `pos` advances only on success.
int ReadDigits(std::string_view text, size_t& pos, size_t count) {
  if (pos + count > text.size()) return -1;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  pos += count;
  return v;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDays[month - 1];
  // Century years are leap only when divisible by 400: 2000 has a February 29, 1900 does not.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
  return day <= last;
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) return std::nullopt;
  // Subtracting the negative shift adds 25569: 2025-03-31 is day 20178 from 1970, so its value is
  // 45747.
  return TDateTime{
      static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                          kEpochShift)};
}

TDateTime EncodeDate(int year, int month, int day) {
  auto v = TryEncodeDate(year, month, day);
  if (!v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    throw EConvertError(std::string("'") + buf + "' is not a valid date");
  }
  return *v;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
      msec < 0 || msec >= 1000) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", hour, minute, second, msec);
    throw EConvertError(std::string("'") + buf + "' is not a valid time");
  }
  // 06:00:00.000 gives 21600000 ms, which divided by 86400000 is 0.25 of a day.
  int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  return TDateTime{static_cast<double>(ms) / static_cast<double>(kMsPerDay)};
}

TCivilDate DecodeDate(TDateTime value) {
  // Outside the calendar's years there is no date (nor, far beyond, a day count to hold it).
  if (!std::isfinite(value.Value) || std::fabs(value.Value) > 1e11) return TCivilDate{};
  // The floor must come before the cast, which truncates toward zero: -0.25 has to land on day -1,
  // 1899-12-29, not on day 0.
  const int64_t days = static_cast<int64_t>(std::floor(value.Value)) + kEpochShift;
  if (days < kFirstDay || days > kLastDay) return TCivilDate{};
  return CivilFromDays(days);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  double frac = std::isfinite(value.Value) ? value.Value - std::floor(value.Value) : 0.0;
  // Rounding to the nearest millisecond absorbs the binary error of the fraction; truncating could
  // show a time one millisecond early.
  int64_t ms = std::llround(frac * static_cast<double>(kMsPerDay));
  // A fraction within half a millisecond of midnight rounds up to a full day. Holding it at
  // 23:59:59.999 avoids an hour of 24 and stays on the day DecodeDate reports.
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  second = static_cast<int>(ms % 60);
  ms /= 60;
  minute = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

TDateTime DateOf(TDateTime value) { return TDateTime{std::floor(value.Value)}; }

std::string DateToISO(TDateTime value) {
  TCivilDate d = DecodeDate(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buf;
}

// Milliseconds are dropped, not rounded: 10:15:30.900 prints as 10:15:30.
std::string DateTimeToISO(TDateTime value) {
  TCivilDate d = DecodeDate(value);
  int h, mi, s, ms;
  DecodeTime(value, h, mi, s, ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, h, mi,
                s);
  return buf;
}

std::optional<TDateTime> TryISOToDateTime(std::string_view text) {
  // The common form, a date alone ("2025-03-31"), read in one step.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    int v[8];
    static constexpr int kAt[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    bool digits = true;
    for (int i = 0; i < 8; ++i) {
      v[i] = text[static_cast<size_t>(kAt[i])] - '0';
      digits = digits && v[i] >= 0 && v[i] <= 9;
    }
    // With a non-digit among the eight, control falls through to the general parser, which rejects
    // the text.
    if (digits) {
      return TryEncodeDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5],
                           v[6] * 10 + v[7]);
    }
  }
  size_t pos = 0;
  int y = ReadDigits(text, pos, 4);
  if (y < 0 || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  int m = ReadDigits(text, pos, 2);
  if (m < 0 || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  int d = ReadDigits(text, pos, 2);
  if (d < 0) return std::nullopt;
  auto date = TryEncodeDate(y, m, d);
  if (!date) return std::nullopt;
  if (pos == text.size()) return date;
  if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
  ++pos;
  int h = ReadDigits(text, pos, 2);
  if (h < 0 || pos >= text.size() || text[pos++] != ':') return std::nullopt;
  int mi = ReadDigits(text, pos, 2);
  if (mi < 0) return std::nullopt;
  int s = 0, ms = 0;
  // Seconds are optional, and a fraction may follow only after them.
  if (pos < text.size()) {
    if (text[pos++] != ':') return std::nullopt;
    s = ReadDigits(text, pos, 2);
    if (s < 0) return std::nullopt;
    if (pos < text.size()) {
      if (text[pos++] != '.') return std::nullopt;
      size_t start = pos;
      int frac = 0, digits = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the third are consumed but ignored, so .1239 gives 123 ms and a long
        // fraction cannot overflow `frac`.
        if (digits < 3) {
          frac = frac * 10 + (text[pos] - '0');
          ++digits;
        }
        ++pos;
      }
      if (pos == start || pos != text.size()) return std::nullopt;
      // Short fractions are padded to milliseconds: .5 becomes 500.
      while (digits < 3) {
        frac *= 10;
        ++digits;
      }
      ms = frac;
    }
  }
  // Checked here because EncodeTime would throw, while this function answers bad input with
  // nullopt.
  if (h >= 24 || mi >= 60 || s >= 60) return std::nullopt;
  return TDateTime{date->Value + EncodeTime(h, mi, s, ms).Value};
}

}  // namespace zk
