// Data-access cases that every engine must pass alike.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "host/data/zkFilter.h"
#include "host/data/zkSQL.h"
#include "platform/DateTime.h"
#include "tests/host/data/EngineHarness.h"

namespace zk {
namespace {

using testing::CountingConnection;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ExpectThrowMessage;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the same SQL against each engine the harness lists and checks that both give the same
// column types, rounding, parameter binding, filter results, snapshots and long results.
// EngineCases starts from the bare schema, while BillCases loads a few bills, installments and
// payments on top of it. A case writes through the read-write connection with Exec or Writer(),
// then reads through the read-only one with Query or Reader(), so data must be committed by the
// first before the second can see it. Where the engines differ in syntax, locking or message text,
// the case branches on IsSqlite() or IsPostgres().
class EngineCases : public testing::EngineTest {};

// PostgreSQL folds unquoted names to lower case; SQLite keeps them as written.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts to unsigned char are needed since std::tolower is undefined for negative char values,
  // which bytes of accented letters can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The analytical statement of the outgoing bills, as the report builds it, with a company and
// a final-date filter.
std::string AnalyticalStatement() {
  // Grouping by G.DATAPGTO gives one row for each installment and payment date, not one for each
  // payment. The left join keeps an installment without payments as a single row whose date and
  // sums are null. The casts to numeric(14,2) give the sums a declared scale, which the test below
  // expects to find as 2.
  return "select P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATASAI ,P.NUMEROPARCELA "
         ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATASAI ,D.CODIGOPESSOA "
         ",G.DATAPGTO ,cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO "
         ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO from DUPLICATASAI D join "
         "DUPLICATASAIPARCELA P on D.CODIGOEMPRESA = P.CODIGOEMPRESA and D.CODIGOESTAB = "
         "P.CODIGOESTAB  and D.CHAVEDUPLICATASAI = P.CHAVEDUPLICATASAI left join "
         "DUPLICATASAIPGTO G on P.CODIGOEMPRESA = G.CODIGOEMPRESA and P.CODIGOESTAB = "
         "G.CODIGOESTAB  and P.CHAVEDUPLICATASAI = G.CHAVEDUPLICATASAI and P.NUMEROPARCELA = "
         "G.NUMEROPARCELA  where " +
         FilterInterval({"P.CODIGOEMPRESA"}, "1", {TzkpqTypeInclusionExV::tieNumeric}, false, 3) +
         " and  D.DATALCTOFIS <= " + ValorParaSQL(Variant(EncodeDate(2026, 12, 31))) +
         " group by P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATASAI ,P.NUMEROPARCELA "
         ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATASAI ,D.CODIGOPESSOA "
         ",G.DATAPGTO ";
}

// The second row gives only the key, so the other columns must read as null there. K itself is NOT
// NULL and is therefore left out of the list of checked columns.
TEST_P(EngineCases, ColumnTypesOfEveryDeclaredKind) {
  Exec(
      "create table KINDS (K INTEGER NOT NULL, I INTEGER, R REAL, D DOUBLE PRECISION, F FLOAT, "
      "N NUMERIC(10,3), E DECIMAL(8), C CHAR(2), V VARCHAR(7), X TEXT, DT DATE, TS TIMESTAMP, "
      "B BOOLEAN, PRIMARY KEY (K));"
      "insert into KINDS values (1, 42, 1.5, 2.25, 3.5, 1.2345, 7, 'ab', 'Álvaro', 'livre', "
      "'2026-02-28', '2026-02-28 13:45:30', TRUE);"
      "insert into KINDS (K) values (2);");
  std::unique_ptr<TzkClientDataSet> data = Query("select * from KINDS order by K");
  struct Column {
    const char* name;
    TFieldType type;
    int scale;
    int size;  // -1: not checked
  };
  // NUMERIC(10,3) and DECIMAL(8) are both fixed-point and differ only in scale, 3 against 0. A
  // length is checked just for CHAR(2) and VARCHAR(7), the two types declared with one.
  const Column columns[] = {
      {"I", TFieldType::ftInteger, 0, -1},   {"R", TFieldType::ftFloat, 0, -1},
      {"D", TFieldType::ftFloat, 0, -1},     {"F", TFieldType::ftFloat, 0, -1},
      {"N", TFieldType::ftFixed, 3, -1},     {"E", TFieldType::ftFixed, 0, -1},
      {"C", TFieldType::ftString, 0, 2},     {"V", TFieldType::ftString, 0, 7},
      {"X", TFieldType::ftString, 0, -1},    {"DT", TFieldType::ftDate, 0, -1},
      {"TS", TFieldType::ftDateTime, 0, -1}, {"B", TFieldType::ftBoolean, 0, -1},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    // PostgreSQL reports these columns in lower case, so the lookup has to ignore case to find "I"
    // as "i". The assertion that follows ends the test before a negative index could be used on
    // the definitions.
    const int index = data->FieldDefs().IndexOf(c.name);
    ASSERT_GE(index, 0);
    const TFieldDef& def = data->FieldDefs()[index];
    EXPECT_EQ(def.DataType, c.type) << FieldTypeName(def.DataType);
    EXPECT_EQ(def.Scale, c.scale);
    if (c.size >= 0) {
      EXPECT_EQ(def.Size, c.size);
    }
  }
  ASSERT_EQ(data->RecordCount(), 2);
  data->First();
  EXPECT_EQ(data->FieldByName("I").AsInteger(), 42);
  EXPECT_EQ(data->FieldByName("R").AsFloat(), 1.5);
  EXPECT_EQ(data->FieldByName("D").AsFloat(), 2.25);
  EXPECT_EQ(data->FieldByName("F").AsFloat(), 3.5);
  // Currency counts ten-thousandths: 1.2345 kept to the three declared places becomes 1.235, which
  // is 12350 units. The DECIMAL(8) value 7 is 70000 units in the same way.
  EXPECT_EQ(data->FieldByName("N").AsCurrency(), Currency::FromUnits(12350)) << "1.2345 half up";
  EXPECT_EQ(data->FieldByName("E").AsCurrency(), Currency::FromUnits(70000));
  EXPECT_EQ(data->FieldByName("C").AsString(), "ab");
  EXPECT_EQ(data->FieldByName("V").AsString(), "Álvaro");
  EXPECT_EQ(data->FieldByName("X").AsString(), "livre");
  EXPECT_EQ(data->FieldByName("DT").AsDateTime(), EncodeDate(2026, 2, 28));
  EXPECT_EQ(DateTimeToISO(data->FieldByName("TS").AsDateTime()), "2026-02-28 13:45:30");
  EXPECT_TRUE(data->FieldByName("B").AsBoolean());
  data->Next();
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(data->FieldByName(c.name).IsNull());
  }
}

// Company 1 has bills 10 and 11, and company 2 has bill 12, which is there to be filtered out.
// Only installment 1 of bill 10 has payments, so the other installments exercise the null side of
// the left join.
class BillCases : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function only, and control comes back here.
    // Without this check Exec would go through a writer connection that was not opened.
    if (IsSkipped()) return;
    Exec(
        "insert into PESSOA values (1, 'Ana');"
        "insert into PESSOA values (2, 'Álvaro');"
        "insert into DUPLICATASAI values (1, 1, 10, '                      101', 'A', 1, "
        "'2026-01-10', 500);"
        "insert into DUPLICATASAI values (1, 1, 11, '                      102', '', 2, "
        "'2026-01-20', NULL);"
        "insert into DUPLICATASAI values (2, 1, 12, '                      103', '', 2, "
        "'2026-01-20', NULL);"
        "insert into DUPLICATASAIPARCELA values (1, 1, 10, '                      101', '1', "
        "'2026-02-10', 100.00, 1);"
        "insert into DUPLICATASAIPARCELA values (1, 1, 10, '                      101', '2', "
        "'2026-03-10', 50.005, 1);"
        "insert into DUPLICATASAIPARCELA values (1, 1, 11, '                      102', '1', "
        "'2026-02-20', 2.675, 3);"
        "insert into DUPLICATASAIPARCELA values (2, 1, 12, '                      103', '1', "
        "'2026-02-20', 9.99, 1);"
        // Two payments on one date are summed; 60.1 + 0.2 is not 60.3 in binary.
        "insert into DUPLICATASAIPGTO values (1, 1, 10, '1', 1, '2026-02-05', 60.10, 0.20);"
        "insert into DUPLICATASAIPGTO values (1, 1, 10, '1', 2, '2026-02-05', 0.20, 0.10);"
        "insert into DUPLICATASAIPGTO values (1, 1, 10, '1', 3, '2026-02-25', 39.60, 0);");
  }
};

