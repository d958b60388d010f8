// The scheduler on a real SQLite state with its clock set by the test: the missed-at-start
// rule, the retry steps and giving up, one failing schedule beside one that works, a crash at
// each step of a delivery, each occurrence's dates resolved on its own day, and the owner's
// companies bounding the run. The run and the destinations are doubles here; the real ones
// are driven end to end by schedule_delivery_test.py.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/common/AppError.h"
#include "app/schedule/Scheduler.h"
#include "app/schedule/StateStore.h"
#include "platform/Exception.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

// Drives TScheduler through Tick on a state file made anew for each test, moving time by assigning
// FClock.At instead of waiting. The runner and deliverer doubles record what they are asked and
// fail as often as they are told; the tests read those records together with the occurrences kept
// in the state. All schedulers of one test share the fixture's state, clock and doubles, so a
// second one made there plays the process after a restart. The last test needs none of this and
// calls BoundToCompanies directly.
constexpr int64_t kDay = 86400;
// Being a midnight, it lets a time of day be added as plain seconds: 07:30 is 7 * 3600 + 30 * 60 =
// 27000 later. The schedules here are in UTC, so no clock change disturbs the sums.
constexpr int64_t kJan4 = 1799020800;  // 2027-01-04 00:00 UTC

// Time stands still until a test assigns At, so two ticks in a row see the same second.
class TTestClock final : public TClock {
 public:
  int64_t Now() override { return At; }
  int64_t At = kJan4;
};

class TTestRunner final : public TScheduledRunner {
 public:
  // Records the call before it decides whether to fail, so Calls and Days hold the failed runs
  // too. FailRuns counts down, and the run after the last ordered failure succeeds.
  TRunResult Run(const TSavedReport& report, const std::vector<TParamAssignment>& params,
                 const std::string& format, TDateTime day) override {
    Calls.push_back(params);
    Days.push_back(DateToISO(day));
    if (FailRuns > 0) {
      --FailRuns;
      throw Exception("the database is gone");
    }
    TRunResult r;
    r.Document = report.Name + " " + format + " " + DateToISO(day);
    r.Extension = format;
    return r;
  }
  std::vector<std::vector<TParamAssignment>> Calls;  // as saved: the run resolves them
  std::vector<std::string> Days;
  int FailRuns = 0;
};

// A destination's target names it; each target fails the number of times it is told to.
class TTestDeliverer final : public TDeliverer {
 public:
  // A refused delivery is not recorded, so Delivered counts acceptances only. A target that no
  // test mentions starts at 0 failures, as the map creates it on first use, and accepts at once.
  void Deliver(const TDestination& d, const TDeliveryItem& item) override {
    if (Failures[d.Target] > 0) {
      --Failures[d.Target];
      throw Exception("550 mailbox unavailable");
    }
    Delivered[d.Target].push_back(item.Occurrence.Id);
  }
  std::map<std::string, int> Failures;
  // Occurrence ids in the order they arrived, repeats kept: that is how a second sending shows.
  std::map<std::string, std::vector<int64_t>> Delivered;
};

// Has no base class, so a handler for Exception or std::exception does not catch it, as it would
// an ordinary failure of the run or a destination.
struct TCrash {};  // a process ended at a step: nothing after it runs

