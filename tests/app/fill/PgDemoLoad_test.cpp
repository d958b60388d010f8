// zkhost demo-db on PostgreSQL: the bulk load makes the schema's keys and the rows the inserts
// make on SQLite, and a load that fails leaves the database as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/data/Connection.h"
#include "platform/dataset/ClientDataSet.h"
#include "tests/app/ZkhostRun.h"
#include "tests/pg/PgSchemaTest.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;

// A schema of the test's own (TPgSchemaTest), and what the checks read of it.
class PgDemoLoadTest : public TPgSchemaTest {
 protected:
  PgDemoLoadTest() : TPgSchemaTest("zkload") {}

  int64_t Count(const std::string& sql) {
    TClientDataSet rows;
    FAdmin->Prepare(sql)->ExecuteInto({}, rows);
    return rows.Fields(0).AsLargeInt();
  }
  int64_t Bills() {
    return Count("select (select count(*) from " + FSchema + ".DUPLICATASai) + (select count(*) from " +
                 FSchema + ".DUPLICATAEnt)");
  }
  int64_t Tables() {
    return Count("select count(*) from pg_tables where schemaname = '" + FSchema + "'");
  }

};

// Enough bills that every table's rows fill several of the load's buffers, in turn.
TEST_F(PgDemoLoadTest, BulkLoadGivesTheRowsAndKeysOfTheInserts) {
  const std::string sqlite = TempDir("pg-bulk") + "/demo.sqlite";
  for (const std::string& db : {Uri(), sqlite}) {
    const TRun made = RunZkhost({"demo-db", db, "--bills", "20000", "--seed", "9", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  // The schema's ten primary keys and two indexes, made after the rows.
  EXPECT_EQ(Count("select count(*) from information_schema.table_constraints where "
                  "constraint_type = 'PRIMARY KEY' and table_schema = '" + FSchema + "'"),
            10);
  EXPECT_EQ(Count("select count(*) from pg_indexes where schemaname = '" + FSchema + "'"), 12);
  // Statistics gathered in the load: the planner knows the tables' sizes.
  EXPECT_GT(Count("select coalesce(sum(reltuples), 0)::bigint from pg_class c join pg_namespace "
                  "n on n.oid = c.relnamespace where n.nspname = '" + FSchema +
                  "' and c.relname = 'duplicatasaiparcela'"),
            0);
  for (const char* direction : {"Sai", "Ent"}) {
    SCOPED_TRACE(direction);
    const auto print = [&](const std::string& db) {
      return RunZkhost({"print", "--db", db, "--quiet", "-p", "pDataInicial=01/10/2024", "-p",
                        "pDataFinal=31/12/2025", "-p", std::string("pTipo=") + direction, "-p",
                        "pModelo=1", "--format", "trace"});
    };
    const TRun server = print(Uri());
    const TRun file = print(sqlite);
    ASSERT_EQ(server.Status, 0) << server.Err;
    ASSERT_EQ(file.Status, 0) << file.Err;
    EXPECT_GT(server.Out.size(), 1000000u);
    EXPECT_TRUE(server.Out == file.Out) << "the reports of the two engines differ";
  }
}

// A load that fails, mid-rows or after them, leaves the demo that was there, whole.
TEST_F(PgDemoLoadTest, FailedLoadLeavesTheDatabaseAsItWas) {
  const TRun first = RunZkhost({"demo-db", Uri(), "--bills", "300", "--quiet"});
  ASSERT_EQ(first.Status, 0) << first.Err;
  ASSERT_EQ(Bills(), 300);

  {
    SCOPED_TRACE("the server goes away while the rows are written");
    const std::string application = "zkload_" + std::to_string(getpid());
    std::atomic<bool> done{false};
    TRun load;
    std::thread loader([&] {
      load = RunZkhost({"demo-db", Uri({}, "&application_name=" + application), "--bills",
                        "1000000", "--force", "--quiet"});
      done.store(true);
    });
    // The session ends as it would if the server stopped: the client sees its connection
    // closed in the middle of a COPY.
    int64_t ended = 0;
    for (int tries = 0; tries < 3000 && ended == 0 && !done.load(); ++tries) {
      ended = Count("select count(pg_terminate_backend(pid)) from pg_stat_activity where "
                    "application_name = '" + application + "' and query like 'COPY %'");
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loader.join();
    ASSERT_EQ(ended, 1) << "the load was not seen writing rows";
    EXPECT_EQ(load.Status, 1);
    EXPECT_THAT(load.Err, HasSubstr("the demo database was not made; "));
    EXPECT_THAT(load.Err, HasSubstr("is left as it was: "));
    EXPECT_THAT(load.Err, HasSubstr("COPY DUPLICATA"));
    EXPECT_THAT(load.Err, HasSubstr("connection"));
    EXPECT_EQ(Bills(), 300);
  }
  {
    SCOPED_TRACE("the server runs out of room building the keys");
    // Sorts of 1 MB spill to temporary files, which may not exceed 1 kB: building the first
    // large key fails as a full disk would.
    const TRun load = RunZkhost({"demo-db", Uri(" -cmaintenance_work_mem=1MB -ctemp_file_limit=1"),
                                 "--bills", "50000", "--force", "--quiet"});
    EXPECT_EQ(load.Status, 1);
    EXPECT_THAT(load.Err, HasSubstr("the demo database was not made; "));
    EXPECT_THAT(load.Err, HasSubstr("temp_file_limit"));
    EXPECT_EQ(Bills(), 300);
  }
  EXPECT_EQ(Tables(), 10);
  // And none at all where there was none.
  FAdmin->ExecuteScript("drop schema " + FSchema + " cascade; create schema " + FSchema);
  const TRun load = RunZkhost({"demo-db", Uri(" -cmaintenance_work_mem=1MB -ctemp_file_limit=1"),
                               "--bills", "50000", "--quiet"});
  EXPECT_EQ(load.Status, 1);
  EXPECT_EQ(Tables(), 0);
}

// One of the report's tables is enough for the database to count as having them.
TEST_F(PgDemoLoadTest, AnyOfTheTablesPresentIsNotReplacedUnlessForced) {
  FAdmin->ExecuteScript("create table " + FSchema + ".DUPLICATAEntPGTO (kept integer); insert into " +
                        FSchema + ".DUPLICATAEntPGTO values (7)");
  const TRun refused = RunZkhost({"demo-db", Uri(), "--bills", "10", "--quiet"});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_THAT(refused.Err, HasSubstr("already has the report's tables; give --force to replace"));
  EXPECT_EQ(Count("select kept from " + FSchema + ".DUPLICATAEntPGTO"), 7);
  EXPECT_EQ(Tables(), 1);

  const TRun forced = RunZkhost({"demo-db", Uri(), "--bills", "10", "--force", "--quiet"});
  ASSERT_EQ(forced.Status, 0) << forced.Err;
  EXPECT_EQ(Bills(), 10);
  EXPECT_EQ(Tables(), 10);
}

}  // namespace
}  // namespace zk::test
