#include "host/data/Connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/data/Driver.h"
#include "host/data/zkSQL.h"
#include "tests/host/data/EngineHarness.h"

namespace zk {
namespace {

using testing::ExpectThrowMessage;
using testing::ReadFileBytes;
using testing::TempDir;

TEST(IsPostgresDatabaseText, TellsServerTextsFromFilePaths) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"postgresql://localhost/zk", true},
      {"POSTGRES://user@host:5433/zk", true},
      {"host=localhost dbname=zk", true},
      {"  dbname = zk user=me", true},
      {"report.db", false},
      {"/tmp/a=b.db", false},
      {"data=1.db", false},
      {"postgresql:/only-one-slash", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPostgresDatabaseText(c.text), c.expected);
  }
}

// A connection that only says which driver made it.
class NamedConnection : public TzkConnection {
 public:
  explicit NamedConnection(std::string name) : FName(std::move(name)) {}
  std::string EngineName() const override { return FName; }
  std::unique_ptr<TzkStatement> Prepare(const std::string&) override { return nullptr; }
  void ExecuteScript(const std::string&) override {}
  void BeginReadOnlyTransaction() override {}
  void BeginTransaction() override {}
  void Commit() override {}
  void Rollback() override {}

 private:
  std::string FName;
};

TEST(OpenConnection, DispatchesToTheFirstDriverThatClaimsTheText) {
  auto claimsPrefix = [](std::string prefix) {
    return [prefix](const std::string& text) { return text.rfind(prefix, 0) == 0; };
  };
  auto factory = [](std::string name) {
    return [name](const std::string& database, const TzkOpenOptions& options) {
      EXPECT_FALSE(options.ReadOnly);
      return std::make_unique<NamedConnection>(name + ":" + database);
    };
  };
  RegisterDriver("first", claimsPrefix("memo:"), factory("first"));
  RegisterDriver("second", claimsPrefix("memo:"), factory("second"));
  TzkOpenOptions options;
  options.ReadOnly = false;
  EXPECT_EQ(OpenConnection("memo:x", options)->EngineName(), "first:memo:x");
  // What no driver claims is a SQLite file.
  TempDir dir;
  options.Create = true;
  EXPECT_EQ(OpenConnection((dir.Path() / "a.db").string(), options)->EngineName(), "sqlite");
}

TEST(OpenSqlite, FailsClearlyAndNeverCreatesOrWrites) {
  TempDir dir;
  const std::string missing = (dir.Path() / "missing.db").string();
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(missing); },
      "Could not open SQLite database \"" + missing + "\": the file does not exist");
  TzkOpenOptions writable;
  writable.ReadOnly = false;
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(missing, writable); },
      "Could not open SQLite database \"" + missing + "\": the file does not exist");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string text = (dir.Path() / "notes.txt").string();
  std::ofstream(text) << std::string(2048, 'x');
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(text); },
      "Could not open SQLite database \"" + text + "\": file is not a database");

  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(dir.Path().string()); },
      "Could not open SQLite database \"" + dir.Path().string() + "\": it is a folder, not a file");

  // A file opened with the default options is read only.
  const std::string db = (dir.Path() / "zk.db").string();
  {
    TzkOpenOptions create;
    create.ReadOnly = false;
    create.Create = true;
    OpenConnection(db, create)
        ->ExecuteScript("create table T (A INTEGER); insert into T values (1)");
  }
  const std::string before = ReadFileBytes(db);
  std::unique_ptr<TzkConnection> reader = OpenConnection(db);
  ExpectThrowMessage<EDatabaseError>(
      [&] { reader->Prepare("insert into T values (2)")->ExecuteCommand({}); },
      "Failed to execute query \"insert into T values (2)\": attempt to write a readonly database");
  const std::string other = (dir.Path() / "other.db").string();
  const std::string attach = "attach database '" + other + "' as other";
  ExpectThrowMessage<EDatabaseError>(
      [&] { reader->ExecuteScript(attach); },
      "Failed to execute query \"" + attach + "\": too many attached databases - max 0");
  reader.reset();
  EXPECT_EQ(ReadFileBytes(db), before);
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace zk

namespace zk {
namespace {

// Executions reported while a place is open wait behind it; they reach the observer in the
// order reported once the places before them are filled or given up.
TEST(SqlPlace, ExecutionsWaitBehindAnOpenPlaceInTheOrderReported) {
  std::vector<std::string> seen;
  SetSqlObserver([&](const TzkSqlExecution& e) { seen.push_back(e.Sql); });
  const auto report = [](const std::string& sql) {
    TzkSqlExecution execution;
    execution.Sql = sql;
    ReportSqlExecution(std::move(execution));
  };
  report("a");
  {
    TzkSqlPlace first;
    report("b");
    auto second = std::make_unique<TzkSqlPlace>();
    report("c");
    second.reset();  // given up: nothing takes its place
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    TzkSqlExecution filled;
    filled.Sql = "first";
    first.Report(std::move(filled));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "first", "b", "c"}));
  }
  {
    auto outer = std::make_unique<TzkSqlPlace>();
    TzkSqlPlace inner;
    report("d");
    TzkSqlExecution filled;
    filled.Sql = "inner";
    inner.Report(std::move(filled));  // still behind the outer place
    EXPECT_EQ(seen.size(), 4u);
    outer.reset();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "first", "b", "c", "inner", "d"}));
  }
  report("e");
  EXPECT_EQ(seen.back(), "e");
  SetSqlObserver({});
}

// A place closed on one thread while another reports: what the other reported before the close
// (held behind the place) reaches the observer before what it reports while the place's own
// execution is being observed, and the observer is never called by both at once.
TEST(SqlPlace, AnExecutionReportedWhileAPlaceClosesComesAfterThoseHeldBehindIt) {
  std::mutex lock;
  std::vector<std::string> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> placeObserved{false}, reporting{false}, overlapped{false};
  SetSqlObserver([&](const TzkSqlExecution& e) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (e.Sql == "place") {
      placeObserved = true;
      // The other thread is reporting now: the place's observation goes on until the other's
      // execution reached the observer too (the fault: at once), or for a while after the other
      // thread made its call (sound: it waits for this one and the one held).
      while (!reporting.load())
        std::this_thread::yield();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (inside.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(e.Sql);
    }
    inside.fetch_sub(1);
  });
  TzkSqlExecution held;
  held.Sql = "held";
  auto place = std::make_unique<TzkSqlPlace>();
  ReportSqlExecution(std::move(held));
  std::thread closer([&] {
    TzkSqlExecution filled;
    filled.Sql = "place";
    place->Report(std::move(filled));
  });
  while (!placeObserved.load()) std::this_thread::yield();
  TzkSqlExecution after;
  after.Sql = "after";
  reporting = true;
  ReportSqlExecution(std::move(after));
  closer.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"place", "held", "after"}));
  EXPECT_FALSE(overlapped.load());
  SetSqlObserver({});
}

}  // namespace
}  // namespace zk