class SchedulerTest : public ::testing::Test {
 protected:
  // The file is named after the test, so tests running side by side do not share a state. Cleaning
  // first removes what a run that was killed left behind.
  void SetUp() override {
    FFile = fs::temp_directory_path() /
            ("zk-scheduler-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".sqlite");
    Clean();
    FState = OpenStateStore(FFile.string());
  }
  // The store is closed before its files go: Windows does not delete a file that is open, and
  // closing a SQLite database may still write to it.
  void TearDown() override {
    FState.reset();
    Clean();
  }
  void Clean() {
    // SQLite keeps the last two beside a database in write-ahead mode, and an old log must not
    // meet a new database. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(FFile.string() + suffix);
  }

  TScheduler Make(TSchedulerOptions options = {}) {
    return TScheduler(*FState, FRunner, FDeliverer, FClock, std::move(options));
  }

  // Returns the schedule's id, not the report's. `rule` can replace the daily default, even with a
  // monthly one. The two dates are saved as phrases, not as days, so each occurrence can give them
  // its own.
  int64_t AddDaily(TScheduler& scheduler, const std::string& name,
                   std::vector<TDestination> destinations, const char* rule = "daily 07:30") {
    const int64_t report = FState->SaveReport(
        {0, name, "ana", false,
         {{"pDataInicial", "inicio do mes anterior"}, {"pDataFinal", "fim do mes anterior"}},
         "pdf"});
    TSchedule s;
    s.ReportId = report;
    s.Rule = ParseScheduleRule(rule);
    s.Zone = "UTC";
    s.Format = "pdf";
    s.Destinations = std::move(destinations);
    return scheduler.AddSchedule(s, "ana");
  }

  fs::path FFile;
  std::unique_ptr<TStateStore> FState;
  TTestClock FClock;
  TTestRunner FRunner;
  TTestDeliverer FDeliverer;
};

TEST_F(SchedulerTest, OnTimeOnceAndTheLatestMissedOnceMarkedLate) {
  TScheduler scheduler = Make();
  const int64_t id = AddDaily(scheduler, "Receivables", {{"folder", "out"}});
  FClock.At = kJan4 + 7 * 3600 + 30 * 60 + 5;  // 07:30:05, on time
  // Tick returns how many occurrences it tried, failed ones included.
  EXPECT_EQ(scheduler.Tick(), 1);
  EXPECT_EQ(scheduler.Tick(), 0) << "delivered once";
  auto recent = FState->RecentOccurrences(id, 10);
  ASSERT_EQ(recent.size(), 1U);
  EXPECT_FALSE(recent[0].Late);
  EXPECT_EQ(recent[0].State, TOccurrenceState::Done);

  // Down from 5 January 06:00 to 8 January 10:00: 5, 6, 7 and 8 January 07:30 missed.
  FClock.At = kJan4 + 4 * kDay + 10 * 3600;
  EXPECT_EQ(scheduler.Tick(), 1);
  recent = FState->RecentOccurrences(id, 10);
  ASSERT_EQ(recent.size(), 2U) << "the latest missed only";
  // The newest occurrence comes first: four days after the 4th is 8 January.
  EXPECT_EQ(recent[0].DueAt, kJan4 + 4 * kDay + 7 * 3600 + 30 * 60);
  EXPECT_TRUE(recent[0].Late);
  EXPECT_EQ(recent[0].Outcome, "delivered (late)");
  // The next one is counted from the present, 9 January 07:30; those of the 5th, 6th and 7th are
  // not made up for.
  EXPECT_EQ(FState->FindSchedule(id)->NextDue, kJan4 + 5 * kDay + 7 * 3600 + 30 * 60);
  EXPECT_EQ(FDeliverer.Delivered["out"].size(), 2U);
}

TEST_F(SchedulerTest, EachOccurrenceResolvesItsDatesOnItsOwnDay) {
  TScheduler scheduler = Make();
  AddDaily(scheduler, "Receivables", {{"folder", "out"}}, "monthly 31 23:00");
  // Due 31 January 23:00; the server came back on 1 February: the period is still December's.
  FClock.At = kJan4 + 28 * kDay + 3600;  // 1 February 01:00
  EXPECT_EQ(scheduler.Tick(), 1);
  ASSERT_EQ(FRunner.Days.size(), 1U);
  // The runner is given the day the occurrence was due, not the day of the tick.
  EXPECT_EQ(FRunner.Days[0], "2027-01-31");
  // The runner got the phrases unresolved, so the test resolves them here. For 31 January the
  // previous month is December 2026; taken on 1 February it would be January.
  const auto resolved = ResolveForDay(FRunner.Calls[0], *TryISOToDateTime("2027-01-31"));
  EXPECT_EQ(resolved[0].Value, "01/12/2026");
  EXPECT_EQ(resolved[1].Value, "31/12/2026");
}

TEST_F(SchedulerTest, RetriesAfterOneFiveAndThirtyMinutesThenGivesUp) {
  TScheduler scheduler = Make();
  const int64_t flaky = AddDaily(scheduler, "Flaky", {{"email", "flaky"}});
  const int64_t dead = AddDaily(scheduler, "Dead", {{"email", "dead"}});
  // Three failures let the fourth attempt through; 100 is more than the scheduler will ever try.
  FDeliverer.Failures["flaky"] = 3;
  FDeliverer.Failures["dead"] = 100;
  const int64_t due = kJan4 + 7 * 3600 + 30 * 60;
  struct Step {
    int64_t at;  // seconds after the occurrence
    int attempts;
  };
  // The waits add up from the first attempt: 60, then 60 + 300 = 360, then 360 + 1800 = 2160. One
  // second before each, nothing is tried. Every 2 is one attempt for each schedule, and at 10000
  // neither has any left.
  for (const Step& step : {Step{0, 2}, Step{59, 0}, Step{60, 2}, Step{359, 0}, Step{360, 2},
                           Step{2159, 0}, Step{2160, 2}, Step{10000, 0}}) {
    SCOPED_TRACE(step.at);
    FClock.At = due + step.at;
    EXPECT_EQ(scheduler.Tick(), step.attempts);
  }
  EXPECT_EQ(FDeliverer.Delivered["flaky"].size(), 1U) << "once, at the fourth attempt";
  EXPECT_TRUE(FDeliverer.Delivered["dead"].empty());
  const TOccurrence flakyLast = FState->RecentOccurrences(flaky, 1).at(0);
  EXPECT_EQ(flakyLast.State, TOccurrenceState::Done);
  // Failed attempts only: the fourth, which delivered, is not added.
  EXPECT_EQ(flakyLast.Attempts, 3);
  const TOccurrence deadLast = FState->RecentOccurrences(dead, 1).at(0);
  EXPECT_EQ(deadLast.State, TOccurrenceState::GivenUp);
  EXPECT_EQ(deadLast.Outcome, "given up after 4 attempts: 550 mailbox unavailable");
}

TEST_F(SchedulerTest, AFailingRunOrDestinationHoldsUpNoOtherSchedule) {
  TScheduler scheduler = Make();
  AddDaily(scheduler, "First", {{"email", "refusing"}});
  AddDaily(scheduler, "Second", {{"folder", "out"}});
  FDeliverer.Failures["refusing"] = 100;
  FClock.At = kJan4 + 8 * 3600;
  EXPECT_EQ(scheduler.Tick(), 2);
  EXPECT_EQ(FDeliverer.Delivered["out"].size(), 1U);
  // Set after the first tick, so that it strikes only the run asked for below.
  FRunner.FailRuns = 1;
  const auto views = scheduler.Overview();
  ASSERT_EQ(views.size(), 2U);
  EXPECT_NE(views[0].Recent.at(0).Outcome.find("attempt 1 failed: 550"), std::string::npos)
      << views[0].Recent.at(0).Outcome;
  // RunNow leaves the work to the next Tick. The clock has not moved and First's retry is still a
  // minute off, so that tick tries just this one.
  scheduler.RunNow(views[1].Schedule.Id);
  EXPECT_EQ(scheduler.Tick(), 1);
  EXPECT_NE(FState->RecentOccurrences(views[1].Schedule.Id, 1).at(0).Outcome.find(
                "the run failed: the database is gone"),
            std::string::npos);
}

// A crash at each step of an occurrence with two destinations, then a restart once the claim
// has run out: what each destination received.
TEST_F(SchedulerTest, ACrashAtEachStepDeliversEachDestinationOnce) {
  struct Case {
    const char* step;
    // Which passing of the step crashes: sending, accepted and recorded each come once for each
    // destination, so 2 means the second destination.
    int nth;
    size_t first, second;  // deliveries to each destination in the end
  };
  // Only a crash between accepted and recorded sends twice, because the state does not yet know of
  // the acceptance. At the second accepted, destination one is already recorded and is not sent
  // again, which gives 1 and 2.
  const Case cases[] = {
      {"claimed", 1, 1, 1},  {"ran", 1, 1, 1},      {"sending", 1, 1, 1},
      {"accepted", 1, 2, 1},  // the first accepted, not yet recorded: sent again
      {"recorded", 1, 1, 1}, {"sending", 2, 1, 1},  {"accepted", 2, 1, 2},
      {"recorded", 2, 1, 1}, {"finished", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.nth));
    FDeliverer.Delivered.clear();
    // Back to midnight, so that the new schedule's 07:30 still lies ahead.
    FClock.At = kJan4;
    TSchedulerOptions crashing;
    int seen = 0;
    crashing.Step = [&](std::string_view step) {
      if (step == c.step && ++seen == c.nth) throw TCrash{};
    };
    TScheduler first = Make(crashing);
    const int64_t id = AddDaily(first, std::string("Crash ") + c.step + std::to_string(c.nth),
                                {{"folder", "one"}, {"email", "two"}});
    FClock.At = kJan4 + 8 * 3600;
    // The throw leaves the state as a killed process would: what was written before the step
    // stays, and nothing follows. `first` is not used again.
    EXPECT_THROW(first.Tick(), TCrash);
    TScheduler restarted = Make();
    EXPECT_EQ(restarted.Tick(), c.step == std::string("finished") ? 0 : 0)
        << "the dead process's claim holds for its lease";
    // The lease has now run out, so the next tick may take over the claim and finish what is left.
    FClock.At += TSchedulerOptions{}.Lease;
    restarted.Tick();
    EXPECT_EQ(FDeliverer.Delivered["one"].size(), c.first);
    EXPECT_EQ(FDeliverer.Delivered["two"].size(), c.second);
    EXPECT_EQ(FState->RecentOccurrences(id, 5).at(0).State, TOccurrenceState::Done);
    // The cases share one state file; the next one starts without this report.
    FState->DeleteReport(FState->FindSchedule(id)->ReportId, "ana");
  }
}

