// End-to-end: values stored in the database in a form their column does not declare (SQLite
// keeps any value in any column), and keys beyond the doubles' exact integers. zkhost either
// prints what is stored or fails naming the table, column, row key and value.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"
#include "tests/pg/PercentEncode.h"

namespace zk::test {
namespace {


// Makes a SQLite or PostgreSQL database from the fixture, changes it with SQL, runs zkhost on it
// and compares the exit status and output. The failure tests are tables of TFailingCase handed to
// ExpectFailures, which makes the database anew for each case. The test on both engines instead
// makes one database through TFixtureOnEngine and prints it in two models and two directions. Both
// routes go through Print, which settles the period, the locale and the clock, so that the
// expected text can be written out in full.
const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};

// The fixture database (tests/app/fixture.sql) changed by `change`.
std::string FixtureChangedBy(const std::string& change) {
  const std::string file = TempDir("stored-values") + "/fixture.sqlite";
  // `change` updates rows that the fixture inserts, so it is passed apart from the two scripts and
  // has to run after them.
  MakeDatabase(file, {"reports/schema.sql", "tests/app/fixture.sql"}, change);
  return file;
}

// Runs the report for the first half of 2025. `extra` goes after the fixed arguments, so a case
// can add parameters or an option such as `--threads 0`. A failed run is handed back like any
// other, for the caller to judge.
TRun Print(const std::string& db, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"print", "--db",  db, "--locale", "pt_BR", "--quiet",
                                   "-p",    "pDataInicial=01/01/2025", "-p",
                                   "pDataFinal=30/06/2025"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunZkhost(args, kFixedTime);
}

// One row of a failure table. Each case starts from the unchanged fixture, so `change` alone has
// to bring about the failure that `message` describes. `message` leaves out the "zkhost: " prefix
// and the final newline, which ExpectFailures adds.
struct TFailingCase {
  const char* name;
  std::string change;               // SQL run on the fixture
  std::vector<std::string> extra;   // zkhost arguments after the period
  std::string message;              // the whole of standard error
};

// Compares standard error as a whole, not by a part of it, so an extra line or another row's key
// fails the case too. The checks are EXPECT and not ASSERT, so the cases after a failing one still
// run.
void ExpectFailures(const std::vector<TFailingCase>& cases) {
  for (const TFailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = Print(FixtureChangedBy(c.change), c.extra);
    // A run that succeeds where it should fail has nothing useful in standard error, so its
    // printed report is shown instead.
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_EQ(run.Err, "zkhost: " + c.message + "\n");
  }
}

// Amounts and keys that are not numbers: through a sum (the installments' payments), and read
// as they are (the installment's value, the bill key).
TEST(StoredValuesTest, ANumberColumnHoldingNoNumberFailsNamingTheRow) {
  // SQLite's sum() raises no error on a text that is no number, so a total alone would not reveal
  // the bad payment; the case needs the run to find the row itself.
  const std::string payment =
      "update DUPLICATASaiPGTO set VALORPAGO = %s where CHAVEDUPLICATASai = 1 and "
      "NUMEROPARCELA = '2';";
  // Puts `value` over the two characters of `%s` in a copy, leaving `payment` whole for the next
  // case. `value` is an SQL literal with its own quotes, so the same statement can store a text
  // ('12,50') or a blob (x'00ff1b41').
  auto setPayment = [&](const std::string& value) {
    std::string sql = payment;
    return sql.replace(sql.find("%s"), 2, value);
  };
  // The messages show the value in the form it is stored: a text in quotes, a blob as x'...' in
  // hexadecimal. Long values are cut, with `...` after the closing quote: the blob of 20 bytes,
  // and the text of many Á, which is cut at a whole letter although Á takes two bytes in UTF-8.
  // The escape character comes out as \x1b, so the message cannot recolour a terminal. In the last
  // case the bad value is part of the key, so 'x3' appears twice, in quotes where a sound key is a
  // bare number.
  ExpectFailures({
      {"decimal comma in a payment", setPayment("'12,50'"), {},
       "Invalid value in DUPLICATASAIPGTO.VALORPAGO at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATASAI=1, NUMEROPARCELA='2', SEQUENCIA=1: '12,50' is not a number"},
      {"a word as a payment", setPayment("'pago'"), {"-p", "pModelo=3"},
       "Invalid value in DUPLICATASAIPGTO.VALORPAGO at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATASAI=1, NUMEROPARCELA='2', SEQUENCIA=1: 'pago' is not a number"},
      {"a blob as a payment", setPayment("x'00ff1b41'"), {},
       "Invalid value in DUPLICATASAIPGTO.VALORPAGO at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATASAI=1, NUMEROPARCELA='2', SEQUENCIA=1: x'00ff1b41' is not a number"},
      {"a blob as an installment's value, read as it is",
       "update DUPLICATASaiPARCELA set VALORPARCELA = zeroblob(20) where CHAVEDUPLICATASai = 3 "
       "and NUMEROPARCELA = '1';",
       {},
       "Invalid value in DUPLICATASAIPARCELA.VALORPARCELA at CODIGOEMPRESA=1, CODIGOESTAB=2, "
       "CHAVEDUPLICATASAI=3, NUMEROPARCELA='1': x'00000000000000000000000000000000'... is not "
       "a number"},
      {"a long text with control characters, summed by the synthetic model",
       "update DUPLICATASaiPARCELA set VALORPARCELA = '1' || char(27) || '[31m' || "
       "'ÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁ' where CHAVEDUPLICATASai = 3 and NUMEROPARCELA = '1';",
       {"-p", "pModelo=2", "-p", "pListarSaldoZero=1"},
       "Invalid value in DUPLICATASAIPARCELA.VALORPARCELA at CODIGOEMPRESA=1, CODIGOESTAB=2, "
       "CHAVEDUPLICATASAI=3, NUMEROPARCELA='1': '1\\x1b[31mÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁ'... "
       "is not a number"},
      {"a text in an integer key",
       "update DUPLICATASai set CHAVEDUPLICATASai = 'x3' where CHAVEDUPLICATASai = 3;", {},
       "Invalid value in DUPLICATASAI.CHAVEDUPLICATASAI at CODIGOEMPRESA=1, CODIGOESTAB=2, "
       "CHAVEDUPLICATASAI='x3': 'x3' is not an integer"},
  });
}

// The incoming bills' tables (pTipo=Ent), whose keys hold the person too: each value read
// typed names its own table, column and whole key.
TEST(StoredValuesTest, TheIncomingBillsTablesFailNamingTheRowToo) {
  // For the cases that need only the direction; the one that also needs pModelo=2 spells out its
  // whole list.
  const std::vector<std::string> ent = {"-p", "pTipo=Ent"};
  // The person stands between the bill's key and the installment: 12 for bill 1, 13 for bill 2.
  // When the person is itself the bad value, 'p13' appears both in the key and as the value. A
  // real date followed by a time is refused whole, not cut down to its first ten characters.
  ExpectFailures({
      {"decimal comma in a payment",
       "update DUPLICATAEntPGTO set VALORPAGO = '800,00' where CHAVEDUPLICATAEnt = 1;", ent,
       "Invalid value in DUPLICATAENTPGTO.VALORPAGO at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATAENT=1, CODIGOPESSOA=12, NUMEROPARCELA='2', SEQUENCIA=1: '800,00' is not a "
       "number"},
      {"a word as an installment's value",
       "update DUPLICATAEntPARCELA set VALORPARCELA = 'cento' where CHAVEDUPLICATAEnt = 2;",
       {"-p", "pTipo=Ent", "-p", "pModelo=2"},
       "Invalid value in DUPLICATAENTPARCELA.VALORPARCELA at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATAENT=2, CODIGOPESSOA=13, NUMEROPARCELA='1': 'cento' is not a number"},
      {"a text in the person of the key",
       "update DUPLICATAEnt set CODIGOPESSOA = 'p13' where CHAVEDUPLICATAEnt = 2;", ent,
       "Invalid value in DUPLICATAENT.CODIGOPESSOA at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATAENT=2, CODIGOPESSOA='p13': 'p13' is not an integer"},
      {"dd/mm/yyyy as a bill date",
       "update DUPLICATAEnt set DATALCTOFIS = '10/03/2025' where CHAVEDUPLICATAEnt = 2;", ent,
       "Invalid value in DUPLICATAENT.DATALCTOFIS at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATAENT=2, CODIGOPESSOA=13: '10/03/2025' is not a date (yyyy-mm-dd)"},
      {"a payment date with a time",
       "update DUPLICATAEntPGTO set DATAPGTO = '2025-04-09 08:00' where CHAVEDUPLICATAEnt = 2;",
       ent,
       "Invalid value in DUPLICATAENTPGTO.DATAPGTO at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATAENT=2, CODIGOPESSOA=13, NUMEROPARCELA='1', SEQUENCIA=1: '2025-04-09 08:00' "
       "is not a date (yyyy-mm-dd)"},
  });
}

// The statements compare dates as texts: a bill date in another form leaves the period without
// a word, unless the run checks the whole column. With no helper thread the run's own
// connection checks.
TEST(StoredValuesTest, ADateColumnHoldingNoIsoDateFailsNamingTheRow) {
  // The start shared by the messages of the bill-date cases, which all change bill 3 of
  // establishment 2. The payment-date case writes its own, as its table and key are different.
  const std::string bill3 =
      "Invalid value in DUPLICATASAI.DATALCTOFIS at CODIGOEMPRESA=1, CODIGOESTAB=2, "
      "CHAVEDUPLICATASAI=3: ";
  // `value` is pasted in as SQL, so its quotes decide what is stored: '01/03/2025' is a text,
  // while 20250301 without quotes is a number and the message shows it bare.
  auto setDate = [](const std::string& value) {
    return "update DUPLICATASai set DATALCTOFIS = " + value + " where CHAVEDUPLICATASai = 3;";
  };
  // As texts, '01/03/2025' sorts before any date that starts with 2025, and '2025-06-30 10:00:00'
  // sorts after '2025-06-30', so both would fall outside the period. SQLite sorts a number before
  // every text, so 20250301 would too. '2025-02-30' does the opposite: it sorts inside the period,
  // and only a check against the calendar refuses it.
  ExpectFailures({
      {"dd/mm/yyyy", setDate("'01/03/2025'"), {}, bill3 + "'01/03/2025' is not a date (yyyy-mm-dd)"},
      {"a time of day on the period's last day", setDate("'2025-06-30 10:00:00'"), {},
       bill3 + "'2025-06-30 10:00:00' is not a date (yyyy-mm-dd)"},
      {"a time of day, checked without helper threads", setDate("'2025-06-30 10:00:00'"),
       {"--threads", "0"}, bill3 + "'2025-06-30 10:00:00' is not a date (yyyy-mm-dd)"},
      {"a number", setDate("20250301"), {"-p", "pModelo=2"},
       bill3 + "20250301 is not a date (yyyy-mm-dd)"},
      {"a day the month does not have, inside the period", setDate("'2025-02-30'"), {},
       bill3 + "'2025-02-30' is not a date (yyyy-mm-dd)"},
      {"a payment date with a time, read as it is",
       "update DUPLICATASaiPGTO set DATAPGTO = '2025-04-01T10:00' where CHAVEDUPLICATASai = 3;",
       {},
       "Invalid value in DUPLICATASAIPGTO.DATAPGTO at CODIGOEMPRESA=1, CODIGOESTAB=2, "
       "CHAVEDUPLICATASAI=3, NUMEROPARCELA='1', SEQUENCIA=1: '2025-04-01T10:00' is not a date "
       "(yyyy-mm-dd)"},
  });
}

// The fixture on an engine, with the rows of `sql` added: "sqlite" a file, "postgres" a schema
// of the test's own on the server ZK_PG_URI names (with `serverSql` run first), dropped at the
// end.
class TFixtureOnEngine {
 public:
  // False when the engine is out of reach (PostgreSQL outside its wrapper).
  bool Make(const std::string& engine, const std::string& sql, const std::string& serverSql) {
    // `serverSql` is left unused here, since SQLite has no statement that changes a column's type.
    if (engine == "sqlite") {
      Database = FixtureChangedBy(sql);
      return true;
    }
    const char* uri = std::getenv("ZK_PG_URI");
    // An empty variable counts as an unset one. This return comes before FAdmin is set, so the
    // destructor has nothing to drop.
    if (uri == nullptr || *uri == '\0') return false;
    // The process id keeps test processes that share a server out of each other's tables. Two
    // fixtures alive at once in one process would get the same name, so a test may hold only one.
    FSchema = "zkstored_" + std::to_string(getpid());
    const std::string base = uri;
    // zkhost opens a connection of its own and does not inherit FAdmin's search path, so the URI
    // carries it. For process 4711 the option is -csearch_path=zkstored_4711 before encoding,
    // joined with `&` if the URI already has a query and with `?` if not.
    Database = base + (base.find('?') == std::string::npos ? "?" : "&") +
               "options=" + PercentEncode("-csearch_path=" + FSchema);
    TzkOpenOptions writable;
    writable.ReadOnly = false;
    FAdmin = OpenConnection(base, writable);
    // The scripts below name their tables without a schema; the search path set here puts them
    // into the new one.
    FAdmin->ExecuteScript("create schema " + FSchema + "; set search_path to " + FSchema);
    FAdmin->ExecuteScript(ReadFile(SourcePath("reports/schema.sql")));
    // Runs between the tables and the rows: the columns must exist to be altered, and must be
    // bigint before `sql` inserts its keys. A column of doubles would turn 9007199254740993 into
    // 9007199254740992.
    FAdmin->ExecuteScript(serverSql);
    FAdmin->ExecuteScript(ReadFile(SourcePath("tests/app/fixture.sql")));
    FAdmin->ExecuteScript(sql);
    return true;
  }
  // Runs however the test ends, by a skip or a failed ASSERT too, so no schema is left on the
  // server. `cascade` takes the tables along.
  ~TFixtureOnEngine() {
    if (FAdmin) FAdmin->ExecuteScript("drop schema " + FSchema + " cascade");
  }
  std::string Database;

