// zkhost on a database that is busy, silent or given a large filter: a writer's lock on
// SQLite, a table another session holds locked and a server that never answers on PostgreSQL
// end within their limits with a message naming the limit; reports that run beside a writer,
// or beside each other, print what they print alone; a filter of thousands of ranges prints
// what the same codes listed one by one print.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"
#include "tests/pg/PercentEncode.h"
#include "tests/support/Network.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};

std::vector<std::string> PrintArgs(const std::string& db, int model,
                                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"print", "--db", db, "--quiet", "--format", "trace",
                                   "-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025",
                                   "-p", "pModelo=" + std::to_string(model)};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TzkOpenOptions Writable() {
  TzkOpenOptions options;
  options.ReadOnly = false;
  return options;
}


// A demo database of 300 bills on an engine: "rollback" and "wal" are SQLite files kept with
// that journal, "postgres" a schema of the test's own on the server ZK_PG_URI names.
class DemoDatabase {
 public:
  // False (and a reason) when the engine is out of reach: PostgreSQL outside its wrapper.
  bool Make(const std::string& engine, std::string& skipped) {
    if (engine == "postgres") {
      const char* uri = std::getenv("ZK_PG_URI");
      if (uri == nullptr || *uri == '\0') {
        skipped = "PostgreSQL cases skipped: run them with `tests/pg/with-postgres.sh ctest "
                  "--preset default`, or set ZK_PG_URI to a postgresql:// URI of a database "
                  "they may write to";
        return false;
      }
      FSchema = "zkwait_" + std::to_string(getpid());
      FBase = uri;
      Database = WithOptions("");
      FAdmin = OpenConnection(FBase, Writable());
      FAdmin->ExecuteScript("create schema " + FSchema);
    } else {
      Database = TempDir("waits-" + engine) + "/demo.sqlite";
    }
    const TRun made = RunZkhost({"demo-db", Database, "--bills", "300", "--quiet"});
    EXPECT_EQ(made.Status, 0) << made.Err;
    if (engine == "wal") OpenConnection(Database, Writable())->ExecuteScript("PRAGMA journal_mode=WAL");
    return made.Status == 0;
  }
  ~DemoDatabase() {
    if (FAdmin) FAdmin->ExecuteScript("drop schema " + FSchema + " cascade");
  }

  // The database with server settings of its own ("-cNAME=VALUE ..."); a SQLite file as it is.
  std::string WithOptions(const std::string& settings) const {
    if (FSchema.empty()) return Database;
    return FBase + (FBase.find('?') == std::string::npos ? "?" : "&") + "options=" +
           PercentEncode("-csearch_path=" + FSchema + (settings.empty() ? "" : " " + settings));
  }

  std::string Database;

 private:
  std::string FBase, FSchema;
  std::unique_ptr<TzkConnection> FAdmin;
};

// Eight reports started at once, models 1, 2 and 3 in turn, each with the moment it ended;
// `launched` counts the reports handed to the system to start.
struct TTimedRun {
  TRun Run;
  Clock::time_point Ended;
};
std::vector<TTimedRun> EightAtOnce(const std::string& db, const std::vector<std::string>& extra,
                                   std::atomic<int>& launched) {
  std::vector<std::future<TTimedRun>> started;
  for (int i = 0; i < 8; ++i) {
    started.push_back(std::async(std::launch::async, [&db, &extra, &launched, i] {
      ++launched;
      TRun run = RunZkhost(PrintArgs(db, 1 + i % 3, extra), kFixedTime);
      return TTimedRun{std::move(run), Clock::now()};
    }));
  }
  std::vector<TTimedRun> runs;
  for (auto& run : started) runs.push_back(run.get());
  return runs;
}