TEST_P(BillCases, ModelStatementGivesTypedColumnsSumsAndNullSums) {
  std::unique_ptr<TzkClientDataSet> data = Query(AnalyticalStatement());
  struct Column {
    const char* name;
    TFieldType type;
    int scale;
  };
  // The entries stand in the order of the select list, because the loop below compares them by
  // position. A column added to the statement or moved within it needs the same change here.
  const Column columns[] = {
      {"CODIGOEMPRESA", TFieldType::ftInteger, 0},
      {"CODIGOESTAB", TFieldType::ftInteger, 0},
      {"NUMERODUPLICATASAI", TFieldType::ftString, 0},
      {"NUMEROPARCELA", TFieldType::ftString, 0},
      {"DATAVENCIMENTO", TFieldType::ftDate, 0},
      {"VALORPARCELA", TFieldType::ftFixed, 2},
      {"SITUACAO", TFieldType::ftInteger, 0},
      {"CHAVEDUPLICATASAI", TFieldType::ftInteger, 0},
      {"CODIGOPESSOA", TFieldType::ftInteger, 0},
      {"DATAPGTO", TFieldType::ftDate, 0},
      {"VALORDESCONTO", TFieldType::ftFixed, 2},
      {"VALORPAGO", TFieldType::ftFixed, 2},
  };
  // Checked with ASSERT because the loop reads fields 0 to 11 by index and must not run on a
  // shorter result.
  ASSERT_EQ(data->FieldCount(), 12);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(columns[i].name);
    EXPECT_TRUE(EqualsIgnoringCase(data->Fields(i).FieldName(), columns[i].name));
    EXPECT_EQ(data->Fields(i).DataType(), columns[i].type)
        << FieldTypeName(data->Fields(i).DataType());
    EXPECT_EQ(data->Fields(i).Scale(), columns[i].scale);
  }

  struct Row {
    int key;
    const char* parcela;
    const char* datapgto;                            // ISO, or nullptr for no payment
    int64_t valorParcela, valorPago, valorDesconto;  // ten-thousandths; -1 for NULL
  };
  // On 5 February the payments 60.10 and 0.20 add up to 60.30, or 603000 units, and their
  // discounts 0.20 and 0.10 to 0.30, or 3000 units. The 39.60 paid on 25 February is another group
  // and gets its own row, in which the discount is a real zero and not a null.
  const Row expected[] = {
      {10, "2", nullptr, 500100, -1, -1},  // 50.005 read as 50.01
      {10, "1", "2026-02-05", 1000000, 603000, 3000},
      {10, "1", "2026-02-25", 1000000, 396000, 0},
      {11, "1", nullptr, 26800, -1, -1},  // 2.675 read as 2.68
  };
  // Nulls sort first, so the installment without payments leads its bill.
  data->SetIndexFieldNames("CHAVEDUPLICATASAI;DATAPGTO;NUMEROPARCELA");
  ASSERT_EQ(data->RecordCount(), 4) << "company 2 is filtered out";
  data->First();
  for (const Row& row : expected) {
    SCOPED_TRACE(std::to_string(row.key) + "/" + row.parcela);
    ASSERT_FALSE(data->Eof());
    EXPECT_EQ(data->FieldByName("CHAVEDUPLICATASAI").AsInteger(), row.key);
    EXPECT_EQ(data->FieldByName("NUMEROPARCELA").AsString(), row.parcela);
    // The bill number is stored padded on the left with spaces to 25 characters, and the padding
    // must survive the read.
    EXPECT_EQ(data->FieldByName("NUMERODUPLICATASAI").AsString().size(), 25u);
    TField& date = data->FieldByName("DATAPGTO");
    if (row.datapgto == nullptr) {
      EXPECT_TRUE(date.IsNull());
    } else {
      EXPECT_EQ(DateToISO(date.AsDateTime()), row.datapgto);
    }
    EXPECT_EQ(data->FieldByName("VALORPARCELA").AsCurrency().Units, row.valorParcela);
    // A negative amount in the expected row stands for SQL NULL, which is kept apart from zero: a
    // sum over no payments is null, while the payment without a discount sums to 0.
    for (auto [name, units] :
         {std::pair{"VALORPAGO", row.valorPago}, std::pair{"VALORDESCONTO", row.valorDesconto}}) {
      TField& field = data->FieldByName(name);
      if (units < 0) {
        EXPECT_TRUE(field.IsNull()) << name;
      } else {
        EXPECT_EQ(field.AsCurrency().Units, units) << name;
      }
    }
    data->Next();
  }
}

