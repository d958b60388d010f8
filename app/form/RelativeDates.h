#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace zk {

// Dates relative to the day of the run, so that a saved command or form ("the previous month")
// needs no editing from one run to the next. A period field takes, besides a date, one of these
// days, in Portuguese or English, optionally followed by + or - a number of days:
//
//   hoje, ontem, amanhã                                 today, yesterday, tomorrow
//   início do mês, fim do mês                           month start, month end
//   início do mês anterior, fim do mês anterior         previous month start, previous month end
//   início do próximo mês, fim do próximo mês           next month start, next month end
//   início do ano, fim do ano                           year start, year end
//   início do ano anterior, fim do ano anterior         previous year start, previous year end
//   início do próximo ano, fim do próximo ano           next year start, next year end
//
// e.g. "hoje-30", "fim do mes anterior", "today - 7", "previous month end + 1". Case, accents
// and blanks do not matter ("inicio do mes" is "início do mês"; "mês seguinte" and "ano
// seguinte" are "próximo mês" and "próximo ano").

// The date `text` names relative to `today` (a date, no time of day), or nothing when `text` is
// not such an expression (a date, a typing mistake). An offset that would leave the years 1 to
// 9999 gives nothing.
std::optional<TDateTime> ResolveRelativeDate(std::string_view text, TDateTime today);

// The day it is at `epochSeconds` (seconds since 1970-01-01 00:00 UTC) in the time zone `zone`,
// an IANA name such as "America/Sao_Paulo" ("" is the system's own, as TZ or the system's
// setting says). Raises EUsageError naming an unknown zone.
TDateTime DayInZone(int64_t epochSeconds, const std::string& zone);

// The time zone relative dates are resolved in: "" (the system's, the default) or the one set
// (zkhost --time-zone). Set before any run starts; read by every run.
void SetRunTimeZone(const std::string& zone);
const std::string& RunTimeZone();

// The day of the run for relative dates: RunEpochSeconds() (app/common/RunClock.h: now, or
// SOURCE_DATE_EPOCH as for the emission time) in RunTimeZone().
TDateTime RunDay();

// The list above as a help text: one line per day, both languages, then an example.
std::string RelativeDateHelp();

}  // namespace zk