TEST_F(SchedulerTest, ARunOutsideTheOwnersCompaniesIsGivenUpAtOnce) {
  TSchedulerOptions options;
  // Whoever the owner is, the list holds company 2 alone, while the report asks for company 1.
  options.Companies = [](const std::string&) -> std::optional<std::vector<std::string>> {
    return std::vector<std::string>{"2"};
  };
  TScheduler scheduler = Make(options);
  const int64_t report = FState->SaveReport(
      {0, "Company 1", "ana", false, {{"pCodigoEmpresa", "1"}}, "pdf"});
  TSchedule s;
  s.ReportId = report;
  s.Rule = ParseScheduleRule("daily 07:30");
  s.Zone = "UTC";
  s.Destinations = {{"folder", "out"}};
  const int64_t id = scheduler.AddSchedule(s, "ana");
  FClock.At = kJan4 + 8 * 3600;
  EXPECT_EQ(scheduler.Tick(), 1);
  // An hour is well past the one-minute wait before a first retry, so a retry would show here.
  FClock.At += 3600;
  EXPECT_EQ(scheduler.Tick(), 0) << "not retried";
  const TOccurrence o = FState->RecentOccurrences(id, 1).at(0);
  EXPECT_EQ(o.State, TOccurrenceState::GivenUp);
  EXPECT_NE(o.Outcome.find("company 1 is not one of the report owner's companies (2)"),
            std::string::npos) << o.Outcome;
  // The bound is checked before the runner is called, so a refused report never reaches the
  // database.
  EXPECT_TRUE(FRunner.Calls.empty()) << "nothing read";
}