 private:
  std::string FSchema;
  // Stays open as long as the fixture, because the destructor drops the schema through it. Null on
  // SQLite.
  std::unique_ptr<TzkConnection> FAdmin;
};

class StoredKeysTest : public ::testing::TestWithParam<std::string> {};

// Keys 2^53 and 2^53 + 1 are one double: they stay two bills, each with its own installments,
// value and fiscal document, in every model and direction, on each engine (on the server the
// key columns are bigint, which it keeps as they are, and so do the run's lookups).
TEST_P(StoredKeysTest, KeysBeyondTheDoublesExactIntegersStayApart) {
  TFixtureOnEngine fixture;
  // In each direction the two bills share number, person and date and differ in key and value, and
  // for Sai in the fiscal document. If the keys became doubles, both would be 9007199254740992 and
  // a lookup could not tell the 100,00 from the 200,00, nor document 000666 from 000777.
  const bool made = fixture.Make(GetParam(), R"(
    insert into LCTOFISSAI values (1, 9007199254740992, 'NFE', '000666', '');
    insert into LCTOFISSAI values (1, 9007199254740993, 'NFE', '000777', '');
    insert into DUPLICATASai values (1, 1, 9007199254740992, '                     3001', '', 10, '2025-05-01', 9007199254740992);
    insert into DUPLICATASai values (1, 1, 9007199254740993, '                     3001', '', 10, '2025-05-01', 9007199254740993);
    insert into DUPLICATASaiPARCELA values (1, 1, 9007199254740992, '                     3001', '1', '2025-06-01', 100.00, 1);
    insert into DUPLICATASaiPARCELA values (1, 1, 9007199254740993, '                     3001', '1', '2025-06-01', 200.00, 1);
    insert into DUPLICATAEnt values (1, 1, 9007199254740992, '                     3001', '', 10, '2025-05-01', NULL);
    insert into DUPLICATAEnt values (1, 1, 9007199254740993, '                     3001', '', 10, '2025-05-01', NULL);
    insert into DUPLICATAEntPARCELA values (1, 1, 9007199254740992, 10, '                     3001', '1', '2025-06-01', 100.00, 1);
    insert into DUPLICATAEntPARCELA values (1, 1, 9007199254740993, 10, '                     3001', '1', '2025-06-01', 200.00, 1);
  )", R"(
    alter table DUPLICATASAI alter column CHAVEDUPLICATASAI type bigint;
    alter table DUPLICATASAI alter column CHAVELCTOFISSAI type bigint;
    alter table DUPLICATASAIPARCELA alter column CHAVEDUPLICATASAI type bigint;
    alter table DUPLICATASAIPGTO alter column CHAVEDUPLICATASAI type bigint;
    alter table LCTOFISSAI alter column CHAVELCTOFISSAI type bigint;
    alter table DUPLICATAENT alter column CHAVEDUPLICATAENT type bigint;
    alter table DUPLICATAENTPARCELA alter column CHAVEDUPLICATAENT type bigint;
    alter table DUPLICATAENTPGTO alter column CHAVEDUPLICATAENT type bigint;
  )");
  if (!made) {
    GTEST_SKIP() << "PostgreSQL cases skipped: run them with `tests/pg/with-postgres.sh ctest "
                    "--preset default`, or set ZK_PG_URI to a postgresql:// URI of a database "
                    "they may write to";
  }
  const std::string db = fixture.Database;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the starts of lines printed in this order
  };
  // The last line of each case is the report's total, which holds the fixture's own bills as well:
  // 300,00 of the 2.400,00 and of the 1.250,00 come from the rows added above. A new bill lost or
  // counted twice therefore shows there too.
  const Case cases[] = {
      {"analytical, Sai",
       {"-p", "pTipo=Sai", "-p", "pModelo=1"},
       {"3001                  01/05/2025      10  Álvaro Gonçalves                                          NFE 000666",
        "    Total                         100,00           0,00           0,00         100,00",
        "3001                  01/05/2025      10  Álvaro Gonçalves                                          NFE 000777",
        "    Total                         200,00           0,00           0,00         200,00",
        "                                2.400,00         400,00           0,00       2.000,00"}},
      {"synthetic, Sai",
       {"-p", "pTipo=Sai", "-p", "pModelo=2"},
       {"3001            01/05/2025  10  Álvaro Gonçalves                    100,00          0,00          0,00        100,00",
        "3001            01/05/2025  10  Álvaro Gonçalves                    200,00          0,00          0,00        200,00",
        "Total Período: 01/01/2025 a 30/06/2025                            2.400,00        400,00          0,00      2.000,00"}},
      {"analytical, Ent",
       {"-p", "pTipo=Ent", "-p", "pModelo=1"},
       {"    Total                         100,00           0,00           0,00         100,00",
        "    Total                         200,00           0,00           0,00         200,00",
        "                                1.250,00         100,00           0,00       1.150,00"}},
      {"synthetic, Ent",
       {"-p", "pTipo=Ent", "-p", "pModelo=2"},
       {"3001            01/05/2025  10  Álvaro Gonçalves                    100,00          0,00          0,00        100,00",
        "3001            01/05/2025  10  Álvaro Gonçalves                    200,00          0,00          0,00        200,00",
        "Total Período: 01/01/2025 a 30/06/2025                            1.250,00        100,00          0,00      1.150,00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", "pCodigoEmpresa=1"});
    const TRun run = Print(db, args);
    // Without a report there is nothing to search, so this one ends the test.
    ASSERT_EQ(run.Status, 0) << run.Err;
    size_t from = 0;
    for (const std::string& line : c.lines) {
      // The newline ties the match to the start of a line; an expected line can therefore not be
      // the very first of the output.
      const size_t at = run.Out.find("\n" + line, from);
      if (at == std::string::npos) {
        ADD_FAILURE() << "missing, or out of order: " << line << "\n" << run.Out;
        // The search has lost its place, so looking for the later lines would only repeat the
        // failure. The next case still runs.
        break;
      }
      // The 1 is the newline put before `line`. Going on after the match means that each expected
      // line needs a printed line of its own.
      from = at + 1 + line.size();
    }
  }
}


// The engine's name becomes the end of the test's name, where GoogleTest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, StoredKeysTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zk::test
