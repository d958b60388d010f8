// The bills filled while the module starts: the same rows as filling them at once, the log in
// the run's order, the run connection's own error, and a fill no run waits for stopped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fill/BillsFill.h"
#include "app/fill/BillsQuery.h"
#include "app/form/DefinitionLoader.h"
#include "app/fill/DemoDatabase.h"
#include "app/common/SqlLog.h"
#include "host/data/Connection.h"
#include "host/data/zkSQL.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/Parallel.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

// The order by fixes the row order, so the dumps of two separate fills can be compared as plain
// text. The statement holds no double quote, which Logged relies on to read it back whole.
const std::string kBills =
    "select D.CODIGOEMPRESA, D.CHAVEDUPLICATASai CHAVEDUPLICATA, D.NUMERODUPLICATASai, "
    "D.DATALCTOFIS from DUPLICATASai D order by D.CODIGOEMPRESA, D.CHAVEDUPLICATASai";
// One statement serves twice: as the read that opens the transaction's snapshot, and as the one
// executed while a fill is pending.
const std::string kOther = "select count(*) as N from PESSOA";

class BillsFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHelpers.emplace(4);  // the fill runs ahead whatever the machine
    // The process id keeps test processes running side by side apart. Tests of one process share
    // the name, so leftovers are removed before the directory is made.
    FDir = fs::temp_directory_path() / ("zkbills_" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FDatabase = (FDir / "demo.sqlite").string();
    TDemoOptions options;
    options.Database = FDatabase;
    options.Bills = 400;
    options.Schema = fs::path(ZK_SOURCE_DIR) / "reports" / "schema.sql";
    CreateDemoDatabase(options);
    FDefinition = LoadDefinitionFile(fs::path(ZK_SOURCE_DIR) / "reports" /
                                     "conferencia_duplicatas.json");
    FConnection = OpenConnection(FDatabase);
    // The fixture keeps ownership. The default is a plain pointer, so TearDown has to clear it
    // before FConnection is destroyed.
    SetDefaultConnection(FConnection.get());
  }
  void TearDown() override {
    FHelpers.reset();
    SetDefaultConnection(nullptr);
    FConnection.reset();
    fs::remove_all(FDir);
  }

  std::unique_ptr<TzkrwReport> NewReport() {
    return std::make_unique<TzkrwReport>(FDefinition.Definition);
  }
  // The run's read-only transaction, as it stands when the bills are filled: it has read.
  void BeginRun() {
    // In SQLite a transaction's snapshot starts at its first read, not at its begin, hence the
    // select whose rows are thrown away. Run on the connection directly, it is not expected in the
    // log: the tests find kOther there once, from ExecutarSQL.
    FConnection->BeginReadOnlyTransaction();
    FConnection->Prepare(kOther)->ExecuteInto({}, *std::make_unique<TzkClientDataSet>());
  }
  // Every value is followed by '|' and every row by a line break, so a row of 1 and 7 gives
  // "1|7|". The cursor is moved to the first row beforehand and ends past the last; a dataset
  // without rows gives an empty text.
  static std::string Dump(TClientDataSet& data) {
    std::string text;
    for (data.First(); !data.Eof(); data.Next()) {
      for (int i = 0; i < data.FieldCount(); ++i) text += data.Fields(i).AsString() + "|";
      text += "\n";
    }
    return text;
  }
  // The statements of a log, in its order.
  std::vector<std::string> Logged(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> sql;
    for (std::string line; std::getline(in, line);) {
      // The marker is 8 characters long, so start is the first character of the statement. The cut
      // ends at the next double quote and undoes no escapes.
      const size_t start = line.find("\"sql\": \"") + 8;
      sql.push_back(line.substr(start, line.find('"', start) - start));
    }
    return sql;
  }

  std::optional<THelperThreadsScope> FHelpers;
  fs::path FDir;
  std::string FDatabase;
  TLoadedDefinition FDefinition;
  std::unique_ptr<TzkConnection> FConnection;
};

TEST_F(BillsFillTest, FillsWhatFillingAtOnceGivesAndLogsItFirst) {
  auto atOnce = NewReport();
  FillBills(*atOnce, *FConnection, kBills);
  const std::string expected = Dump(atOnce->MainDataSet());
  // Without this, two fills that both gave nothing would compare as equal.
  ASSERT_FALSE(expected.empty());

  auto report = NewReport();
  const fs::path log = FDir / "run.sql.jsonl";
  {
    // Opened after the reference fill, so that fill's kBills is not in the log the test checks.
    TSqlLog sqlLog(log);
    BeginRun();
    TBillsFill fill(*report, *FConnection, kBills);
    EXPECT_TRUE(fill.Pending());
    ExecutarSQL(kOther, true, false, -1, "", nullptr, true);  // the module's, meanwhile
    // Asking for the dataset is what completes the pending fill, so Pending turns false from here
    // on.
    EXPECT_EQ(Dump(report->MainDataSet()), expected);
    EXPECT_FALSE(fill.Pending());
    // A repeat that logged the statement again would show as a second kBills in the check after
    // the block.
    fill.Complete();  // once is enough
    FConnection->Commit();
    sqlLog.Close();
  }
  EXPECT_THAT(Logged(log), ::testing::ElementsAre(kBills, kOther));

  // Outside a transaction whose snapshot a second connection can share: filled at once.
  auto plain = NewReport();
  TBillsFill fill(*plain, *FConnection, kBills);
  EXPECT_FALSE(fill.Pending());
  EXPECT_EQ(Dump(plain->MainDataSet()), expected);
}

// The expected message comes from running the bad statement at once on the run's connection. The
// pending fill must then raise the same text, and only when its rows are asked for.
TEST_F(BillsFillTest, AFailedFillRaisesTheRunConnectionsOwnError) {
  const std::string bad = "select NOSUCHCOLUMN from DUPLICATASai";
  std::string own;
  try {
    FillBills(*NewReport(), *FConnection, bad);
  } catch (const EDatabaseError& e) {
    own = e.Message();
  }
  // The text stays empty if no error was raised, and there would be nothing to compare with.
  ASSERT_FALSE(own.empty());

  auto report = NewReport();
  const fs::path log = FDir / "failed.sql.jsonl";
  {
    TSqlLog sqlLog(log);
    BeginRun();
    TBillsFill fill(*report, *FConnection, bad);
    ASSERT_TRUE(fill.Pending());
    ExecutarSQL(kOther, true, false, -1, "", nullptr, true);
    try {
      // The call is made for its exception; the failure after it is reached only when it returns
      // normally.
      report->MainDataSet();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), own);
    }
    FConnection->Rollback();
    sqlLog.Close();
  }
  EXPECT_THAT(Logged(log), ::testing::ElementsAre(kOther)) << "what ran is logged";
}

TEST_F(BillsFillTest, AFillNoRunWaitsForIsStopped) {
  auto report = NewReport();
  BeginRun();
  const auto started = std::chrono::steady_clock::now();
  {
    // The recursion has no end condition, so the count never arrives by itself. Leaving the block
    // destroys the fill, which has to stop the query.
    TBillsFill endless(*report, *FConnection,
                       "with recursive N(I) as (select 1 union all select I + 1 from N) "
                       "select count(*) from N");
    EXPECT_TRUE(endless.Pending());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(report->MainDataSet().Active()) << "the report no longer waits for it";
  FConnection->Rollback();
}

}  // namespace
}  // namespace zk