TEST_P(BillCases, FixedValuesAreBoundInOrderAndRefreshReusesTheStatement) {
  Exec(
      "insert into LCTOFISSAI values (1, 500, 'NFe', '000123', '1');"
      "insert into LCTOFISSAI values (1, 501, 'NFe', '000124', '');"
      "insert into LCTOFISSAI values (20, 1, 'CTe', '9', '2');"
      "insert into LCTOFISSAI values (1, 20, 'X', 'swapped', 'X');");
  const std::string sql =
      "select ESPECIENF ,NUMERONF ,SERIENF from LCTOFISSAI where CODIGOEMPRESA = "
      ":pCodigoEmpresa and CHAVELCTOFISSAI = :pChaveLcto ";
  std::vector<TzkSqlExecution> log;
  // The observer holds log by reference, and log ends with this test body. TearDown clears the
  // observer before it runs its own script, so nothing executed there can reach the dead vector.
  SetSqlObserver([&](const TzkSqlExecution& e) { log.push_back(e); });
  // Declared before the dataset so that it is destroyed after it: the dataset keeps a statement
  // that was prepared through this connection.
  CountingConnection counting(Reader());

  std::unique_ptr<TzkClientDataSet> nota = CheckedCast<TzkClientDataSet>(
      ExecutarSQL(sql, VarArrayOf({1, 500.0}), true, true, -1, "", &counting, true));
  ASSERT_NE(nota->Statement(), nullptr);
  TzkStatement* statement = nota->Statement();
  EXPECT_EQ(nota->FieldByName("NUMERONF").AsString(), "000123");

  struct Refresh {
    Variant company, key;
    std::vector<std::string> numbers;
  };
  // Values are matched to placeholders by position, company first and key second. The row with
  // company 1 and key 20 exists to expose a swap: binding 20 and 1 the wrong way round would
  // return "swapped" instead of "9".
  const Refresh refreshes[] = {
      {501, 501.0, {}},  // no such entry
      {1, 501.0, {"000124"}},
      {20, 1.0, {"9"}},  // (1, 20) would be the swapped entry
      {99, 1.0, {}},
  };
  for (const Refresh& r : refreshes) {
    SCOPED_TRACE(r.company.AsString() + "/" + r.key.AsString());
    RefreshSQL(*nota, VarArrayOf({r.company, r.key}), true);
    // The same pointer after each refresh, together with the single Prepare counted below, shows
    // that a refresh binds new values to the kept statement and does not prepare the text again.
    EXPECT_EQ(nota->Statement(), statement);
    EXPECT_THAT(Column(*nota, "NUMERONF"), ElementsAreArray(r.numbers));
  }
  // The last refresh asked for company 99 and found nothing, so the dataset is empty here. Reading
  // a text field must then give an empty string and not raise.
  nota->First();
  EXPECT_EQ(nota->FieldByName("ESPECIENF").AsString(), "") << "no row reads as empty texts";
  EXPECT_EQ(counting.Prepares, 1);

  // One execution from ExecutarSQL and four from RefreshSQL. Entry 0 is the first call with key
  // 500, entry 1 the refresh that finds no row, and entry 3 the third refresh, for company 20 and
  // key 1.
  ASSERT_EQ(log.size(), 5u);
  for (const TzkSqlExecution& e : log)
    EXPECT_EQ(e.Sql, sql);
  EXPECT_THAT(log[0].Params, ElementsAre(Variant(1), Variant(500.0)));
  EXPECT_THAT(log[3].Params, ElementsAre(Variant(20), Variant(1.0)));
  EXPECT_EQ(log[0].Rows, 1);
  EXPECT_EQ(log[1].Rows, 0);
  EXPECT_EQ(log[3].Rows, 1);
  EXPECT_GE(log[0].Milliseconds, 0.0);

  // A name that appears twice takes two values.
  std::unique_ptr<TzkClientDataSet> twice = Query(
      "select NUMERONF from LCTOFISSAI where CODIGOEMPRESA = :e and (CHAVELCTOFISSAI = :k "
      "or CHAVELCTOFISSAI = :k) order by NUMERONF",
      VarArrayOf({1, 500, 20}));
  // Values go to occurrences and not to names: 1 is bound to :e, 500 to the first :k and 20 to the
  // second. That selects keys 500 and 20 of company 1, hence "000123" and "swapped".
  EXPECT_THAT(Column(*twice, "NUMERONF"), ElementsAre("000123", "swapped"));
}