TEST(CompanyBoundTest, TheOwnersCompaniesBoundEveryRun) {
  using TList = std::vector<std::string>;
  struct Case {
    const char* given;  // pCodigoEmpresa, or nullptr for none
    TList owner;
    const char* expected;  // the value run, or nullptr for refused
  };
  // Without the parameter the owner's whole list is run. A given value is kept as written if it
  // lies wholly inside the list, as 3-4 does in 3-5; 4-6 is refused whole because of the 6, not
  // cut down to 4-5. An empty list allows no company at all.
  const Case cases[] = {
      {nullptr, {"1", "3-5"}, "1,3-5"},
      {"", {"1"}, "1"},
      {"4", {"1", "3-5"}, "4"},
      {"3-4,1", {"1", "3-5"}, "3-4,1"},
      {"2", {"1", "3-5"}, nullptr},
      {"4-6", {"1", "3-5"}, nullptr},
      {"1", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "(none)");
    std::vector<TParamAssignment> params = {{"pModelo", "1"}};
    if (c.given) params.push_back({"pCodigoEmpresa", c.given});
    if (c.expected == nullptr) {
      EXPECT_THROW(BoundToCompanies(params, c.owner), EUsageError);
      continue;
    }
    const auto bound = BoundToCompanies(params, c.owner);
    // pModelo is put in first, so the company is last whether it was given or added.
    EXPECT_EQ(bound.back().Name, "pCodigoEmpresa");
    EXPECT_EQ(bound.back().Value, c.expected);
  }
  // No list is not the same as an empty one: std::nullopt sets no bound, and the value passes
  // unchanged.
  EXPECT_EQ(BoundToCompanies({{"pCodigoEmpresa", "9"}}, std::nullopt).at(0).Value, "9")
      << "an owner not bounded";
}

}  // namespace
}  // namespace zk::test
