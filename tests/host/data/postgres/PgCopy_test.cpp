// The PostgreSQL bulk load (COPY) against a real server (tests/pg/with-postgres.sh starts one).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/dataset/ClientDataSet.h"
#include "tests/pg/PercentEncode.h"

namespace zk {
namespace {

using ::testing::HasSubstr;

// A writer in a transaction on a schema of the test's own, dropped at the end.
class PgCopyTest : public ::testing::Test {
 protected:
  // Opens two connections: one that creates and drops the schema, and one that works inside it.
  // The schema is created outside the writer's transaction, so a rollback in a test does not
  // remove it.
  void SetUp() override {
    const char* uri = std::getenv("ZK_PG_URI");
    if (uri == nullptr || *uri == '\0') {
      GTEST_SKIP() << "PostgreSQL tests need a server: run them with `tests/pg/with-postgres.sh "
                      "ctest --preset default`, or set ZK_PG_URI";
    }
    std::random_device random;
    // The process id and a random number keep test processes that run at the same time on one
    // server apart.
    FSchema = "zk_copy_" + std::to_string(getpid()) + "_" + std::to_string(random() % 100000);
    const std::string base = uri;
    TzkOpenOptions writable;
    writable.ReadOnly = false;
    FAdmin = OpenConnection(base, writable);
    FAdmin->ExecuteScript("create schema " + FSchema);
    // The search path makes unqualified table names resolve to the test's schema. It is appended
    // with "?" or "&" depending on whether the URI already has parameters, and encoded because it
    // contains "=" itself.
    FWriter = OpenConnection(base + (base.find('?') == std::string::npos ? "?" : "&") +
                                 "options=" + test::PercentEncode("-csearch_path=" + FSchema),
                             writable);
    FWriter->BeginTransaction();
  }
  // This also runs after a skipped SetUp, when no connection exists. The writer is closed first
  // because an open transaction would hold locks on its tables and make the drop wait.
  void TearDown() override {
    if (!FAdmin) return;
    FWriter.reset();
    FAdmin->ExecuteScript("drop schema " + FSchema + " cascade");
  }

  // Reads through the writer's connection, so rows it has not committed yet are visible.
  std::unique_ptr<TClientDataSet> Query(const std::string& sql) {
    auto rows = std::make_unique<TClientDataSet>();
    FWriter->Prepare(sql)->ExecuteInto({}, *rows);
    return rows;
  }