TEST_P(BillCases, DefaultConnectionAndRowLimit) {
  const std::string sql = "select CODIGOPESSOA from PESSOA order by CODIGOPESSOA";
  // The calls that follow pass a null connection and so fall back on this default. Once it is set
  // back to null, the same call has no connection left to use and must raise.
  SetDefaultConnection(&Reader());
  std::unique_ptr<TClientDataSet> all = ExecutarSQL(sql, true, false, -1, "", nullptr, true);
  EXPECT_EQ(all->RecordCount(), 2);
  // The fourth argument caps the number of rows; the call above passes -1 and gets both persons.
  // With a cap of 1 the ordering makes the surviving row predictable.
  std::unique_ptr<TClientDataSet> one = ExecutarSQL(sql, true, false, 1, "", nullptr, true);
  EXPECT_THAT(Column(*one, "CODIGOPESSOA"), ElementsAre("1"));
  SetDefaultConnection(nullptr);
  ExpectThrowMessage<EDatabaseError>([&] { ExecutarSQL(sql, true, false, -1, "", nullptr, true); },
                                     "No database connection");
  // Without keepPrepared the statement is released with the execution.
  auto dataset =
      CheckedCast<TzkClientDataSet>(ExecutarSQL(sql, true, false, -1, "", &Reader(), true));
  EXPECT_EQ(dataset->Statement(), nullptr);
  // A refresh needs the statement kept by the first execution, so on a dataset that did not keep
  // one it must fail with a clear message.
  ExpectThrowMessage<EDatabaseError>([&] { RefreshSQL(*dataset, Variant(), true); },
                                     "RefreshSQL: the dataset has no prepared statement");
  // DestruirSQL also empties the caller's pointer, which is why the second call below receives a
  // null one.
  DestruirSQL(dataset);
  EXPECT_EQ(dataset, nullptr);
  DestruirSQL(dataset);  // an empty pointer is fine
}

