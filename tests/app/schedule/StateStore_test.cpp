// The SQLite state: the schema made and versioned, saved reports changed by their owner alone,
// occurrences made once per schedule and time, and claims that hold for their lease only.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/common/AppError.h"
#include "app/schedule/SqliteState.h"
#include "app/schedule/StateStore.h"
#include "platform/Exception.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a database file of its own in the temp directory, named after the running test,
// so tests of this suite share no state. The cleanup runs before the test as well as after it,
// because a run that died midway would leave its reports behind and upset the counts checked here.
class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFile = fs::temp_directory_path() /
            ("zk-state-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             ".sqlite");
    Clean();
  }
  void TearDown() override { Clean(); }
  void Clean() {
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
    // so they go with it. A file that is not there is no error for fs::remove.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(FFile.string() + suffix);
  }
  std::string File() const { return FFile.string(); }

  // Saves a shared report of ana's with a daily schedule on it and returns the schedule's id, not
  // the report's. The report name is fixed, so call it once per state: a second report of the same
  // name and owner is refused.
  int64_t SaveWithSchedule(TStateStore& state, int64_t nextDue) {
    TSavedReport r{0, "Receivables", "ana", true, {{"pDataInicial", "hoje-30"}}, "pdf"};
    const int64_t id = state.SaveReport(r);
    TSchedule s;
    s.ReportId = id;
    s.Rule = ParseScheduleRule("daily 07:30");
    s.Format = "pdf";
    s.Destinations = {{"folder", "/tmp"}};
    s.NextDue = nextDue;
    return state.AddSchedule(s, "ana");
  }

  fs::path FFile;
};

TEST_F(StateStoreTest, SchemaIsVersionedAndKeptAcrossOpens) {
  {
    // The inner scope closes this store first, so what the next one lists has come from the file.
    auto state = OpenStateStore(File());
    SaveWithSchedule(*state, 1000);
  }
  auto again = OpenStateStore(File());
  ASSERT_EQ(again->ListReports("bob").size(), 1U) << "shared, so bob sees it";
  EXPECT_EQ(again->ListReports("bob")[0].Params[0].Value, "hoje-30") << "kept as written";
  EXPECT_EQ(again->ListSchedules().at(0).NextDue, 1000);

  // The version is read through SQLite itself, so the check does not lean on the store's own
  // reading of it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), SqliteStateVersion());
  sqlite3_finalize(stmt);
  // A state written by a newer program is refused, not changed.
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Lets go of the second store, so the refused open below is the only one on the file.
  again.reset();
  try {
    OpenStateStore(File());
    FAIL() << "opened a newer schema";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("newer than this program's"), std::string::npos) << e.Message();
  }
}

TEST_F(StateStoreTest, OwnersAloneChangeTheirReports) {
  auto state = OpenStateStore(File());
  // The leading 0 marks a report not stored yet; SaveReport returns the id it was given.
  const int64_t shared = state->SaveReport({0, "Shared", "ana", true, {}, "pdf"});
  const int64_t mine = state->SaveReport({0, "Mine", "bob", false, {}, "csv"});
  EXPECT_EQ(state->ListReports("ana").size(), 1U) << "bob's private report is not ana's to see";
  EXPECT_EQ(state->ListReports("bob").size(), 2U);
  EXPECT_THROW(state->RenameReport(shared, "Taken over", "bob"), EUsageError);
  EXPECT_THROW(state->DeleteReport(shared, "bob"), EUsageError);
  // The record passed in names bob as its owner and is still refused: the stored owner decides,
  // not the one in the argument.
  EXPECT_THROW(state->UpdateReport({shared, "Shared", "bob", false, {}, "csv"}, "bob"), EUsageError);
  EXPECT_THROW(state->SaveReport({0, "Mine", "bob", false, {}, "csv"}), EUsageError) << "name taken";
  EXPECT_NO_THROW(state->SaveReport({0, "Mine", "ana", false, {}, "csv"})) << "another owner's name";
  state->RenameReport(shared, "Shared, renamed", "ana");
  EXPECT_EQ(state->FindReport(shared)->Name, "Shared, renamed");
  TSchedule s;
  s.ReportId = mine;
  s.Destinations = {{"folder", "/tmp"}};
  EXPECT_THROW(state->AddSchedule(s, "ana"), EUsageError) << "not ana's report";
  state->AddSchedule(s, "bob");
  state->DeleteReport(mine, "bob");
  EXPECT_TRUE(state->ListSchedules().empty()) << "its schedules go with it";
}

TEST_F(StateStoreTest, AnOccurrenceIsMadeOnceAndClaimedByOneHolderAtATime) {
  auto a = OpenStateStore(File());
  auto b = OpenStateStore(File());  // a second server on the same state
  const int64_t schedule = SaveWithSchedule(*a, 1000);
  TOccurrence make;
  make.ScheduleId = schedule;
  make.DueAt = 1000;
  // The call moves the due time from 1000 to 2000 and makes the occurrence. The same call through
  // b still expects 1000, so it returns false and adds nothing.
  EXPECT_TRUE(a->AdvanceSchedule(schedule, 1000, 2000, make));
  EXPECT_FALSE(b->AdvanceSchedule(schedule, 1000, 2000, make)) << "advanced already";
  EXPECT_EQ(a->RecentOccurrences(schedule, 10).size(), 1U);

  EXPECT_FALSE(a->ClaimNext(999, "a", 60)) << "not due yet";
  // Times are plain numbers passed in, so no test has to sleep. A claim at 1000 for 60 holds
  // through 1059 and can be taken over at 1060.
  auto claimed = a->ClaimNext(1000, "a", 60);
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(b->ClaimNext(1059, "b", 60)) << "held by a for its lease";
  auto taken = b->ClaimNext(1060, "b", 60);
  ASSERT_TRUE(taken) << "a's lease ran out: a died holding it";
  EXPECT_EQ(taken->Id, claimed->Id);

  b->SetDelivery(taken->Id, {0, TDeliveryState::Sending, "sending"});
  // Same occurrence and same position 0, so this replaces the "sending" entry instead of adding a
  // second one.
  b->SetDelivery(taken->Id, {0, TDeliveryState::Sent, "delivered"});
  ASSERT_EQ(b->Deliveries(taken->Id).size(), 1U);
  EXPECT_EQ(b->Deliveries(taken->Id)[0].State, TDeliveryState::Sent);
  taken->State = TOccurrenceState::Done;
  b->FinishAttempt(*taken);
  // 5000 is far beyond b's lease, which ended at 1120, so it is the Done state that keeps the
  // occurrence from being claimed.
  EXPECT_FALSE(a->ClaimNext(5000, "a", 60)) << "done";
  EXPECT_EQ(a->AddManualOccurrence(schedule, 3000) != 0, true);
  EXPECT_EQ(a->AddManualOccurrence(schedule, 3000), 0) << "two presses in one second are one";
}

}  // namespace
}  // namespace zk::test