  std::string FSchema;
  std::unique_ptr<TzkConnection> FAdmin, FWriter;
};

TEST_F(PgCopyTest, EveryKindOfValueReadsBackAsAdded) {
  FWriter->ExecuteScript(
      "create table v (id bigint, t text, d date, n numeric(14,2), f float8, b boolean)");
  // Tab, line feed, carriage return and backslash have a meaning in COPY's text format, "\N"
  // stands for null there and "\." for the end of the data. The last text is a backslash followed
  // by a "t" and must not come back as a tab; the empty text must not come back as null.
  const std::vector<std::string> texts = {
      "tab\there", "line\nfeed", "back\\slash \\N", "cr\r", "ção à ü — €", "", "\\.", "a\\tb"};
  auto load = FWriter->OpenBulkLoad();
  ASSERT_NE(load, nullptr);
  const size_t table = load->Table("v", {"id", "t", "d", "n", "f", "b"});
  // Currency counts ten-thousandths, so -123456700 units are -12345.67, which fits the column's
  // two decimals exactly.
  for (size_t i = 0; i < texts.size(); ++i) {
    load->Add(table, {static_cast<int64_t>(i), texts[i], EncodeDate(2025, 6, 30),
                      Currency::FromUnits(-123456700), 0.1, true});
  }
  // The smallest and largest ids put these two special rows first and last when the result is
  // ordered by id, around the rows with the texts.
  load->Add(table, {std::numeric_limits<int64_t>::min(), Variant::Null(), Variant::Null(),
                    Variant::Null(), -2.5e-8, false});
  load->Add(table, {std::numeric_limits<int64_t>::max(), Variant(), Variant(), 12.34, 1e300,
                    Variant()});
  // Finish completes the copy and reports what the server refused, so it has to come before the
  // commit.
  load->Finish();
  load.reset();
  FWriter->Commit();

  auto rows = Query("select id, t, d, n, f, b from v order by id");
  ASSERT_EQ(rows->RecordCount(), static_cast<int>(texts.size()) + 2);
  rows->First();
  EXPECT_EQ(rows->Fields(0).AsLargeInt(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(rows->Fields(1).IsNull());
  EXPECT_TRUE(rows->Fields(2).IsNull());
  EXPECT_DOUBLE_EQ(rows->Fields(4).AsFloat(), -2.5e-8);
  EXPECT_FALSE(rows->Fields(5).AsBoolean());
  for (size_t i = 0; i < texts.size(); ++i) {
    rows->Next();
    SCOPED_TRACE(i);
    EXPECT_EQ(rows->Fields(1).AsString(), texts[i]);
    EXPECT_EQ(rows->Fields(2).AsDateTime().Value, EncodeDate(2025, 6, 30).Value);
    EXPECT_EQ(rows->Fields(3).AsCurrency(), Currency::FromUnits(-123456700));
    EXPECT_DOUBLE_EQ(rows->Fields(4).AsFloat(), 0.1);
    EXPECT_TRUE(rows->Fields(5).AsBoolean());
  }
  rows->Next();
  EXPECT_EQ(rows->Fields(0).AsLargeInt(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(rows->Fields(3).AsCurrency(), Currency::FromUnits(123400));
  EXPECT_DOUBLE_EQ(rows->Fields(4).AsFloat(), 1e300);
}

// Two tables' rows added in turn, each many buffers' worth: every row lands in its table, in
// the order added.
TEST_F(PgCopyTest, InterleavedTablesOfManyBuffersKeepTheirRowsInOrder) {
  FWriter->ExecuteScript("create table a (n bigint, t text); create table b (n bigint)");
  auto load = FWriter->OpenBulkLoad();
  // Table returns the number that Add uses to direct a row, which lets one load feed several
  // tables in turn.
  const size_t a = load->Table("a", {"n", "t"});
  const size_t b = load->Table("b", {"n"});
  const std::string filler(60, 'x');
  constexpr int64_t kRows = 100000;
  for (int64_t n = 1; n <= kRows; ++n) {
    load->Add(a, {n, filler});
    // Only even numbers go to b, so the two tables fill at different rates.
    if (n % 2 == 0) load->Add(b, {n});
  }
  load->Finish();
  load.reset();
  // Order of storage is order of addition: row k of the table (by its place) is n = k.
  auto rows = Query(
      "select (select count(*) from (select n, row_number() over (order by ctid) as k from a) s "
      "where s.n = s.k) as ordered, (select count(*) from b) as rows_b, (select sum(n) from b) as sum_b");
  EXPECT_EQ(rows->Fields(0).AsLargeInt(), kRows);
  EXPECT_EQ(rows->Fields(1).AsLargeInt(), kRows / 2);
  // The even numbers 2 to 100000 are twice 1 to 50000, so they add up to 50000 * 50001 =
  // 2500050000.
  EXPECT_EQ(rows->Fields(2).AsLargeInt(), (kRows / 2) * (kRows / 2 + 1));
  FWriter->Commit();
}

TEST_F(PgCopyTest, RefusedRowsFailTheLoadAndTheTransactionRollsBack) {
  FWriter->ExecuteScript("create table r (n integer not null)");
  {
    auto load = FWriter->OpenBulkLoad();
    const size_t r = load->Table("r", {"n"});
    try {
      // A wrong count of values is refused by Add itself. The load remains usable, as the rows
      // added further down show.
      load->Add(r, {1, 2});
      ADD_FAILURE() << "two values for one column were taken";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.Message(), HasSubstr("2 value(s) given for 1 column(s)"));
    }
    try {
      // The length is given explicitly, since a string built from the bare literal would end at
      // the NUL.
      load->Add(r, {std::string("a\0b", 3)});
      ADD_FAILURE() << "a NUL character was taken";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.Message(), HasSubstr("NUL character"));
    }
    load->Add(r, {1});
    // Add takes this row and the null after it; the server judges them, and its refusal is
    // expected from Finish. The text comes first, so the message speaks of integer syntax and not
    // of the null.
    load->Add(r, {"not a number"});
    load->Add(r, {Variant::Null()});
    try {
      load->Finish();
      ADD_FAILURE() << "rows the server refuses were taken";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.Message(), HasSubstr("COPY r (n) FROM STDIN"));
      EXPECT_THAT(e.Message(), HasSubstr("invalid input syntax for type integer"));
    }
    // Every later call fails too.
    EXPECT_THROW(load->Finish(), EDatabaseError);
  }
  // PostgreSQL also undoes table creation on rollback, so the schema must hold no table
  // afterwards.
  FWriter->Rollback();
  EXPECT_EQ(Query("select count(*) from pg_tables where schemaname = '" + FSchema + "'")
                ->Fields(0)
                .AsLargeInt(),
            0);

  // A load ended without Finish drops what it held; the connection serves on.
  FWriter->BeginTransaction();
  FWriter->ExecuteScript("create table s (n integer)");
  {
    auto load = FWriter->OpenBulkLoad();
    const size_t s = load->Table("s", {"n"});
    // The block ends the load before Rollback, because the connection cannot run other statements
    // while a COPY is open. The many rows make it likely that data is already under way when the
    // load is dropped.
    for (int n = 0; n < 300000; ++n) load->Add(s, {n});
  }
  FWriter->Rollback();
  EXPECT_EQ(Query("select 41 + 1")->Fields(0).AsLargeInt(), 42);
}

}  // namespace
}  // namespace zk
