#include "host/data/Connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include "host/data/Driver.h"
#include "host/data/Engines.h"
#include "host/data/zkSQL.h"
#include "tests/host/data/EngineHarness.h"

namespace zk {
namespace {

using testing::ExpectThrowMessage;
using testing::ReadFileBytes;
using testing::TempDir;

TEST(ParseDatabaseAddress, TellsServerTextsFromFilePaths) {
  struct Case {
    const char* text;
    const char* engine;
  };
  const Case cases[] = {
      {"postgresql://localhost/zk", "postgres"},
      {"POSTGRES://user@host:5433/zk", "postgres"},
      {"host=localhost dbname=zk", "postgres"},
      {"  dbname = zk user=me", "postgres"},
      {"report.db", "sqlite"},
      {"/tmp/a=b.db", "sqlite"},
      {"data=1.db", "sqlite"},
      {"postgresql:/only-one-slash", "sqlite"},
      {"", "sqlite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TzkDatabaseAddress address = ParseDatabaseAddress(c.text);
    EXPECT_EQ(address.Engine, c.engine);
    EXPECT_EQ(address.Text, c.text);
    // Only a file engine's address names a file: the text itself.
    EXPECT_EQ(address.File, address.Engine == "sqlite" ? c.text : "");
  }
}

// The strongest claim wins whatever the order of the rows, so an engine that speaks another's
// protocol under a scheme of its own takes its texts even when the other's row comes first;
// an equal claim is refused rather than settled by the order.
TEST(ChooseEngine, TheStrongestClaimWinsAndATieIsRefused) {
  const TzkEngine file{.Name = "file",
                       .Label = "File",
                       .Recognise = [](std::string_view) { return TzkClaim::Fallback; },
                       .NamesFile = true};
  // Claims its own scheme, and any key=value text by its form.
  const TzkEngine server{.Name = "server",
                         .Label = "Server",
                         .Recognise = [](std::string_view text) {
                           if (text.starts_with("server://")) return TzkClaim::Scheme;
                           return text.find('=') != text.npos ? TzkClaim::Shape : TzkClaim::None;
                         }};
  // Speaks the server's protocol under a scheme of its own.
  const TzkEngine wire{.Name = "wire",
                       .Label = "Wire",
                       .Recognise = [](std::string_view text) {
                         return text.starts_with("wire://") ? TzkClaim::Scheme : TzkClaim::None;
                       }};
  const TzkEngine shaped{.Name = "shaped",
                         .Label = "Shaped",
                         .Recognise = [](std::string_view text) {
                           return text.find('=') != text.npos ? TzkClaim::Shape : TzkClaim::None;
                         }};
  const TzkEngine* forward[] = {&file, &server, &wire};
  const TzkEngine* backward[] = {&wire, &server, &file};
  for (std::span<const TzkEngine* const> table : {std::span<const TzkEngine* const>(forward),
                                                  std::span<const TzkEngine* const>(backward)}) {
    EXPECT_EQ(ChooseEngine(table, "wire://db?host=a")->Name, "wire");
    EXPECT_EQ(ChooseEngine(table, "server://db")->Name, "server");
    EXPECT_EQ(ChooseEngine(table, "host=a")->Name, "server");
    EXPECT_EQ(ChooseEngine(table, "a.db")->Name, "file");
  }
  const TzkEngine* tied[] = {&file, &server, &shaped};
  std::string ambiguity;
  EXPECT_EQ(ChooseEngine(tied, "host=a", &ambiguity), nullptr);
  EXPECT_EQ(ambiguity, "Server and Shaped");
  EXPECT_EQ(ChooseEngine(tied, "server://db")->Name, "server");
  const TzkEngine* none[] = {&wire};
  EXPECT_EQ(ChooseEngine(none, "a.db"), nullptr);
}

// A plug-in's driver registers under its row's name: a name the table lacks is no driver.
TEST(OpenConnection, OpensWithTheAddressEnginesDriver) {
  RegisterDriver(
      "memo",
      [](const TzkDatabaseAddress&, const TzkOpenOptions&) -> std::unique_ptr<TzkConnection> {
        ADD_FAILURE() << "a driver of no engine of the table was used";
        return nullptr;
      },
      nullptr);
  TempDir dir;
  const std::string path = (dir.Path() / "a.db").string();
  TzkOpenOptions options;
  options.ReadOnly = false;
  options.Create = true;
  EXPECT_EQ(OpenConnection(path, options)->EngineName(), "sqlite");
  EXPECT_EQ(OpenConnection(ParseDatabaseAddress(path))->EngineName(), "sqlite");
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(TzkDatabaseAddress{"memo", "memo:x", ""}); },
      "No database engine named \"memo\"");
}

TEST(OpenSqlite, FailsClearlyAndNeverCreatesOrWrites) {
  TempDir dir;
  const std::string missing = (dir.Path() / "missing.db").string();
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(missing); },
      "Could not open SQLite database \"" + missing + "\": the file does not exist");
  // Write access alone does not create a file; that takes Create.
  TzkOpenOptions writable;
  writable.ReadOnly = false;
  ExpectThrowMessage<EDatabaseError>(
      [&] { OpenConnection(missing, writable); },
      "Could not open SQLite database \"" + missing + "\": the file does not exist");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string text = (dir.Path() / "notes.txt").string();
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before it is opened.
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
    // The connection is also a temporary: it closes here, before the bytes are read for
    // comparison.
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
  // Closing the reader first lets the comparison cover anything written on close too.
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
    // Held by pointer so that it can be given up while the first place is still open.
    auto second = std::make_unique<TzkSqlPlace>();
    report("c");
    second.reset();  // given up: nothing takes its place
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    TzkSqlExecution filled;
    filled.Sql = "first";
    // The queue is now first, b, c: filling its head releases all three at once.
    first.Report(std::move(filled));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "first", "b", "c"}));
  }
  {
    // The outer place must go before the inner one, the reverse of scope order, hence the pointer.
    auto outer = std::make_unique<TzkSqlPlace>();
    TzkSqlPlace inner;
    report("d");
    TzkSqlExecution filled;
    filled.Sql = "inner";
    inner.Report(std::move(filled));  // still behind the outer place
    EXPECT_EQ(seen.size(), 4u);
    // Giving up the outer place adds no entry of its own, but frees the filled inner one and then
    // "d".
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
