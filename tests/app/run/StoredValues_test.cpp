// End-to-end: values stored in the database in a form their column does not declare (SQLite
// keeps any value in any column), and keys beyond the doubles' exact integers. zkhost either
// prints what is stored or fails naming the table, column, row key and value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/ZkhostRun.h"

namespace zk::test {
namespace {


const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};

// The fixture database (tests/app/fixture.sql) changed by `change`.
std::string FixtureChangedBy(const std::string& change) {
  const std::string file = TempDir("stored-values") + "/fixture.sqlite";
  MakeDatabase(file, {"reports/schema.sql", "tests/app/fixture.sql"}, change);
  return file;
}

TRun Print(const std::string& db, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"print", "--db",  db, "--locale", "pt_BR", "--quiet",
                                   "-p",    "pDataInicial=01/01/2025", "-p",
                                   "pDataFinal=30/06/2025"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunZkhost(args, kFixedTime);
}

struct TFailingCase {
  const char* name;
  std::string change;               // SQL run on the fixture
  std::vector<std::string> extra;   // zkhost arguments after the period
  std::string message;              // the whole of standard error
};

void ExpectFailures(const std::vector<TFailingCase>& cases) {
  for (const TFailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = Print(FixtureChangedBy(c.change), c.extra);
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_EQ(run.Err, "zkhost: " + c.message + "\n");
  }
}

// Amounts and keys that are not numbers: through a sum (the installments' payments), and read
// as they are (the installment's value, the bill key).
TEST(StoredValuesTest, ANumberColumnHoldingNoNumberFailsNamingTheRow) {
  const std::string payment =
      "update DUPLICATASaiPGTO set VALORPAGO = %s where CHAVEDUPLICATASai = 1 and "
      "NUMEROPARCELA = '2';";
  auto setPayment = [&](const std::string& value) {
    std::string sql = payment;
    return sql.replace(sql.find("%s"), 2, value);
  };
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

// The statements compare dates as texts: a bill date in another form leaves the period without
// a word, unless the run checks the whole column. With no helper thread the run's own
// connection checks.
TEST(StoredValuesTest, ADateColumnHoldingNoIsoDateFailsNamingTheRow) {
  const std::string bill3 =
      "Invalid value in DUPLICATASAI.DATALCTOFIS at CODIGOEMPRESA=1, CODIGOESTAB=2, "
      "CHAVEDUPLICATASAI=3: ";
  auto setDate = [](const std::string& value) {
    return "update DUPLICATASai set DATALCTOFIS = " + value + " where CHAVEDUPLICATASai = 3;";
  };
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

// Keys 2^53 and 2^53 + 1 are one double: they stay two bills, each with its own installments,
// value and fiscal document, in every model and direction.
TEST(StoredValuesTest, KeysBeyondTheDoublesExactIntegersStayApart) {
  const std::string db = FixtureChangedBy(R"(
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
  )");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the starts of lines printed in this order
  };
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
    ASSERT_EQ(run.Status, 0) << run.Err;
    size_t from = 0;
    for (const std::string& line : c.lines) {
      const size_t at = run.Out.find("\n" + line, from);
      if (at == std::string::npos) {
        ADD_FAILURE() << "missing, or out of order: " << line << "\n" << run.Out;
        break;
      }
      from = at + 1 + line.size();
    }
  }
}

}  // namespace
}  // namespace zk::test
