// Dates relative to the day of the run: each day of the grammar at month and year ends and on
// 29 February, the day in a time zone around midnight (a daylight-saving change at midnight
// included), and zkhost print given such a period.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/AppError.h"
#include "app/form/RelativeDates.h"
#include "platform/DateTime.h"
#include "tests/app/ZkhostRun.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;

std::string Iso(std::optional<TDateTime> date) {
  return date ? DateToISO(*date) : "none";
}

TEST(RelativeDatesTest, EachDayFromEachToday) {
  struct Case {
    const char* today;  // yyyy-mm-dd
    const char* text;
    const char* expected;  // yyyy-mm-dd or "none"
  };
  const std::vector<Case> cases = {
      {"2025-03-15", "hoje", "2025-03-15"},
      {"2025-03-15", "today", "2025-03-15"},
      {"2025-03-01", "ontem", "2025-02-28"},
      {"2024-03-01", "yesterday", "2024-02-29"},
      {"2024-02-29", "amanhã", "2024-03-01"},
      {"2025-12-31", "tomorrow", "2026-01-01"},
      {"2025-01-01", "hoje-1", "2024-12-31"},
      {"2025-01-31", "hoje - 30", "2025-01-01"},
      {"2025-01-31", "today+30", "2025-03-02"},
      {"2024-01-31", "today + 29", "2024-02-29"},
      {"2025-03-31", "início do mês", "2025-03-01"},
      {"2025-03-01", "fim do mes", "2025-03-31"},
      {"2024-02-10", "month end", "2024-02-29"},
      {"2025-02-10", "month end", "2025-02-28"},
      {"2100-02-10", "fim do mês", "2100-02-28"},
      {"2000-02-10", "fim do mês", "2000-02-29"},
      {"2025-01-15", "inicio do mes anterior", "2024-12-01"},
      {"2025-01-15", "fim do mes anterior", "2024-12-31"},
      {"2024-03-31", "previous month end", "2024-02-29"},
      {"2025-03-31", "previous month start", "2025-02-01"},
      {"2025-12-31", "início do próximo mês", "2026-01-01"},
      {"2025-12-31", "fim do mes seguinte", "2026-01-31"},
      {"2024-01-31", "next month end", "2024-02-29"},
      {"2025-11-30", "next month start", "2025-12-01"},
      {"2025-07-04", "início do ano", "2025-01-01"},
      {"2025-07-04", "year end", "2025-12-31"},
      {"2025-01-01", "fim do ano anterior", "2024-12-31"},
      {"2025-01-01", "previous year start", "2024-01-01"},
      {"2025-12-31", "inicio do proximo ano", "2026-01-01"},
      {"2025-12-31", "next year end", "2026-12-31"},
      {"2025-03-01", "fim do mes anterior + 1", "2025-03-01"},
      {"2025-03-15", "  HOJE  ", "2025-03-15"},
      {"2025-03-15", "Início  do   Mês", "2025-03-01"},
      // Not an expression of the grammar: nothing, so that the caller's own message shows.
      {"2025-03-15", "hoje-", "none"},
      {"2025-03-15", "hoje--3", "none"},
      {"2025-03-15", "hoje 3", "none"},
      {"2025-03-15", "depois de amanha", "none"},
      {"2025-03-15", "today-99999999", "none"},
      {"2025-03-15", "", "none"},
      {"2025-03-15", "31/02/2025", "none"},
      {"9999-12-31", "tomorrow", "none"},
      {"0001-01-01", "previous year end", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.today) + " " + c.text);
    const auto today = TryISOToDateTime(c.today);
    ASSERT_TRUE(today);
    EXPECT_EQ(Iso(ResolveRelativeDate(c.text, *today)), c.expected);
  }
}