// A writer that holds the exclusive lock of a SQLite file (rollback journal) while eight
// reports start: they meet it when they start. Within their lock limit they wait for the commit
// and then print as alone (each ends after the commit); past it each says so, long before the
// writer lets go (the lock is held 60 s, or until the reports have ended).
TEST(SqliteWriterLock, ReportsWaitForItUpToTheLockTimeout) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool printed;
    const char* limit;  // of the message of a report that gave up
  };
  const Case cases[] = {
      {"held 1 s after the eight started, within the default 5 s: they print as alone", {}, true,
       ""},
      {"held until they end, past --timeout 1: each report says so", {"--timeout", "1"}, false,
       "1 s"},
      {"held until they end, past the default 5 s: each report says so", {}, false, "5 s"},
  };
  DemoDatabase demo;
  std::string skipped;
  ASSERT_TRUE(demo.Make("rollback", skipped));
  std::vector<std::string> alone;
  for (int model = 1; model <= 3; ++model) {
    const TRun run = RunZkhost(PrintArgs(demo.Database, model), kFixedTime);
    ASSERT_EQ(run.Status, 0) << run.Err;
    alone.push_back(run.Out);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TzkConnection> writer = OpenConnection(demo.Database, Writable());
    writer->ExecuteScript("BEGIN EXCLUSIVE");
    std::atomic<int> launched{0};
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    Clock::time_point committed;
    std::thread release([&] {
      // The hold counts from the moment the last report was handed to the system.
      while (launched.load() < 8)
        std::this_thread::yield();
      std::unique_lock<std::mutex> guard(lock);
      changed.wait_for(guard, c.printed ? std::chrono::seconds(1) : std::chrono::seconds(60),
                       [&] { return ended && !c.printed; });
      committed = Clock::now();
      writer->Commit();
    });
    const Clock::time_point start = Clock::now();
    const std::vector<TTimedRun> runs = EightAtOnce(demo.Database, c.extra, launched);
    const double took = SecondsSince(start);
    {
      std::lock_guard<std::mutex> guard(lock);
      ended = true;
    }
    changed.notify_all();
    release.join();
    for (size_t i = 0; i < runs.size(); ++i) {
      const TRun& run = runs[i].Run;
      if (c.printed) {
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, alone[i % 3]) << "report " << i;
        EXPECT_GT(std::chrono::duration<double>(runs[i].Ended - committed).count(), 0.0)
            << "report " << i << " ended that many seconds after the commit: before it";
      } else {
        EXPECT_EQ(run.Status, 1);
        EXPECT_THAT(run.Err,
                    HasSubstr(std::string("database is locked: another connection held its lock "
                                          "for more than the lock timeout of ") +
                              c.limit + "; --timeout SECONDS sets the limit"));
      }
    }
    if (!c.printed) {
      EXPECT_LT(took, 30.0) << "the reports waited for the writer, past their limit";
    }
  }
}

class EngineWaits : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string skipped;
    if (!FDemo.Make(GetParam(), skipped)) {
      if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
      }
      FAIL() << "no demo database";
    }
  }
  DemoDatabase FDemo;
};

