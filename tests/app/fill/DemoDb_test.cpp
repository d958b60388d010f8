// The demo database seen from the command line: deterministic, both directions, consistent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/data/Connection.h"
#include "platform/dataset/ClientDataSet.h"
#include "tests/app/ZkhostRun.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The single integer a query of the demo database answers.
int64_t Count(TzkConnection& connection, const std::string& sql) {
  // Takes the first field of the first row, so the query should be an aggregate, which gives a row
  // even over an empty table.
  TClientDataSet result;
  connection.Prepare(sql)->ExecuteInto({}, result);
  return result.Fields(0).AsLargeInt();
}

// Files are compared byte for byte, so nothing that varies between runs, such as the time or the
// file's own name, may get into them. The third file guards the other side: a generator that
// ignored its seed would still make the first two equal.
TEST(DemoDbTest, OneSeedGivesOneDatabase) {
  const std::string dir = TempDir("demo-seed");
  const std::string a = dir + "/a.sqlite", b = dir + "/b.sqlite", c = dir + "/c.sqlite";
  for (const auto& [file, seed] : {std::pair{a, "7"}, std::pair{b, "7"}, std::pair{c, "8"}}) {
    const TRun run = RunZkhost({"demo-db", file, "--bills", "300", "--seed", seed, "--quiet"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("300 bills (150 Sai, 150 Ent)"));
  }
  EXPECT_EQ(ReadFile(a), ReadFile(b)) << "the same seed gave different files";
  EXPECT_NE(ReadFile(a), ReadFile(c)) << "another seed gave the same file";
}

TEST(DemoDbTest, HoldsWhatTheReportNeedsToShow) {
  const std::string file = TempDir("demo-content") + "/demo.sqlite";
  // No seed is given, so the checks below hold for the default one. Most of them ask only that a
  // kind of row exists, not how many there are.
  const TRun run = RunZkhost({"demo-db", file, "--bills", "400", "--quiet"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  auto db = OpenConnection(file);
  EXPECT_EQ(Count(*db, "select count(*) from EMPRESA"), 2);
  EXPECT_EQ(Count(*db, "select count(*) from ESTAB"), 4);
  // These letters take more than one byte in UTF-8, so the demo has names whose byte count differs
  // from their character count.
  EXPECT_GT(Count(*db,
                  "select count(*) from PESSOA where NOMEPESSOA like '%ã%' or "
                  "NOMEPESSOA like '%ç%'"),
            0);
  // Table and column names are built from the direction: "Sai" gives DUPLICATASaiPARCELA and
  // CHAVEDUPLICATASai. SQL ignores the case of such unquoted names.
  for (const std::string t : {"Sai", "Ent"}) {
    SCOPED_TRACE(t);
    const std::string bills = "DUPLICATA" + t, parts = bills + "PARCELA", pays = bills + "PGTO";
    // Ent rows are keyed by person as well, so both subqueries below must match it, or payments of
    // different persons would be added together. The check counts installments whose SITUACAO
    // disagrees with their payments. For a value of 100, no payment should give 1; a payment of 60
    // gives 2, as 60 is below 99.999; a further 39 paid with 1 discounted reaches 100 and gives 3.
    // The 0.001 absorbs rounding in the sums.
    const std::string person = t == "Ent" ? " and P.CODIGOPESSOA = I.CODIGOPESSOA" : "";
    // The 400 bills are shared equally between the two directions.
    EXPECT_EQ(Count(*db, "select count(*) from " + bills), 200);
    // Settled exactly when payments and discounts cover the value, partly paid when some
    // were made.
    EXPECT_EQ(
        Count(*db, "select count(*) from " + parts +
                       " I where SITUACAO <> case "
                       "when coalesce((select sum(VALORPAGO + VALORDESCONTO) from " +
                       pays +
                       " P "
                       "where P.CODIGOEMPRESA = I.CODIGOEMPRESA and P.CODIGOESTAB = I.CODIGOESTAB "
                       "and P.CHAVEDUPLICATA" +
                       t + " = I.CHAVEDUPLICATA" + t + person +
                       " and P.NUMEROPARCELA = I.NUMEROPARCELA), 0) >= VALORPARCELA - 0.001 then 3 "
                       "when exists (select 1 from " +
                       pays +
                       " P where P.CODIGOEMPRESA = "
                       "I.CODIGOEMPRESA and P.CODIGOESTAB = I.CODIGOESTAB and P.CHAVEDUPLICATA" +
                       t + " = I.CHAVEDUPLICATA" + t + person +
                       " and P.NUMEROPARCELA = I.NUMEROPARCELA) then 2 else 1 end"),
        0);
    // Each situation must occur, otherwise the check above could pass without ever having met one
    // of its branches.
    for (int situation = 1; situation <= 3; ++situation) {
      EXPECT_GT(Count(*db, "select count(*) from " + parts +
                               " where SITUACAO = " + std::to_string(situation)),
                0);
    }
    // An exact maximum fails both when a bill has a seventh installment and when none reaches six.
    EXPECT_EQ(Count(*db, "select max(cnt) from (select count(*) cnt from " + parts +
                             " group by CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" + t + ")"),
              6);
    EXPECT_GT(Count(*db, "select count(*) from " + pays + " where VALORDESCONTO > 0"), 0);
    // The comparison works on year-month-day text, whose alphabetical order is also the order of
    // the dates.
    EXPECT_GT(Count(*db, "select count(*) from " + pays + " where DATAPGTO > '2025-06-30'"), 0);
    // Bills with an empty series and bills with a filled one must both occur. A null would count
    // in neither query, since comparing with null is never true.
    EXPECT_GT(Count(*db, "select count(*) from " + bills + " where SERIEDUPLICATA" + t + " = ''"),
              0);
    EXPECT_GT(Count(*db, "select count(*) from " + bills + " where SERIEDUPLICATA" + t + " <> ''"),
              0);
    // Some bills have no link to an LCTOFIS row. The join after the loop checks the opposite for
    // Sai: at least one link leads to a row of the same company.
    EXPECT_GT(Count(*db, "select count(*) from " + bills + " where CHAVELCTOFIS" +
                             (t == "Ent" ? "ENT" : "SAI") + " is null"),
              0);
    // Bill numbers are stored right-justified in 25 characters.
    EXPECT_EQ(Count(*db, "select count(*) from " + bills + " where length(NUMERODUPLICATA" + t +
                             ") <> 25"),
              0);
  }
  EXPECT_GT(Count(*db,
                  "select count(*) from DUPLICATASai D join LCTOFISSAI L on "
                  "L.CODIGOEMPRESA = D.CODIGOEMPRESA and "
                  "L.CHAVELCTOFISSAI = D.CHAVELCTOFISSAI"),
            0);
}

// Three runs use one path: 10 bills are made, 20 are refused, then 20 are forced.
TEST(DemoDbTest, RefusesToReplaceADatabaseUnlessForced) {
  const std::string file = TempDir("demo-force") + "/demo.sqlite";
  ASSERT_EQ(RunZkhost({"demo-db", file, "--bills", "10", "--quiet"}).Status, 0);
  // The whole content is kept, so the comparison after the refusal would show even a partial
  // write.
  const std::string before = ReadFile(file);
  TRun again = RunZkhost({"demo-db", file, "--bills", "20", "--quiet"});
  // Status 2 is the refusal to replace.
  EXPECT_EQ(again.Status, 2);
  EXPECT_THAT(again.Err, HasSubstr(file + " exists; give --force to replace it"));
  EXPECT_EQ(ReadFile(file), before);
  again = RunZkhost({"demo-db", file, "--bills", "20", "--force", "--quiet"});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_THAT(again.Out, HasSubstr("20 bills"));
  // Built under a temporary name and renamed: nothing else is left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator{}),
      1);
}

}  // namespace
}  // namespace zk::test
