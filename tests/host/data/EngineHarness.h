#pragma once

// A harness that runs the same data-access cases on every database engine.
//
//   class MyCases : public zk::testing::EngineTest {};
//   TEST_P(MyCases, Something) { Exec("insert ..."); auto ds = Query("select ..."); ... }
//   ZK_INSTANTIATE_ENGINES(MyCases);
//
// Each case gets a database of its own, built from reports/schema.sql: a fresh SQLite file in
// a temporary folder, or a fresh schema on the PostgreSQL server that ZK_PG_URI names (the
// PostgreSQL cases skip, saying so, when the variable is not set; the schema is first on the
// search path of the database text, Database()). Exec writes through a
// read-write connection; Reader() is a read-only connection, as reports get one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/os/Process.h"
#include "tests/pg/PercentEncode.h"

namespace zk::testing {

// Every engine the cases are instantiated for.
inline std::vector<std::string> Engines() {
  return {"sqlite", "postgres"};
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string SchemaScript() {
  return ReadFileBytes(std::filesystem::path(ZK_SOURCE_DIR) / "reports" / "schema.sql");
}

// Runs `action` and checks that it raises exactly an E (or a descendant) whose message is
// `message`.
template <class E, class F>
void ExpectThrowMessage(F&& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    FPath = os::MakeTempDirectory("zkdata_");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    SetUserLocale("pt_BR");
    if (IsPostgres()) {
      const char* uri = std::getenv("ZK_PG_URI");
      if (uri == nullptr || *uri == '\0') {
        GTEST_SKIP() << "PostgreSQL cases skipped: set ZK_PG_URI to a postgresql:// URI "
                        "(tests/pg/with-postgres.sh starts a throwaway server) to run them";
      }
      static int counter = 0;
      FSchema = "zk_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
      // The schema is first on the search path of every connection opened on the database
      // text, a snapshot reader's too.
      const std::string base = uri;
      FDatabase = base.find("://") == std::string::npos
                      ? base + " options='-csearch_path=" + FSchema + "'"
                      : base + (base.find('?') == std::string::npos ? "?" : "&") +
                            "options=" + zk::test::PercentEncode("-csearch_path=" + FSchema);
      TzkOpenOptions options;
      options.ReadOnly = false;
      FWriter = OpenConnection(FDatabase, options);
      FWriter->ExecuteScript("CREATE SCHEMA " + FSchema);
    } else {
      FDir = std::make_unique<TempDir>();
      FDatabase = (FDir->Path() / "test.db").string();
      TzkOpenOptions options;
      options.ReadOnly = false;
      options.Create = true;
      FWriter = OpenConnection(FDatabase, options);
    }
    FWriter->ExecuteScript(SchemaScript());
  }

  void TearDown() override {
    SetDefaultConnection(nullptr);
    SetSqlObserver({});
    FReader.reset();
    if (FWriter && IsPostgres()) {
      try {
        FWriter->ExecuteScript("DROP SCHEMA " + FSchema + " CASCADE");
      } catch (const Exception& e) {
        ADD_FAILURE() << "could not drop the test schema: " << e.Message();
      }
    }
    FWriter.reset();
    FDir.reset();
  }

  bool IsPostgres() const { return GetParam() == "postgres"; }
  bool IsSqlite() const { return GetParam() == "sqlite"; }
  // The SQLite file (or the PostgreSQL URI).
  const std::string& Database() const { return FDatabase; }

  // Runs a script of statements through the read-write connection.
  void Exec(const std::string& script) { FWriter->ExecuteScript(script); }
  TzkConnection& Writer() { return *FWriter; }

  // A read-only connection, opened on first use.
  TzkConnection& Reader() {
    if (!FReader) FReader = OpenConnection(FDatabase);
    return *FReader;
  }

  // ExecutarSQL as the model queries call it, on the reader.
  std::unique_ptr<TzkClientDataSet> Query(const std::string& sql) {
    return CheckedCast<TzkClientDataSet>(ExecutarSQL(sql, true, false, -1, "", &Reader(), true));
  }
  // ExecutarSQL as the fiscal document lookup calls it, on the reader.
  std::unique_ptr<TzkClientDataSet> Query(const std::string& sql, const Variant& params) {
    return CheckedCast<TzkClientDataSet>(
        ExecutarSQL(sql, params, true, true, -1, "", &Reader(), true));
  }

  // Every row of a select as text, one line a row, for before-and-after comparisons.
  std::string Dump(const std::string& sql) {
    std::unique_ptr<TzkClientDataSet> data = Query(sql);
    std::string text;
    for (data->First(); !data->Eof(); data->Next()) {
      for (int i = 0; i < data->FieldCount(); ++i) {
        text += data->Fields(i).IsNull() ? "<null>" : data->Fields(i).AsString();
        text += '|';
      }
      text += '\n';
    }
    return text;
  }

  // The values of one column, row by row, as text ("<null>" for SQL NULL).
  static std::vector<std::string> Column(TClientDataSet& data, const std::string& name) {
    std::vector<std::string> values;
    for (data.First(); !data.Eof(); data.Next()) {
      TField& field = data.FieldByName(name);
      values.push_back(field.IsNull() ? "<null>" : field.AsString());
    }
    return values;
  }

 private:
  std::string FDatabase;
  std::string FSchema;
  std::unique_ptr<TempDir> FDir;
  std::unique_ptr<TzkConnection> FWriter;
  std::unique_ptr<TzkConnection> FReader;
};

// A connection that forwards to another and counts what it is asked for.
class CountingConnection : public TzkConnection {
 public:
  explicit CountingConnection(TzkConnection& inner) : FInner(inner) {}
  std::string EngineName() const override { return FInner.EngineName(); }
  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override {
    ++Prepares;
    return FInner.Prepare(sql);
  }
  void ExecuteScript(const std::string& script) override { FInner.ExecuteScript(script); }
  void BeginReadOnlyTransaction() override { FInner.BeginReadOnlyTransaction(); }
  void BeginTransaction() override { FInner.BeginTransaction(); }
  void Commit() override { FInner.Commit(); }
  void Rollback() override { FInner.Rollback(); }

  int Prepares = 0;

 private:
  TzkConnection& FInner;
};

}  // namespace zk::testing

#define ZK_INSTANTIATE_ENGINES(Suite)                                \
  INSTANTIATE_TEST_SUITE_P(                                          \
      Engines, Suite, ::testing::ValuesIn(::zk::testing::Engines()), \
      [](const ::testing::TestParamInfo<std::string>& info) { return info.param; })