// Each transaction of the writer moves one bill between two states in two tables at once: its
// person (which the bills' statement reads) and its installments' value (which the
// installments' statement reads). A report that read them at two moments would print a third
// thing; each report prints the bill as one of the two states.
TEST_P(EngineWaits, AReportSeesOneSnapshotWhileAWriterCommits) {
  std::unique_ptr<TzkConnection> writer = OpenConnection(FDemo.Database, Writable());
  TClientDataSet bill;
  writer
      ->Prepare("select CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai from DUPLICATASai "
                "where DATALCTOFIS between '2025-01-01' and '2025-06-30' "
                "order by CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASai")
      ->ExecuteInto({}, bill);
  ASSERT_FALSE(bill.Eof());
  const std::vector<Variant> key = {bill.Fields(0).AsVariant(), bill.Fields(1).AsVariant(),
                                    bill.Fields(2).AsVariant()};
  const std::string where =
      " where CODIGOEMPRESA = :e and CODIGOESTAB = :s and CHAVEDUPLICATASai = :k";
  std::unique_ptr<TzkStatement> person =
      writer->Prepare("update DUPLICATASai set CODIGOPESSOA = :p" + where);
  std::unique_ptr<TzkStatement> value =
      writer->Prepare("update DUPLICATASaiPARCELA set VALORPARCELA = :v" + where);
  const auto setState = [&](int state) {
    writer->BeginTransaction();
    std::vector<Variant> values = key;
    values.insert(values.begin(), Variant(int64_t{1 + state}));
    person->ExecuteCommand(values);
    values.front() = Variant(int64_t{100 * (1 + state)});
    value->ExecuteCommand(values);
    writer->Commit();
  };
  std::string printed[2][2];  // [state][model 1, 2]
  for (int state = 0; state < 2; ++state) {
    setState(state);
    for (int model = 1; model <= 2; ++model) {
      const TRun run = RunZkhost(PrintArgs(FDemo.Database, model), kFixedTime);
      ASSERT_EQ(run.Status, 0) << run.Err;
      printed[state][model - 1] = run.Out;
    }
  }
  ASSERT_NE(printed[0][0], printed[1][0]);
  ASSERT_NE(printed[0][1], printed[1][1]);

  // The writer leaves the database a moment between its transactions, as a program of people
  // at work does: a writer that never lets go starves the readers of a rollback journal, which
  // then wait out their lock timeout (what the test of a writer's lock above holds).
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::string writerFailure;
  std::thread writing([&] {
    try {
      for (int state = 0; !stop.load(); state = 1 - state) {
        setState(state);
        ++commits;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } catch (const Exception& e) {
      writerFailure = e.Message();
    }
  });
  // Reports run until the writer has committed enough to tell, however long that takes where
  // commits are slow (under Wine, some thirty a second); the bound only stops a writer that
  // hangs.
  int reports = 0;
  const Clock::time_point start = Clock::now();
  while ((commits.load() < 2000 || reports < 6) && SecondsSince(start) < 400) {
    const int model = 1 + reports % 2;
    const TRun run = RunZkhost(PrintArgs(FDemo.Database, model), kFixedTime);
    ++reports;
    EXPECT_EQ(run.Status, 0) << run.Err;
    if (run.Status != 0) break;
    EXPECT_TRUE(run.Out == printed[0][model - 1] || run.Out == printed[1][model - 1])
        << "report " << reports << " printed neither state";
  }
  stop.store(true);
  writing.join();
  EXPECT_EQ(writerFailure, "");
  EXPECT_GE(commits.load(), 2000) << "the writer committed too little to tell";
}

// Thousands of ranges: SQLite takes an expression at most 1000 deep, and the server's JIT
// compiler took many seconds over a condition this long. The server considers it for every
// statement here, as it does for the statements on large tables.
TEST_P(EngineWaits, ThousandsOfRangesPrintWhatTheCodesOneByOnePrint) {
#ifdef _WIN32
  const int count = 2000;  // a Windows command line holds 32767 characters
#else
  const int count = 10000;
#endif
  std::string ranges, codes;
  for (int i = 0; i < count; ++i) {
    const std::string code = std::to_string(2 * i + 1);
    ranges += code + ".." + code + ";";
    codes += code + ";";
  }
  for (int model = 1; model <= 3; ++model) {
    SCOPED_TRACE("model " + std::to_string(model));
    // On the server, the JIT compiler is considered for every statement; the program keeps it
    // off. The same run with the compiler turned off by the test itself is the baseline: the
    // compiler, had it run, took several times the whole run over a condition this long.
    Clock::time_point start = Clock::now();
    const TRun byRanges = RunZkhost(PrintArgs(FDemo.WithOptions("-cjit_above_cost=0"), model,
                                              {"--timeout", "60", "-p", "pCodigoPessoa=" + ranges}),
                                    kFixedTime);
    const double rangesTook = SecondsSince(start);
    const TRun byCodes =
        RunZkhost(PrintArgs(FDemo.Database, model, {"-p", "pCodigoPessoa=" + codes}), kFixedTime);
    ASSERT_EQ(byRanges.Status, 0) << byRanges.Err;
    ASSERT_EQ(byCodes.Status, 0) << byCodes.Err;
    EXPECT_EQ(byRanges.Out, byCodes.Out);
    if (GetParam() == "postgres") {
      start = Clock::now();
      const TRun jitOff =
          RunZkhost(PrintArgs(FDemo.WithOptions("-cjit=off"), model,
                              {"--timeout", "60", "-p", "pCodigoPessoa=" + ranges}),
                    kFixedTime);
      const double offTook = SecondsSince(start);
      ASSERT_EQ(jitOff.Status, 0) << jitOff.Err;
      EXPECT_LT(rangesTook, 3 * offTook + 1.0)
          << "the JIT considered: " << rangesTook << " s; turned off: " << offTook << " s";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineWaits,
                         ::testing::Values(std::string("rollback"), std::string("wal"),
                                           std::string("postgres")),
                         [](const auto& info) { return info.param; });

// A PostgreSQL server that takes the connection and never answers, and a table another session
// holds locked: the report ends within its --timeout, saying which limit ran out.
TEST(PostgresWaits, EndWithinTheTimeoutNamingTheLimit) {
  TSilentServer silent;
  const TRun run = [&] {
    const Clock::time_point start = Clock::now();
    TRun r = RunZkhost(PrintArgs("postgresql://zk@127.0.0.1:" + std::to_string(silent.Port()) +
                                     "/zk?sslmode=disable",
                                 1, {"--timeout", "2"}));
    EXPECT_LT(SecondsSince(start), 10.0);
    return r;
  }();
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(run.Err, HasSubstr("timeout expired (no answer within the connect timeout of 2 s); "
                                 "--timeout SECONDS sets the limit"));

  DemoDatabase demo;
  std::string skipped;
  if (!demo.Make("postgres", skipped)) {
    GTEST_SKIP() << skipped;
  }
  std::unique_ptr<TzkConnection> locker = OpenConnection(demo.Database, Writable());
  locker->BeginTransaction();
  locker->ExecuteScript("lock table DUPLICATASaiPARCELA in access exclusive mode");
  const Clock::time_point start = Clock::now();
  const TRun locked = RunZkhost(PrintArgs(demo.Database, 1, {"--timeout", "2"}));
  const double took = SecondsSince(start);
  locker->Rollback();
  EXPECT_EQ(locked.Status, 1);
  EXPECT_THAT(locked.Err,
              HasSubstr("canceling statement due to statement timeout (it ran longer than the "
                        "statement timeout of 2 s); --timeout SECONDS sets the limit"));
  EXPECT_LT(took, 10.0);
}

}  // namespace
}  // namespace zk::test
