// zkhost on the server engine: the same demo data on PostgreSQL and SQLite prints the same.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "platform/FileNames.h"
#include "tests/app/ZkhostRun.h"
#include "tests/pg/ClusterPassword.h"
#include "tests/pg/PgSchemaTest.h"
#include "tests/support/Zip.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;


// A schema of the test's own on the server (TPgSchemaTest); FUri is the test's database text.
class ZkhostPostgresTest : public TPgSchemaTest {
 protected:
  ZkhostPostgresTest() : TPgSchemaTest("zkapp") {}
  void SetUp() override {
    TPgSchemaTest::SetUp();
    FUri = Uri();
  }

  std::string FUri;
};

// The first line where the traces `sqlite` and `server` differ, with both versions, or "" when
// they are equal.
std::string FirstDifference(const std::string& sqlite, const std::string& server) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < sqlite.size() && i < server.size(); ++i) {
    if (sqlite[i] != server[i]) {
      auto lineOf = [start](const std::string& text) {
        return text.substr(start, text.find('\n', start) - start);
      };
      return "line " + std::to_string(line) + ":\n  sqlite:   " + lineOf(sqlite) +
             "\n  postgres: " + lineOf(server);
    }
    if (sqlite[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  if (sqlite.size() != server.size()) {
    return "one trace is longer, from line " + std::to_string(line);
  }
  return {};
}

// The same demo data on both engines prints the same report: the trace of every model and
// direction, and of a synthetic run of one company with zero balances listed, is byte for
// byte the one printed from SQLite.
TEST_F(ZkhostPostgresTest, TheSameDataPrintsTheSameTraceOnBothEngines) {
  const std::string sqlite = TempDir("pg-same") + "/demo.sqlite";
  for (const std::string& db : {FUri, sqlite}) {
    const TRun made = RunZkhost({"demo-db", db, "--bills", "1500", "--seed", "7", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  TRun again = RunZkhost({"demo-db", FUri, "--bills", "10", "--quiet"});
  EXPECT_EQ(again.Status, 2);
  EXPECT_THAT(again.Err, HasSubstr("already has the report's tables; give --force to replace"));

  struct Case {
    std::string Name;
    std::vector<std::string> Params;
    // The period total of the model, which shows that something was printed.
    const char* Total;
  };
  std::vector<Case> cases;
  for (const char* direction : {"Sai", "Ent"}) {
    for (const char* model : {"1", "2", "3"}) {
      cases.push_back({std::string(direction) + " model " + model,
                       {std::string("pTipo=") + direction, std::string("pModelo=") + model},
                       model[0] == '1' ? "\"section\":18" : "\"section\":19"});
    }
  }
  cases.push_back({"Sai synthetic, one company, zero balances listed",
                   {"pTipo=Sai", "pModelo=2", "pCodigoEmpresa=1", "pListarSaldoZero=1"},
                   "\"section\":19"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto print = [&](const std::string& db) {
      std::vector<std::string> args = {"print",    "--db",    db,      "--format", "trace",
                                       "--locale", "pt_BR",   "--quiet", "-p",
                                       "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"};
      for (const std::string& p : c.Params) args.insert(args.end(), {"-p", p});
      return RunZkhost(args);
    };
    const TRun server = print(FUri);
    const TRun file = print(sqlite);
    ASSERT_EQ(server.Status, 0) << server.Err;
    ASSERT_EQ(file.Status, 0) << file.Err;
    EXPECT_THAT(server.Out, HasSubstr(c.Total));
    EXPECT_EQ(FirstDifference(file.Out, server.Out), "");
  }
}

// The largest NUMERIC(14,2) in every amount: the analytical and the super-synthetic models
// print; the synthetic model's bill total, a sum cast to numeric(14,2) that the server refuses
// to round into it, fails naming that sum and its largest value.
TEST_F(ZkhostPostgresTest, TheLargestAmountsPrintOrNameTheSumBeyondItsType) {
  const TRun made = RunZkhost({"demo-db", FUri, "--bills", "300", "--quiet"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  for (const char* direction : {"Sai", "Ent"}) {
    const std::string t = FSchema + ".DUPLICATA" + direction;
    FAdmin->ExecuteScript("update " + t + "PARCELA set VALORPARCELA = 999999999999.99; update " +
                          t + "PGTO set VALORPAGO = 999999999999.99, VALORDESCONTO = 999999999999.99");
  }
  for (const char* model : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("model ") + model);
    const TRun run = RunZkhost({"print", "--db", FUri, "--quiet", "-p", "pDataInicial=01/01/2025",
                                "-p", "pDataFinal=30/06/2025", "-p",
                                std::string("pModelo=") + model});
    if (model[0] == '2') {
      EXPECT_EQ(run.Status, 1);
      EXPECT_THAT(run.Err, HasSubstr("numeric field overflow"));
      EXPECT_THAT(run.Err, HasSubstr("(a value beyond its type in: VALORDUPLICATA = "
                                     "cast(sum(P.VALORPARCELA) as numeric(14,2)) (at most "
                                     "999999999999.99))"));
    } else {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_THAT(run.Out, HasSubstr("999.999.999.999,99"));
    }
  }
}

// Spreadsheets from the server hold the rows they hold from the file, and a password given in
// the database text reaches neither the workbook's description of the run nor its command.
TEST_F(ZkhostPostgresTest, SpreadsheetsFromTheServerMatchAndKeepNoPassword) {
  const std::string dir = TempDir("pg-sheets");
  const std::string sqlite = dir + "/demo.sqlite";
  for (const std::string& db : {FUri, sqlite}) {
    const TRun made = RunZkhost({"demo-db", db, "--bills", "200", "--seed", "9", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  std::string secret;
  const std::string withPassword = WithClusterPassword(FUri, "hunter2sheets", secret);
  const auto print = [&](const std::string& db, const std::string& format,
                         const std::string& out) {
    return RunZkhost({"print", "--db", db, "--quiet", "-p", "pDataInicial=01/01/2025", "-p",
                      "pDataFinal=30/06/2025", "-p", "pModelo=2", "--format", format, "-o", out});
  };
  for (const std::string format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    const std::string server = dir + "/server." + format, file = dir + "/file." + format;
    const TRun a = print(withPassword, format, server);
    const TRun b = print(sqlite, format, file);
    ASSERT_EQ(a.Status, 0) << a.Err;
    ASSERT_EQ(b.Status, 0) << b.Err;
    if (format == "csv") {
      EXPECT_EQ(ReadFile(server), ReadFile(file));
      continue;
    }
    // Every text of the workbook, its parts unzipped.
    std::string texts;
    for (const auto& [name, bytes] : UnzippedFiles(PathFromUtf8(server)))
      texts += bytes;
    EXPECT_THAT(texts, HasSubstr("Banco de dados lido"));
    EXPECT_THAT(texts, HasSubstr("password=********"));
    EXPECT_THAT(texts, ::testing::Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace zk::test