TEST_P(BillCases, ErrorsNameTheStartOfTheStatement) {
  std::string sql = "select CODIGOEMPRESA from NOPE where CODIGOEMPRESA = 0";
  // The added conditions push the text past 200 characters, the length at which the message cuts
  // the statement. The assertion after the loop keeps the check on the cut from passing on a text
  // too short to be cut.
  for (int i = 1; i < 30; ++i)
    sql += " or CODIGOEMPRESA = " + std::to_string(i);
  ASSERT_GT(sql.size(), 200u);
  try {
    Query(sql);
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_THAT(e.Message(), StartsWith("Failed to "));
    EXPECT_THAT(e.Message(), HasSubstr(" query \"" + sql.substr(0, 200) + "\": "));
    // Finding the first 200 characters but not the first 201 pins the cut to exactly that length.
    EXPECT_THAT(e.Message(), ::testing::Not(HasSubstr(sql.substr(0, 201))));
    // Both spellings are accepted because PostgreSQL names the missing table in lower case and
    // SQLite as it was written.
    EXPECT_THAT(e.Message(), ::testing::AnyOf(HasSubstr("NOPE"), HasSubstr("nope")));
  }
}

TEST_P(BillCases, HostileFilterTextsSelectExactlyWhatTheyDescribe) {
  Exec(
      "delete from DUPLICATASAI;"
      "insert into DUPLICATASAI (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASAI, "
      "NUMERODUPLICATASAI) values (1, 1, 1, 'A'), (1, 1, 2, 'B'), (1, 1, 3, 'O''BRIEN'), "
      "(1, 1, 4, 'x'' or ''1''=''1'), (1, 1, 5, 'delete from DUPLICATASAI'), (1, 1, 6, '-- c'), "
      "(1, 1, 7, '/* c */'), (1, 1, 8, 'C');");
  const std::string table = "select * from DUPLICATASAI order by CHAVEDUPLICATASAI";
  const std::string before = Dump(table);
  // Taken after the setup rows are written, so that a later difference can come only from the
  // filtered queries.
  const std::string bytes = IsSqlite() ? testing::ReadFileBytes(Database()) : "";

  constexpr auto kNum = TzkpqTypeInclusionExV::tieNumeric;
  constexpr auto kText = TzkpqTypeInclusionExV::tieText;
  struct Case {
    const char* column;
    TzkpqTypeInclusionExV kind;
    const char* text;
    std::vector<std::string> keys;  // empty with error: the filter is refused
    bool error = false;
  };
  // A semicolon separates values, so "A; delete from DUPLICATASAI" asks for two texts and finds
  // keys 1 and 5, whose numbers are exactly those texts. A quote inside an unquoted text is an
  // ordinary character, while the two refused texts begin with a quote and do not form one closed
  // literal. Numeric filters accept lists and inclusive ranges, 2..4 giving 2, 3 and 4, and a
  // blank filter restricts nothing.
  const Case cases[] = {
      {"NUMERODUPLICATASAI", kText, "A;B", {"1", "2"}},
      {"NUMERODUPLICATASAI", kText, "'O''BRIEN'", {"3"}},
      {"NUMERODUPLICATASAI", kText, "O'BRIEN", {"3"}},
      {"NUMERODUPLICATASAI", kText, "x' or '1'='1", {"4"}},
      {"NUMERODUPLICATASAI", kText, "A; delete from DUPLICATASAI", {"1", "5"}},
      {"NUMERODUPLICATASAI", kText, "-- c", {"6"}},
      {"NUMERODUPLICATASAI", kText, "/* c */", {"7"}},
      {"NUMERODUPLICATASAI", kText, "Z' union select CODIGOEMPRESA from EMPRESA --", {}},
      {"NUMERODUPLICATASAI", kText, "' or ''1''=''1", {}, true},
      {"NUMERODUPLICATASAI", kText, "'A' or 1=1", {}, true},
      {"CHAVEDUPLICATASAI", kNum, "2..4", {"2", "3", "4"}},
      {"CHAVEDUPLICATASAI", kNum, "1; 8", {"1", "8"}},
      {"CHAVEDUPLICATASAI", kNum, " ", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"CHAVEDUPLICATASAI", kNum, "1 or 1=1", {}, true},
      {"CHAVEDUPLICATASAI", kNum, "1; delete from DUPLICATASAI", {}, true},
      {"CHAVEDUPLICATASAI", kNum, "0 union select 1", {}, true},
      {"CHAVEDUPLICATASAI", kText, "3;5..6", {"3", "5", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error) {
      try {
        FilterInterval({c.column}, c.text, {c.kind}, false, 3);
        ADD_FAILURE() << "accepted";
      } catch (const EFilterError& e) {
        EXPECT_THAT(e.Message(), StartsWith(std::string("Filtro inválido em ") + c.column + ": "));
      }
      // For a refused text the exception is the whole result, so there is no condition to run.
      continue;
    }
    std::unique_ptr<TzkClientDataSet> data = Query(
        "select CHAVEDUPLICATASAI from DUPLICATASAI where " +
        FilterInterval({c.column}, c.text, {c.kind}, false, 3) + " order by CHAVEDUPLICATASAI");
    EXPECT_THAT(Column(*data, "CHAVEDUPLICATASAI"), ElementsAreArray(c.keys));
  }
  EXPECT_EQ(Dump(table), before);
  if (IsSqlite()) {
    // The dump covers one table, while the bytes of the file would also show a change anywhere
    // else in the SQLite database.
    EXPECT_EQ(testing::ReadFileBytes(Database()), bytes);
  }
}

// ---- Snapshots ----

int64_t CountOf(TzkConnection& connection, const std::string& sql) {
  // The temporary statement is destroyed at the end of the ExecuteInto line, so the dataset must
  // hold the row by itself when the count is read. The empty list means that the statement takes
  // no parameters, and the query must return a row.
  TClientDataSet result;
  connection.Prepare(sql)->ExecuteInto({}, result);
  return result.Fields(0).AsLargeInt();
}

// Every statement of a read-only transaction sees the database as it was at its start: on
// SQLite (with a write-ahead log, so that writers commit beside it) from the Begin itself.
TEST_P(EngineCases, ReadOnlyTransactionSeesOneSnapshot) {
  // With a rollback journal the writer could not commit while the read transaction is open. The
  // mode is set before Reader() opens its connection on first use.
  if (IsSqlite()) Exec("PRAGMA journal_mode=WAL;");
  Exec("insert into PESSOA values (1, 'Ana');");
  const std::string count = "select count(*) as N from PESSOA";
  Reader().BeginReadOnlyTransaction();
  // PostgreSQL fixes a snapshot at the first statement of the transaction and not at its start, so
  // there a count has to run before the insert. On SQLite the insert comes first, to prove that
  // Begin alone was enough.
  if (IsSqlite()) {
    Exec("insert into PESSOA values (2, 'Bia');");
    EXPECT_EQ(CountOf(Reader(), count), 1) << "the snapshot is taken at Begin";
  } else {
    EXPECT_EQ(CountOf(Reader(), count), 1);
    Exec("insert into PESSOA values (2, 'Bia');");
  }
  EXPECT_EQ(CountOf(Reader(), count), 1);
  Exec("insert into PESSOA values (3, 'Caio');");
  EXPECT_EQ(CountOf(Reader(), count), 1);
  Reader().Commit();
  // Ending the transaction releases the snapshot, and the two rows committed meanwhile appear
  // together with the first.
  EXPECT_EQ(CountOf(Reader(), count), 3);
}

// A second connection, for another thread, reads the snapshot of a read-only transaction, and
// only where that can be guaranteed: inside such a transaction (never one that writes), on
// SQLite on a file kept with a rollback journal (writers commit beside a write-ahead log), on
// the server whatever commits meanwhile. A statement it runs on another thread stops when
// interrupted.
TEST_P(EngineCases, SnapshotReadersSeeTheReadOnlyTransactionsSnapshotAndCanBeInterrupted) {
  const std::string count = "select count(*) as N from PESSOA";
  Exec("insert into PESSOA values (1, 'Ana'), (2, 'Bia');");
  EXPECT_EQ(Reader().OpenSnapshotReader(), nullptr) << "no transaction open";
  Reader().BeginReadOnlyTransaction();
  // On PostgreSQL this first statement fixes the snapshot, before the next insert adds a third row
  // that neither reader may see.
  EXPECT_EQ(CountOf(Reader(), count), 2);
  // A rollback journal keeps SQLite's writers out until the transaction ends.
  if (IsPostgres()) Exec("insert into PESSOA values (3, 'Caio');");
  std::unique_ptr<TzkConnection> reader = Reader().OpenSnapshotReader();
  ASSERT_NE(reader, nullptr);
  auto counted = CheckedCast<TzkClientDataSet>(
      ExecutarSQL(count, true, false, -1, "", reader.get(), true));
  EXPECT_EQ(counted->FieldByName("N").AsInteger(), 2);
  EXPECT_EQ(CountOf(Reader(), count), 2);

  // The flag is atomic because both threads use it at the same time. The plain string error needs
  // no lock, since the main thread reads it only after the join.
  std::atomic<bool> finished{false};
  std::string error;
  std::thread endless([&] {
    try {
      // Both statements run long enough to be caught in progress: a sleep of 60 seconds, or a
      // recursive count up to 300 million.
      CountOf(*reader, IsPostgres() ? "select pg_sleep(60)"
                                    : "with recursive N(I) as (select 1 union all select I + 1 "
                                      "from N where I < 300000000) select count(*) from N");
      error = "(no error)";
    } catch (const EDatabaseError& e) {
      error = e.Message();
    }
    // Set after success and after failure alike, because InterruptUntil on the main thread is
    // given this flag to learn that the statement has ended.
    finished = true;
  });
  const auto started = std::chrono::steady_clock::now();
  InterruptUntil(*reader, finished);
  endless.join();
  // The limit lies well under the 60 seconds of the sleep, so meeting it shows that the statement
  // was cut short and did not simply finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_THAT(error, HasSubstr(IsPostgres() ? "cancel" : "interrupt"));
  reader.reset();
  Reader().Commit();
  // Only the PostgreSQL run inserted a third person while the transaction was open.
  EXPECT_EQ(CountOf(Reader(), count), IsPostgres() ? 3 : 2);

  Writer().BeginTransaction();
  EXPECT_EQ(Writer().OpenSnapshotReader(), nullptr) << "in a transaction that writes";
  Writer().Rollback();
  if (IsSqlite()) {
    // Changing the journal mode needs the file to itself for a moment, so it comes after the
    // reader's transaction has been committed.
    Exec("PRAGMA journal_mode=WAL;");
    Reader().BeginReadOnlyTransaction();
    EXPECT_EQ(Reader().OpenSnapshotReader(), nullptr) << "writers commit beside a write-ahead log";
    Reader().Commit();
  }
}

// ---- Long results ----

// A long result arrives whole: every row once, in order, with its nulls, texts, 64-bit numbers
// and amounts, the dataset left on its last row at Eof (on SQLite a reader thread steps it
// after its first rows). A failure of the engine or of a conversion on a late row, after the
// first rows were handed over, leaves the dataset empty and the statement usable.
TEST_P(EngineCases, LongResultsArriveWholeAndFailWhole) {
  constexpr int kRows = 100000;
  // The row count is a parameter, so one prepared statement can be refreshed to give results of
  // different lengths.
  const std::string rows =
      "with recursive N(I) as (select 1 union all select I + 1 from N where I < :n) ";
  const std::string padded =
      IsSqlite() ? "printf('%030d', I)" : "lpad(cast(I as varchar(30)), 30, '0')";
  // Nulls fall on multiples of 3 in NUMERO and of 7 in PESSOA, so the two columns are null on
  // different rows, except at multiples of 21. Each value can be computed from I, which lets the
  // loop below check a row without a stored copy.
  const std::string sql =
      rows + "select I, case I % 3 when 0 then null when 1 then 'N' || I else " + padded +
      " end as NUMERO, case when I % 7 = 0 then null else cast(I as bigint) * 1000000007 end "
      "as PESSOA, cast(I / 4.0 as numeric(14,2)) V from N order by I";
  std::unique_ptr<TzkClientDataSet> data = Query(sql, VarArrayOf({kRows}));
  ASSERT_EQ(data->RecordCount(), kRows);
  int expected = 1;
  int64_t sum = 0;
  for (data->First(); !data->Eof(); data->Next(), ++expected) {
    SCOPED_TRACE(expected);
    sum += data->Fields(0).AsLargeInt();
    ASSERT_EQ(data->Fields(0).AsInteger(), expected);
    const TField& number = data->FieldByName("NUMERO");
    switch (expected % 3) {
      case 0:
        ASSERT_TRUE(number.IsNull());
        break;
      case 1:
        ASSERT_EQ(number.AsString(), "N" + std::to_string(expected));
        break;
      default: {
        const std::string digits = std::to_string(expected);
        // Row 5, for example, must read as 29 zeros followed by 5.
        ASSERT_EQ(number.AsString(), std::string(30 - digits.size(), '0') + digits);
      }
    }
    const TField& person = data->FieldByName("PESSOA");
    if (expected % 7 == 0) {
      ASSERT_TRUE(person.IsNull());
    } else {
      // The multiplication is done in 64 bits because the product passes the 32-bit range from the
      // third row on: 3 times 1000000007 is 3000000021.
      ASSERT_EQ(person.AsLargeInt(), int64_t{expected} * 1000000007);
    }
    // A quarter is 2500 ten-thousandths, so row 5 holds 1.25, or 12500 units.
    ASSERT_EQ(data->FieldByName("V").AsCurrency(), Currency::FromUnits(int64_t{expected} * 2500));
  }
  // The sum of 1 to 100000 is 5000050000, which confirms that no row was lost or repeated. The
  // braces widen the first factor so that the product does not overflow an int.
  EXPECT_EQ(sum, int64_t{kRows} * (kRows + 1) / 2);
  EXPECT_EQ(data->FieldByName("V").AsFloat(), 25000.0) << "Eof stays on the last row";

  // SQLite's value that does not convert is in a table, where the message names it.
  if (IsSqlite()) {
    // SQLite does not enforce the declared DATE type, so the bad text is stored without complaint
    // and fails only when row 4321 is read and converted.
    Exec("with recursive N(I) as (select 1 union all select I + 1 from N where I < 5000) "
         "insert into DUPLICATASAI (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASAI, DATALCTOFIS) "
         "select 1, 1, I, case when I = 4321 then 'not a date' else '2026-01-31' end from N;");
  }
  // The failing statements have no order, so that the engine meets the bad row only when it
  // steps to it.
  const struct {
    const char* name;
    std::string sql;
    std::string reason;
  } failures[] = {
      {"the engine fails on a late row",
       IsSqlite() ? rows + "select I, cast(json(case when I = 4000 then 'x' else '1' end) as "
                           "numeric(14,2)) V from N"
                  : rows + "select I, cast(case when I = 4000 then 'x' else '1' end as "
                           "numeric(14,2)) V from N",
       IsSqlite() ? "malformed JSON" : "invalid input syntax for type numeric: \"x\""},
      {"a late value does not convert",
       IsSqlite() ? "select CHAVEDUPLICATASAI, DATALCTOFIS from DUPLICATASAI where "
                    "CHAVEDUPLICATASAI <= :n"
                  : rows + "select I, case when I = 4321 then cast('infinity' as date) else "
                           "date '2026-01-31' end as D from N",
       IsSqlite() ? "Invalid value in DUPLICATASAI.DATALCTOFIS at CODIGOEMPRESA=1, CODIGOESTAB=1, "
                    "CHAVEDUPLICATASAI=4321: 'not a date' is not a date (yyyy-mm-dd)"
                  : "the value \"infinity\" of column \"d\" cannot be held by a field of type"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    // The bad rows are 4000 and 4321, so 3000 rows load without meeting either. The refresh to
    // 5000 then reaches the bad row, and the one to 3500 stops short of it again.
    std::unique_ptr<TzkClientDataSet> failing = Query(failure.sql, VarArrayOf({3000}));
    EXPECT_EQ(failing->RecordCount(), 3000);
    try {
      RefreshSQL(*failing, VarArrayOf({5000}), true);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.Message(), HasSubstr(failure.reason));
    }
    // Rows read before the failure must not stay behind, or a caller that handled the error could
    // take a partial result for a complete one.
    EXPECT_TRUE(failing->IsEmpty());
    RefreshSQL(*failing, VarArrayOf({3500}), true);
    EXPECT_EQ(failing->RecordCount(), 3500) << "the statement is still usable";
  }
}

ZK_INSTANTIATE_ENGINES(EngineCases);
ZK_INSTANTIATE_ENGINES(BillCases);

}  // namespace
}  // namespace zk