TEST(RelativeDatesTest, TheDayInATimeZoneTurnsAtItsOwnMidnight) {
  struct Case {
    const char* name;
    int64_t epoch;
    const char* zone;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // 2025-03-01 02:30 UTC is still 28 February at 23:30 in São Paulo (UTC-3).
      {"after midnight in UTC", 1740796200, "UTC", "2025-03-01"},
      {"before midnight in Sao Paulo", 1740796200, "America/Sao_Paulo", "2025-02-28"},
      // São Paulo's daylight time began at midnight on 2018-11-04: 23:59 of the 3rd (UTC-3)
      // was followed by 01:00 of the 4th (UTC-2).
      {"the last minute before the change", 1541300340, "America/Sao_Paulo", "2018-11-03"},
      {"the first minute after the change", 1541300400, "America/Sao_Paulo", "2018-11-04"},
      // 2025-12-31 10:00 UTC is already 2026 at UTC+14.
      {"a new year ahead of UTC", 1767175200, "Pacific/Kiritimati", "2026-01-01"},
      {"the same moment in UTC", 1767175200, "UTC", "2025-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateToISO(DayInZone(c.epoch, c.zone)), c.expected);
  }
  try {
    DayInZone(0, "Mars/Olympus_Mons");
    ADD_FAILURE() << "an unknown zone was accepted";
  } catch (const EUsageError& e) {
    EXPECT_STREQ(e.what(),
                 "--time-zone Mars/Olympus_Mons: unknown time zone; expected a name such as "
                 "America/Sao_Paulo or UTC");
  }
}

// zkhost print given a relative period prints what the same period written as dates prints:
// the header shows the real dates, and the day of the run is that of --time-zone.
TEST(RelativeDatesTest, PrintResolvesThePeriodOnTheDayOfTheRun) {
  const std::string dir = TempDir("relative-dates");
  const std::string db = dir + "/demo.sqlite";
  ASSERT_EQ(RunZkhost({"demo-db", db, "--bills", "60", "--quiet"}).Status, 0);
  // 2025-07-01 02:00 UTC: still 30 June in São Paulo.
  const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1751335200"};
  const TRun relative = RunZkhost({"print", "--db", db, "--time-zone", "America/Sao_Paulo", "-p",
                                   "pDataInicial=inicio do mes anterior", "-p",
                                   "pDataFinal=fim do mes anterior", "--quiet"},
                                  env);
  ASSERT_EQ(relative.Status, 0) << relative.Err;
  EXPECT_THAT(relative.Out, HasSubstr("01/05/2025 a 31/05/2025"));
  const TRun absolute = RunZkhost({"print", "--db", db, "-p", "pDataInicial=01/05/2025", "-p",
                                   "pDataFinal=31/05/2025", "--quiet"},
                                  env);
  ASSERT_EQ(absolute.Status, 0) << absolute.Err;
  EXPECT_EQ(relative.Out, absolute.Out);

  const TRun utc = RunZkhost({"print", "--db", db, "--time-zone", "UTC", "-p",
                              "pDataInicial=previous month start", "-p",
                              "pDataFinal=previous month end", "--quiet", "--format", "trace"},
                             env);
  ASSERT_EQ(utc.Status, 0) << utc.Err;
  const TRun june = RunZkhost({"print", "--db", db, "-p", "pDataInicial=01/06/2025", "-p",
                               "pDataFinal=30/06/2025", "--quiet", "--format", "trace"},
                              env);
  EXPECT_EQ(utc.Out, june.Out);

  const TRun wrong = RunZkhost({"print", "--db", db, "-p", "pDataInicial=hoje+", "-p",
                                "pDataFinal=hoje", "--quiet"},
                               env);
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_THAT(wrong.Err, HasSubstr("parameter pDataInicial: \"hoje+\" is not a date; expected a "
                                   "date as dd/MM/yyyy, e.g. 31/01/2025, or a day relative to "
                                   "the run such as hoje-30 or fim do mes anterior"));
  const TRun zone = RunZkhost({"print", "--db", db, "--time-zone", "Nowhere/City", "-p",
                               "pDataInicial=hoje", "-p", "pDataFinal=hoje", "--quiet"});
  EXPECT_EQ(zone.Status, 2);
  EXPECT_THAT(zone.Err, HasSubstr("--time-zone Nowhere/City: unknown time zone"));
}

}  // namespace
}  // namespace zk::test
