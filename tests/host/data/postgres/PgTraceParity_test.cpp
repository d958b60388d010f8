// The same demo database on both engines prints the same report: zkhost's trace of every model
// and direction is byte for byte the one it prints from SQLite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "platform/Exception.h"
#include "tests/app/ZkhostRun.h"

namespace zk {
namespace {

// The first line where `a` and `b` differ, with both versions, or "" when they are equal.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      // On a last line with no newline, `find` gives npos and the oversized count makes `substr`
      // stop at the end of the text.
      auto lineOf = [start](const std::string& text) {
        return text.substr(start, text.find('\n', start) - start);
      };
      return "line " + std::to_string(line) + ":\n  sqlite:   " + lineOf(a) +
             "\n  postgres: " + lineOf(b);
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  if (a.size() != b.size()) return "one trace is longer, from line " + std::to_string(line);
  return {};
}

class PgTraceParity : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("ZK_PG_URI");
    if (uri == nullptr || *uri == '\0') {
      // Skipping returns from SetUp before FAdmin is set. TearDown still runs, hence its null
      // check.
      GTEST_SKIP() << "needs a PostgreSQL server: run `tests/pg/with-postgres.sh ctest --preset "
                      "default`, or set ZK_PG_URI to a postgresql:// URI";
    }
    // The process id keeps test processes that share a server out of each other's schema.
    FSchema = "zk_parity_" + std::to_string(getpid());
    TzkOpenOptions writable;
    writable.ReadOnly = false;
    FAdmin = OpenConnection(uri, writable);
    FAdmin->ExecuteScript("create schema " + FSchema);
    std::string base = uri;
    // The search path travels in the connection string because zkhost opens its own connection.
    // Keyword strings take a quoted option. A URI takes a query parameter, with "=" escaped as %3D
    // and "?" or "&" depending on whether it already has a query.
    FPostgres = base + (base.find("://") == std::string::npos
                            ? " options='-csearch_path=" + FSchema + "'"
                            : std::string(base.find('?') == std::string::npos ? "?" : "&") +
                                  "options=-csearch_path%3D" + FSchema);
    FSqlite = test::TempDir("pg_parity") + "/demo.sqlite";
  }

  void TearDown() override {
    // The schema holds the demo tables by then, and PostgreSQL drops a non-empty schema only with
    // cascade.
    if (FAdmin) FAdmin->ExecuteScript("drop schema " + FSchema + " cascade");
  }

  std::string FSchema, FPostgres, FSqlite;
  std::unique_ptr<TzkConnection> FAdmin;
};

TEST_F(PgTraceParity, EveryModelAndDirectionPrintsTheSameTraceAsFromSqlite) {
  for (const std::string& db : {FSqlite, FPostgres}) {
    // Bill count and seed must be equal for both databases, or the traces would differ for reasons
    // other than the engine.
    test::TRun demo = test::RunZkhost({"demo-db", db, "--bills", "1500", "--seed", "7", "--quiet"});
    ASSERT_EQ(demo.Status, 0) << demo.Err;
  }
  struct Case {
    std::string Name;
    std::vector<std::string> Params;
  };
  std::vector<Case> cases;
  for (const char* tipo : {"Sai", "Ent"}) {
    for (const char* modelo : {"1", "2", "3"}) {
      cases.push_back({std::string(tipo) + " model " + modelo,
                       {"pTipo=" + std::string(tipo), "pModelo=" + std::string(modelo)}});
    }
  }
  cases.push_back({"Sai synthetic, one company, zero balances listed",
                   {"pTipo=Sai", "pModelo=2", "pCodigoEmpresa=1", "pListarSaldoZero=1"}});

  const std::string dir = test::TempDir("pg_parity_traces");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string traces[2];
    // SQLite comes first, matching the labels FirstDifference prints.
    const std::string* dbs[2] = {&FSqlite, &FPostgres};
    for (int engine = 0; engine < 2; ++engine) {
      std::vector<std::string> args = {
          "print",    "--db",  *dbs[engine], "--format", "trace",
          "--locale", "pt_BR", "--quiet",    "-o",       dir + "/trace" + std::to_string(engine)};
      for (const std::string& p : c.Params)
        args.insert(args.end(), {"-p", p});
      args.insert(args.end(), {"-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"});
      test::TRun run = test::RunZkhost(args);
      ASSERT_EQ(run.Status, 0) << run.Err;
      traces[engine] = test::ReadFile(dir + "/trace" + std::to_string(engine));
    }
    // Two traces without any section would also compare equal, so this demands real content first.
    EXPECT_NE(traces[0].find("\"event\":\"section\""), std::string::npos);
    EXPECT_EQ(FirstDifference(traces[0], traces[1]), "");
  }
}

}  // namespace
}  // namespace zk
