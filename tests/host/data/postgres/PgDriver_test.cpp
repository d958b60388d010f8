// The PostgreSQL driver against a real server (tests/pg/with-postgres.sh starts one). Each test
// works in a schema of its own, so the tests can run in parallel on one database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/data/Connection.h"
#include "tests/support/FaultInjection.h"
#include "host/data/ahead/KeyedLookup.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "tests/support/Network.h"
#include "tests/pg/PercentEncode.h"

namespace zk {
namespace {

using ::testing::AllOf;
using test::PercentEncode;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kHowToRun =
    "PostgreSQL tests need a server: run them with `tests/pg/with-postgres.sh ctest --preset "
    "default`, or set ZK_PG_URI to a postgresql:// URI of a database they may write to";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}


// `database` with one more connection parameter, in the form the text already has.
std::string WithParam(const std::string& database, const std::string& key,
                      const std::string& value) {
  if (database.find("://") != std::string::npos) {
    return database + (database.find('?') == std::string::npos ? "?" : "&") + key + "=" +
           PercentEncode(value);
  }
  return database + " " + key + "='" + value + "'";
}

// The message of the EDatabaseError that `action` raises; a failure when it raises nothing or
// something else.
std::string DatabaseErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected EDatabaseError, got: " << e.what();
    return {};
  }
  ADD_FAILURE() << "expected EDatabaseError, nothing was raised";
  return {};
}

std::unique_ptr<TClientDataSet> Query(TzkConnection& connection, const std::string& sql,
                                      const std::vector<Variant>& values = {}) {
  auto dataset = std::make_unique<TClientDataSet>();
  connection.Prepare(sql)->ExecuteInto(values, *dataset);
  return dataset;
}

int64_t CountOf(TzkConnection& connection, const std::string& sql,
                const std::vector<Variant>& values = {}) {
  return Query(connection, sql, values)->Fields(0).AsLargeInt();
}

// The plan the server gives `select`, one line of EXPLAIN's text per line.
std::string PlanOf(TzkConnection& connection, const std::string& select) {
  auto rows = Query(connection, "explain " + select);
  std::string text;
  for (rows->First(); !rows->Eof(); rows->Next()) text += rows->Fields(0).AsString() + "\n";
  return text;
}

TDateTime At(int year, int month, int day, int hour, int minute, int second, int msec) {
  return TDateTime{EncodeDate(year, month, day).Value +
                   EncodeTime(hour, minute, second, msec).Value};
}

// A writer and a read-only reader on a schema of the test's own, dropped at the end.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocale("pt_BR");  // a decimal comma: bound numbers must still use '.'
    FUri = Env("ZK_PG_URI");
    if (FUri.empty()) GTEST_SKIP() << kHowToRun;
    std::random_device random;
    FSchema = "zk_test_" + std::to_string(getpid()) + "_" + std::to_string(random() % 100000);
    std::string inSchema = WithParam(FUri, "options", "-csearch_path=" + FSchema);
    FInSchema = inSchema;
    TzkOpenOptions writable;
    writable.ReadOnly = false;
    FWriter = OpenConnection(inSchema, writable);
    FWriter->ExecuteScript("create schema " + FSchema);
    FReader = OpenConnection(inSchema);
  }

  void TearDown() override {
    FReader.reset();
    if (!FWriter) return;
    try {
      FWriter->Rollback();
    } catch (const EDatabaseError&) {
    }
    FWriter->ExecuteScript("drop schema " + FSchema + " cascade");
  }

  std::string FUri, FSchema, FInSchema;
  std::unique_ptr<TzkConnection> FWriter, FReader;
};

// ---- Column types ----

struct TypeCase {
  const char* Name;
  const char* Expression;
  TFieldType Type;
  int Scale;         // checked for ftFixed
  int Size;          // checked for ftString
  Variant Expected;  // Null for a null cell
};

void ExpectValue(TField& field, const Variant& expected) {
  if (expected.IsNull()) {
    EXPECT_TRUE(field.IsNull());
    return;
  }
  ASSERT_FALSE(field.IsNull());
  switch (field.DataType()) {
    case TFieldType::ftInteger:
      EXPECT_EQ(field.AsLargeInt(), expected.AsInt64());
      break;
    case TFieldType::ftFixed:
      EXPECT_EQ(field.AsCurrency().Units, expected.AsCurrency().Units);
      break;
    case TFieldType::ftFloat:
      EXPECT_EQ(field.AsFloat(), expected.AsDouble());  // exact: the server's shortest form
      break;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      EXPECT_NEAR(field.AsDateTime().Value, expected.AsDateTime().Value, 1e-9);
      break;
    case TFieldType::ftBoolean:
      EXPECT_EQ(field.AsBoolean(), expected.AsBoolean());
      break;
    default:
      EXPECT_EQ(field.AsString(), expected.AsString());
      break;
  }
}

TEST_F(PgTest, ColumnTypesFollowTheServersTypes) {
  using T = TFieldType;
  const TypeCase cases[] = {
      {"int2", "cast(-7 as int2)", T::ftInteger, 0, 0, Variant(-7)},
      {"int4", "cast(2147483647 as int4)", T::ftInteger, 0, 0, Variant(2147483647)},
      {"int8 beyond a double's precision", "cast(9007199254740993 as int8)", T::ftInteger, 0, 0,
       Variant(9007199254740993LL)},
      {"numeric(14,2)", "cast(1234.56 as numeric(14,2))", T::ftFixed, 2, 0,
       Variant(Currency::FromUnits(12345600))},
      {"numeric(14,2) negative cents", "cast(-0.05 as numeric(14,2))", T::ftFixed, 2, 0,
       Variant(Currency::FromUnits(-500))},
      {"numeric(14,2) at its largest", "cast(999999999999.99 as numeric(14,2))", T::ftFixed, 2, 0,
       Variant(Currency::FromUnits(9999999999999900))},
      {"numeric(10,4)", "cast(1.2345 as numeric(10,4))", T::ftFixed, 4, 0,
       Variant(Currency::FromUnits(12345))},
      {"numeric(8,0)", "cast(42 as numeric(8,0))", T::ftFixed, 0, 0,
       Variant(Currency::FromUnits(420000))},
      {"numeric without a modifier", "cast(1.5 as numeric)", T::ftFloat, 0, 0, Variant(1.5)},
      {"numeric with more decimals than money keeps", "cast(0.123456 as numeric(20,6))", T::ftFloat,
       0, 0, Variant(0.123456)},
      {"float4", "cast(0.5 as float4)", T::ftFloat, 0, 0, Variant(0.5)},
      {"float8 exactly", "cast(0.1 as float8)", T::ftFloat, 0, 0, Variant(0.1)},
      {"float8 large", "cast(1e300 as float8)", T::ftFloat, 0, 0, Variant(1e300)},
      {"date", "date '2024-02-29'", T::ftDate, 0, 0, Variant(EncodeDate(2024, 2, 29))},
      {"date before 1899", "date '1850-01-01'", T::ftDate, 0, 0, Variant(EncodeDate(1850, 1, 1))},
      {"timestamp", "timestamp '2024-02-29 13:45:30.5'", T::ftDateTime, 0, 0,
       Variant(At(2024, 2, 29, 13, 45, 30, 500))},
      {"timestamptz as the session's wall time", "timestamptz '2024-02-29 13:45:30+00'",
       T::ftDateTime, 0, 0, Variant(At(2024, 2, 29, 10, 45, 30, 0))},
      {"text", "cast('Álvaro d''Ávila' as text)", T::ftString, 0, 0, Variant("Álvaro d'Ávila")},
      {"varchar(60)", "cast('abc' as varchar(60))", T::ftString, 0, 60, Variant("abc")},
      {"char(5) keeps its blanks", "cast('ab' as char(5))", T::ftString, 0, 5, Variant("ab   ")},
      {"name", "cast('pg' as name)", T::ftString, 0, 0, Variant("pg")},
      {"bool true", "true", T::ftBoolean, 0, 0, Variant(true)},
      {"bool false", "1 > 2", T::ftBoolean, 0, 0, Variant(false)},
      {"another type as its text", "interval '1 day 02:00'", T::ftString, 0, 0,
       Variant("1 day 02:00:00")},
      {"null int4", "cast(null as int4)", T::ftInteger, 0, 0, Variant::Null()},
      {"null numeric(14,2)", "cast(null as numeric(14,2))", T::ftFixed, 2, 0, Variant::Null()},
      {"null date", "cast(null as date)", T::ftDate, 0, 0, Variant::Null()},
      {"null text", "cast(null as text)", T::ftString, 0, 0, Variant::Null()},
  };
  FReader->ExecuteScript("set time zone 'America/Sao_Paulo'");  // -03 all year since 2019
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto dataset = Query(*FReader, std::string("select ") + c.Expression + " as V");
    ASSERT_EQ(dataset->FieldCount(), 1);
    TField& field = dataset->Fields(0);
    EXPECT_EQ(field.FieldName(), "v");  // unquoted names come back in lower case
    EXPECT_EQ(&dataset->FieldByName("V"), &field);
    EXPECT_EQ(field.DataType(), c.Type) << FieldTypeName(field.DataType());
    if (c.Type == T::ftFixed) {
      EXPECT_EQ(field.Scale(), c.Scale);
    }
    if (c.Type == T::ftString) {
      EXPECT_EQ(dataset->FieldDefs()[0].Size, c.Size);
    }
    EXPECT_EQ(dataset->RecordCount(), 1);
    ExpectValue(field, c.Expected);
  }
}

// The model queries sum payments over a left join: the plain sum is a numeric without modifier,
// the module's cast gives fixed-point amounts, and installments without payment give nulls.
TEST_F(PgTest, SumsOfALeftJoinKeepExactAmountsAndNulls) {
  FWriter->ExecuteScript(
      "create table PARCELA (CHAVE integer, NUMERO varchar(3), VALORPARCELA numeric(14,2));"
      "create table PGTO (CHAVE integer, NUMERO varchar(3), VALORPAGO numeric(14,2),"
      "                   VALORDESCONTO numeric(14,2));");
  auto parcela = FWriter->Prepare("insert into PARCELA values (:c, :n, :v)");
  parcela->ExecuteCommand({1, "1", Currency::FromUnits(1001000)});
  parcela->ExecuteCommand({1, "2", Currency::FromUnits(2002000)});
  parcela->ExecuteCommand({2, "1", Currency::FromUnits(500000)});
  auto pgto = FWriter->Prepare("insert into PGTO values (:c, :n, :pago, :desconto)");
  pgto->ExecuteCommand({1, "1", 0.1, 0.0});
  pgto->ExecuteCommand({1, "1", 0.2, Currency::FromUnits(500)});
  pgto->ExecuteCommand({1, "2", Currency::FromUnits(2002000), Variant::Null()});

  auto rows = Query(*FReader,
                    "select P.CHAVE ,P.NUMERO ,sum(G.VALORPAGO) SOMA "
                    ",cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO "
                    ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO "
                    "from PARCELA P left join PGTO G "
                    "on G.CHAVE = P.CHAVE and G.NUMERO = P.NUMERO "
                    "group by P.CHAVE, P.NUMERO order by P.CHAVE, P.NUMERO");
  EXPECT_EQ(rows->FieldByName("SOMA").DataType(), TFieldType::ftFloat);
  for (const char* name : {"VALORPAGO", "VALORDESCONTO"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rows->FieldByName(name).DataType(), TFieldType::ftFixed);
    EXPECT_EQ(rows->FieldByName(name).Scale(), 2);
  }
  struct Expected {
    int64_t Pago;  // in ten-thousandths; -1 for null
    int64_t Desconto;
    double Soma;  // -1 for null
  };
  const Expected expected[] = {{3000, 500, 0.3}, {2002000, -1, 200.2}, {-1, -1, -1}};
  ASSERT_EQ(rows->RecordCount(), 3);
  rows->First();
  for (const Expected& e : expected) {
    SCOPED_TRACE("installment " + rows->FieldByName("CHAVE").AsString() + "/" +
                 rows->FieldByName("NUMERO").AsString());
    TField& pago = rows->FieldByName("VALORPAGO");
    TField& desconto = rows->FieldByName("VALORDESCONTO");
    TField& soma = rows->FieldByName("SOMA");
    EXPECT_EQ(pago.IsNull() ? -1 : pago.AsCurrency().Units, e.Pago);
    EXPECT_EQ(desconto.IsNull() ? -1 : desconto.AsCurrency().Units, e.Desconto);
    EXPECT_EQ(soma.IsNull() ? -1 : soma.AsFloat(), e.Soma);
    rows->Next();
  }
}

TEST_F(PgTest, ValuesAFieldCannotHoldFailWithoutSpoilingTheSession) {
  struct Case {
    const char* Name;
    const char* Expression;
    const char* Text;
    TFieldType Type;
  };
  const Case cases[] = {
      {"NaN as money", "cast('NaN' as numeric(14,2))", "NaN", TFieldType::ftFixed},
      {"beyond the money range", "cast(999999999999999.99 as numeric(17,2))", "999999999999999.99",
       TFieldType::ftFixed},
      {"an infinite date", "cast('infinity' as date)", "infinity", TFieldType::ftDate},
      {"a date before Christ", "date '0044-03-15 BC'", "0044-03-15 BC", TFieldType::ftDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string sql = std::string("select ") + c.Expression + " as v";
    EXPECT_EQ(DatabaseErrorOf([&] { Query(*FReader, sql); }),
              "Failed to execute query \"" + sql + "\": the value \"" + c.Text +
                  "\" of column \"v\" cannot be held by a field of type " + FieldTypeName(c.Type));
    EXPECT_EQ(CountOf(*FReader, "select 1"), 1);
  }
}

// ---- Statements and placeholders ----

TEST_F(PgTest, BoundValuesReachTheServerAsTheirPlainText) {
  struct Case {
    const char* Name;
    Variant Value;
    Variant Text;  // Null when the server must see NULL
  };
  const Case cases[] = {
      {"integer", Variant(16), Variant("16")},
      {"int64", Variant(-9007199254740993LL), Variant("-9007199254740993")},
      {"double with a point, whatever the locale", Variant(0.1), Variant("0.1")},
      {"integral double without exponent", Variant(1e20), Variant("100000000000000000000")},
      {"small double without exponent", Variant(1.5e-7), Variant("0.00000015")},
      {"currency", Variant(Currency::FromUnits(123400)), Variant("12.34")},
      {"negative currency", Variant(Currency::FromUnits(-5)), Variant("-0.0005")},
      {"date", Variant(EncodeDate(2024, 2, 29)), Variant("2024-02-29")},
      {"date-time", Variant(At(2024, 2, 29, 13, 45, 30, 0)), Variant("2024-02-29 13:45:30")},
      {"boolean", Variant(true), Variant("true")},
      {"text that tries to end the statement", Variant("x'); drop table t; --"),
       Variant("x'); drop table t; --")},
      {"UTF-8 text", Variant("Álvaro"), Variant("Álvaro")},
      {"empty text stays a text", Variant(""), Variant("")},
      {"null", Variant::Null(), Variant::Null()},
      {"unassigned", Variant(), Variant::Null()},
  };
  auto statement = FReader->Prepare("select cast(:v as text) as t");
  TClientDataSet result;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    statement->ExecuteInto({c.Value}, result);
    ExpectValue(result.FieldByName("t"), c.Text);
  }
}

TEST_F(PgTest, PlaceholdersTakeTheirValuesInOrderOfAppearance) {
  // Nothing in the statement tells the types here: the values' own types are used, also
  // inside a report's transaction, which must survive the server's first refusal.
  FReader->BeginReadOnlyTransaction();
  auto rows = Query(*FReader, "select :b - :a as d, :a as a", {10, 3, 3});
  EXPECT_EQ(rows->FieldByName("d").AsInteger(), 7);
  EXPECT_EQ(rows->FieldByName("a").AsInteger(), 3);
  EXPECT_EQ(CountOf(*FReader, "select 1"), 1);
  FReader->Commit();
  // A name that appears twice takes two values.
  rows = Query(*FReader, "select :x as first, :x as second", {1, 2});
  EXPECT_EQ(rows->FieldByName("first").AsInteger(), 1);
  EXPECT_EQ(rows->FieldByName("second").AsInteger(), 2);
}

TEST_F(PgTest, ValuesThatCannotBeBoundAreRefused) {
  struct Case {
    const char* Name;
    std::vector<Variant> Values;
    const char* Message;
  };
  const Case cases[] = {
      {"too few", {}, "0 value(s) given for 1 placeholder(s)"},
      {"too many", {1, 2}, "2 value(s) given for 1 placeholder(s)"},
      {"an array",
       {VarArrayOf({1, 2})},
       "Parameter 1 is an array; only single values can be bound"},
      {"a NUL inside a text",
       {Variant(std::string("a\0b", 3))},
       "Parameter 1 contains a NUL character, which a PostgreSQL text cannot hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DatabaseErrorOf([&] { Query(*FReader, "select :a as a", c.Values); }),
              std::string("Failed to execute query \"select :a as a\": ") + c.Message);
  }
}

// The fiscal document lookup runs once per bill: one server-side statement, re-executed.
TEST_F(PgTest, RefreshReusesOneServerSidePreparedStatement) {
  FWriter->ExecuteScript(
      "create table LCTOFISSAI (CODIGOEMPRESA integer, CHAVELCTOFISSAI integer,"
      "  ESPECIENF varchar(5), NUMERONF varchar(10), SERIENF varchar(3));"
      "insert into LCTOFISSAI values (1, 16, 'NFE', '1001', '1'), (1, 17, 'NFS', '1002', '');");
  const std::string sql =
      "select ESPECIENF ,NUMERONF ,SERIENF from LCTOFISSAI where CODIGOEMPRESA = "
      ":pCodigoEmpresa and CHAVELCTOFISSAI = :pChaveLcto ";
  auto preparedCopies = [&] {
    return CountOf(*FReader, "select count(*) from pg_prepared_statements where statement like :p",
                   {"%LCTOFISSAI where CODIGOEMPRESA = $1 and CHAVELCTOFISSAI = $2%"});
  };
  auto nota = CheckedCast<TzkClientDataSet>(
      ExecutarSQL(sql, VarArrayOf({1, 16.0}), true, true, -1, "", FReader.get(), true));
  ASSERT_TRUE(nota);
  EXPECT_EQ(nota->FieldByName("ESPECIENF").AsString(), "NFE");

  RefreshSQL(*nota, VarArrayOf({1, 17.0}), true);
  EXPECT_EQ(nota->FieldByName("ESPECIENF").AsString(), "NFS");
  EXPECT_EQ(nota->FieldByName("SERIENF").AsString(), "");
  RefreshSQL(*nota, VarArrayOf({2, 16.0}), true);
  EXPECT_TRUE(nota->IsEmpty());
  RefreshSQL(*nota, VarArrayOf({1, 16.0}), true);
  EXPECT_EQ(nota->FieldByName("NUMERONF").AsString(), "1001");
  EXPECT_EQ(preparedCopies(), 1);

  DestruirSQL(nota);
  EXPECT_EQ(preparedCopies(), 0);  // freed on the server with its dataset
}

// ---- Errors ----

TEST_F(PgTest, ServerErrorsNameTheStatementAndTheServersMessage) {
  const std::string longTail(250, 'x');
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 250; ++i)
      s += "Á";
    return s;
  }();
  struct Case {
    const char* Name;
    std::string Sql;
    std::string Shown;  // the start of the statement in the message
    std::string Message;
  };
  const Case cases[] = {
      {"missing table", "select * from no_such_table", "select * from no_such_table",
       "relation \"no_such_table\" does not exist"},
      {"long statement cut at 200 characters",
       "select * from no_such_table where " + longTail + " = 1",
       ("select * from no_such_table where " + longTail).substr(0, 200),
       "relation \"no_such_table\" does not exist"},
      {"cut between characters, not bytes", "select '" + accents + "' from no_such_table",
       "select '" + accents.substr(0, 2 * 192), "relation \"no_such_table\" does not exist"},
      {"failure after some rows arrived", "select 1 / (3 - g) as v from generate_series(1, 5) g",
       "select 1 / (3 - g) as v from generate_series(1, 5) g", "division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientDataSet target;
    EXPECT_EQ(DatabaseErrorOf([&] { FReader->Prepare(c.Sql)->ExecuteInto({}, target); }),
              "Failed to execute query \"" + c.Shown + "\": " + c.Message);
    EXPECT_EQ(target.RecordCount(), 0);           // never a partial result
    EXPECT_EQ(CountOf(*FReader, "select 1"), 1);  // the session goes on
  }
}

TEST_F(PgTest, ScriptErrorsNameTheLineAndUndoTheScript) {
  EXPECT_EQ(DatabaseErrorOf([&] {
              FWriter->ExecuteScript(
                  "create table A (ID integer);\ncreate table B (ID integer);\n"
                  "insert into NOPE values (1);\n");
            }),
            "Failed to execute query \"create table A (ID integer);\ncreate table B (ID "
            "integer);\ninsert into NOPE values (1);\n\": relation \"nope\" does not exist "
            "(line 3 of the script)");
  EXPECT_EQ(
      CountOf(*FReader, "select count(*) from information_schema.tables where table_schema = :s",
              {FSchema}),
      0);
}

// ---- Sessions and transactions ----

TEST_F(PgTest, ReadOnlySessionsRefuseEveryWrite) {
  FWriter->ExecuteScript("create table T (ID integer)");
  EXPECT_EQ(
      DatabaseErrorOf([&] { FReader->Prepare("insert into T values (1)")->ExecuteCommand({}); }),
      "Failed to execute query \"insert into T values (1)\": cannot execute INSERT in a "
      "read-only transaction");
  EXPECT_EQ(DatabaseErrorOf([&] { FReader->ExecuteScript("create table U (ID integer)"); }),
            "Failed to execute query \"create table U (ID integer)\": cannot execute CREATE TABLE "
            "in a read-only transaction");
  // Options of the connection text cannot lift it.
  auto defiant = OpenConnection(WithParam(
      FUri, "options", "-csearch_path=" + FSchema + " -cdefault_transaction_read_only=off"));
  EXPECT_THAT(
      DatabaseErrorOf([&] { defiant->Prepare("insert into T values (1)")->ExecuteCommand({}); }),
      HasSubstr("cannot execute INSERT in a read-only transaction"));
  FReader->BeginTransaction();  // a plain BEGIN is read-only too
  EXPECT_THAT(DatabaseErrorOf([&] { FReader->Prepare("delete from T")->ExecuteCommand({}); }),
              HasSubstr("cannot execute DELETE in a read-only transaction"));
  FReader->Rollback();

  FWriter->Prepare("insert into T values (:id)")->ExecuteCommand({1});
  EXPECT_EQ(CountOf(*FReader, "select count(*) from T"), 1);
}

// The report's groupings have about a row per group, which the planner underestimates: the
// hash table it picks then spills to disk and is sorted once more. The text's own options may
// still choose hashing.
TEST_F(PgTest, GroupingsAreSortedUnlessTheTextsOptionsChooseHashing) {
  FWriter->ExecuteScript(
      "create table G (ID integer, V integer); "
      "insert into G select i % 5000, i from generate_series(1, 20000) i; analyze G;");
  const auto plan = [](TzkConnection& connection) {
    return PlanOf(connection, "select ID, sum(V) from G group by ID");
  };
  EXPECT_THAT(plan(*FReader), AllOf(HasSubstr("GroupAggregate"), Not(HasSubstr("HashAggregate"))));
  auto hashing = OpenConnection(
      WithParam(FUri, "options", "-csearch_path=" + FSchema + " -cenable_hashagg=on"));
  EXPECT_THAT(plan(*hashing), HasSubstr("HashAggregate"));
}

// Tables of a few MB, below the server's own threshold, are scanned by parallel workers on a
// report session; the text's own options may still set the threshold back.
TEST_F(PgTest, TablesOfAFewMegabytesAreScannedInParallelUnlessTheTextsOptionsSayOtherwise) {
  FWriter->ExecuteScript(
      "create table A (K integer, V integer); "
      "insert into A select i, i % 7 from generate_series(1, 100000) i; analyze A; "
      "create table B (K integer, V integer); "
      "insert into B select i / 2, i from generate_series(1, 200000) i; analyze B;");
  const auto plan = [](TzkConnection& connection) {
    return PlanOf(connection, "select A.V, sum(B.V) from A join B on B.K = A.K group by A.V");
  };
  EXPECT_THAT(plan(*FReader), HasSubstr("Parallel Seq Scan on a"));
  auto serversOwn = OpenConnection(WithParam(
      FUri, "options", "-csearch_path=" + FSchema + " -cmin_parallel_table_scan_size=8MB"));
  EXPECT_THAT(plan(*serversOwn), Not(HasSubstr("Parallel")));
}

// ---- Pipelines ----

TEST_F(PgTest, PipelinedExecutionsGiveWhatExecutingEachGivesInTheRunsSnapshot) {
  FWriter->ExecuteScript(
      "create table P (ID integer primary key, NAME varchar(20));"
      "insert into P select i, 'p' || i from generate_series(1, 600) i;");
  const std::string sql = "select NAME from P where ID = :id";
  FReader->BeginReadOnlyTransaction();
  EXPECT_EQ(CountOf(*FReader, "select count(*) from P"), 600);  // the snapshot is taken
  std::unique_ptr<TzkPipeline> pipeline = FReader->OpenPipeline(sql);
  ASSERT_NE(pipeline, nullptr) << "the server has pipeline mode from PostgreSQL 14 on";
  // Written after the snapshot was taken: no execution sees it.
  FWriter->Prepare("update P set NAME = 'changed'")->ExecuteCommand({});
  TClientDataSet result;
  int sent = 0;
  for (int id = 1; id <= 600; ++id) {
    SCOPED_TRACE(id);
    while (sent < 600 && sent < id + 100) {
      const int next = ++sent;
      pipeline->Send({Variant(next % 97 == 0 ? 9999 : next)});
      if (sent % 50 == 0) pipeline->Flush();
    }
    if (sent == 600) pipeline->Flush();
    // Another statement on the same connection meanwhile: the pending results are kept.
    if (id % 150 == 0) {
      EXPECT_EQ(CountOf(*FReader, "select count(*) from P where NAME = 'changed'"), 0);
    }
    pipeline->Read(result);
    if (id % 97 == 0) {
      EXPECT_TRUE(result.IsEmpty());
    } else {
      ASSERT_EQ(result.RecordCount(), 1);
      EXPECT_EQ(result.FieldByName("NAME").AsString(), "p" + std::to_string(id));
    }
  }
  EXPECT_EQ(pipeline->Pending(), 0u);
  pipeline.reset();
  EXPECT_EQ(CountOf(*FReader, "select count(*) from P where NAME = 'changed'"), 0);
  FReader->Commit();
}

TEST_F(PgTest, AFailedPipelinedExecutionLeavesTheTransactionAsItWas) {
  FWriter->ExecuteScript("create table Q (ID integer); insert into Q values (1);");
  FReader->BeginReadOnlyTransaction();
  EXPECT_EQ(CountOf(*FReader, "select count(*) from Q"), 1);
  FWriter->Prepare("insert into Q values (2)")->ExecuteCommand({});
  std::unique_ptr<TzkPipeline> pipeline = FReader->OpenPipeline("select 10 / :d as R");
  ASSERT_NE(pipeline, nullptr);
  for (int d : {1, 2, 0, 5, 10}) pipeline->Send({Variant(d)});
  pipeline->Flush();
  for (int d : {6, 3}) pipeline->Send({Variant(d)});  // a second batch, already sent
  pipeline->Flush();
  TClientDataSet result;
  pipeline->Read(result);
  EXPECT_EQ(result.Fields(0).AsInteger(), 10);
  pipeline->Read(result);
  EXPECT_EQ(result.Fields(0).AsInteger(), 5);
  EXPECT_THAT(DatabaseErrorOf([&] { pipeline->Read(result); }),
              AllOf(StartsWith("Failed to execute query \"select 10 / :d as R\": "),
                    HasSubstr("division by zero")));
  // What was sent after the failure fails too: it never ran.
  EXPECT_THAT(DatabaseErrorOf([&] { pipeline->Read(result); }), HasSubstr("select 10 / :d"));
  pipeline.reset();
  // The transaction goes on, with its snapshot.
  EXPECT_EQ(CountOf(*FReader, "select count(*) from Q"), 1);
  FReader->Commit();
  EXPECT_EQ(CountOf(*FReader, "select count(*) from Q"), 2);
}

// The document lookup of a walk, as the report asks for it: pipelined, it logs what executing
// each lookup logs, also for rows the walk skips, values it did not plan, and a pipeline that
// fails (through the fault wrapper).
TEST_F(PgTest, AKeyedLookupLogsWhatExecutingEachLookupLogs) {
  FWriter->ExecuteScript(
      "create table D (ID integer primary key, NAME varchar(20));"
      "insert into D select i, 'd' || i from generate_series(1, 700) i;");
  const std::string sql = "select NAME from D where ID = :id";
  TClientDataSet walk;
  walk.FieldDefs().Add("ID", TFieldType::ftInteger);
  walk.CreateDataSet();
  for (int id = 1; id <= 700; ++id) {
    walk.Append();
    walk.Fields(0).SetAsVariant(Variant(id % 10 == 0 ? 0 : id));  // 0: looks up nothing
    walk.Post();
  }
  const auto keyOf = [&]() -> std::optional<Variant> {
    const int id = walk.Fields(0).AsInteger();
    if (id == 0) return std::nullopt;
    return VarArrayOf({Variant(id)});
  };
  // The walk's lookups, one at a time, then through the keyed lookup.
  auto lookups = [&](bool planned, int faultAt) {
    TzkFaultInjector injector;
    std::unique_ptr<TzkConnection> connection = WrapWithFaults(OpenConnection(FInSchema), injector);
    SetDefaultConnection(connection.get());
    std::vector<std::string> log;
    SetSqlObserver([&](const TzkSqlExecution& e) {
      log.push_back(e.Params.empty() ? "-" : e.Params[0].AsString() + ":" + std::to_string(e.Rows));
    });
    connection->BeginReadOnlyTransaction();
    {
      std::unique_ptr<TzkKeyedLookup> lookup =
          planned ? std::make_unique<TzkKeyedLookup>(sql, walk, keyOf)
                  : std::make_unique<TzkKeyedLookup>(sql);
      TzkFaultScope scope(injector, 0, faultAt);
      std::unique_ptr<TzkClientDataSet> target;
      for (walk.First(); !walk.Eof(); walk.Next()) {
        const int id = walk.Fields(0).AsInteger();
        if (id == 0 || id % 7 == 0) continue;  // rows without a lookup, rows the walk skips
        lookup->Execute(VarArrayOf({Variant(id == 333 ? 9999 : id)}), target);
        EXPECT_EQ(target->IsEmpty() ? std::string("-") : target->Fields(0).AsString(),
                  id == 333 ? "-" : "d" + std::to_string(id));
      }
    }
    connection->Commit();
    SetSqlObserver({});
    SetDefaultConnection(nullptr);
    return log;
  };
  const std::vector<std::string> expected = lookups(false, 0);
  ASSERT_EQ(expected.size(), 540u);
  EXPECT_EQ(lookups(true, 0), expected);
  // The first lookup runs on its own (prepare, execute, fetch); the 4th call, the pipeline's
  // first read, fails: from then on the lookup executes the statement itself.
  EXPECT_EQ(lookups(true, 4), expected);
}

TEST_F(PgTest, CommitOfAFailedTransactionIsAnError) {
  FWriter->ExecuteScript("create table T (ID integer primary key)");
  FWriter->BeginTransaction();
  auto insert = FWriter->Prepare("insert into T values (:id)");
  insert->ExecuteCommand({1});
  EXPECT_EQ(DatabaseErrorOf([&] { insert->ExecuteCommand({1}); }),
            "Failed to execute query \"insert into T values (:id)\": duplicate key value violates "
            "unique constraint \"t_pkey\". Key (id)=(1) already exists.");
  EXPECT_EQ(DatabaseErrorOf([&] { FWriter->Commit(); }),
            "Failed to execute query \"COMMIT\": the transaction was rolled back because a "
            "statement in it failed");
  EXPECT_EQ(CountOf(*FReader, "select count(*) from T"), 0);
}

TEST_F(PgTest, ALostConnectionEndsTheRunWithAClearError) {
  FWriter->ExecuteScript("create table T (ID integer)");
  struct Case {
    const char* Name;
    std::string Sql;
    std::vector<Variant> Values;
  };
  // The loss is first noticed by a statement already prepared, or by one prepared now.
  const Case cases[] = {
      {"re-executed statement", "select count(*) from T", {}},
      {"new statement with values", "select count(*) from T where ID = :id", {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FReader = OpenConnection(WithParam(FUri, "options", "-csearch_path=" + FSchema));
    FReader->BeginReadOnlyTransaction();
    auto statement = FReader->Prepare("select count(*) from T");
    TClientDataSet result;
    statement->ExecuteInto({}, result);
    const int64_t pid = CountOf(*FReader, "select pg_backend_pid()");
    ASSERT_TRUE(
        Query(*FWriter, "select pg_terminate_backend(:pid, 10000)", {pid})->Fields(0).AsBoolean());

    EXPECT_THAT(DatabaseErrorOf([&] { Query(*FReader, c.Sql, c.Values); }),
                StartsWith("Failed to execute query \"" + c.Sql +
                           "\": Conexão com o servidor PostgreSQL perdida"));
    EXPECT_EQ(DatabaseErrorOf([&] { statement->ExecuteInto({}, result); }),
              "Failed to execute query \"select count(*) from T\": Conexão com o servidor "
              "PostgreSQL perdida");
    EXPECT_EQ(DatabaseErrorOf([&] { Query(*FReader, "select 1"); }),
              "Failed to execute query \"select 1\": Conexão com o servidor PostgreSQL perdida");
    EXPECT_EQ(DatabaseErrorOf([&] { FReader->Commit(); }),
              "Failed to execute query \"COMMIT\": Conexão com o servidor PostgreSQL perdida");
  }
}

TEST_F(PgTest, AStatementThatOutlivesItsConnectionFailsCleanly) {
  auto statement = FReader->Prepare("select 1");
  TClientDataSet result;
  statement->ExecuteInto({}, result);
  FReader.reset();
  EXPECT_EQ(DatabaseErrorOf([&] { statement->ExecuteInto({}, result); }),
            "Failed to execute query \"select 1\": the connection is closed");
}

// ---- Connecting (these need no server) ----

// ---- Wait limits ----

double SecondsOf(const std::function<void()>& action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(PgTest, AStatementPastTheStatementTimeoutFailsNamingIt) {
  struct Case {
    const char* Name;
    std::string Text;
    int Limit;
    bool TimedOut;
  };
  const Case cases[] = {
      {"past the limit", FInSchema, 1, true},
      {"no limit", FInSchema, 0, false},
      {"the text's own statement_timeout wins",
       WithParam(FUri, "options", "-csearch_path=" + FSchema + " -cstatement_timeout=0"), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TzkOpenOptions options;
    options.Limits.StatementSeconds = c.Limit;
    std::unique_ptr<TzkConnection> reader = OpenConnection(c.Text, options);
    reader->BeginReadOnlyTransaction();
    const auto sleep = [&] { Query(*reader, "select pg_sleep(1.5)"); };
    if (c.TimedOut) {
      try {
        sleep();
        ADD_FAILURE() << "the statement ran past its limit";
      } catch (const EDatabaseTimeout& e) {
        EXPECT_EQ(e.Message(),
                  "Failed to execute query \"select pg_sleep(1.5)\": canceling statement due to "
                  "statement timeout (it ran longer than the statement timeout of 1 s)");
      }
    } else {
      EXPECT_NO_THROW(sleep());
    }
  }
}

// A server that takes the connection and never answers the start of the session.
TEST(PgConnect, ASilentServerFailsWithinTheConnectTimeout) {
  test::TSilentServer silent;
  const std::string text =
      "postgresql://zk@127.0.0.1:" + std::to_string(silent.Port()) + "/zk?sslmode=disable";
  TzkOpenOptions options;
  options.Limits.ConnectSeconds = 2;
  double took = SecondsOf([&] {
    try {
      OpenConnection(text, options);
      ADD_FAILURE() << "connected to a silent server";
    } catch (const EDatabaseTimeout& e) {
      EXPECT_THAT(e.Message(), HasSubstr("timeout expired (no answer within the connect timeout "
                                         "of 2 s)"));
    }
  });
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 6.0);
  // The text's own connect_timeout wins over the limit.
  took = SecondsOf([&] {
    EXPECT_THAT(DatabaseErrorOf([&] { OpenConnection(text + "&connect_timeout=3", options); }),
                HasSubstr("timeout expired"));
  });
  EXPECT_GE(took, 2.9);
}

TEST(PgConnect, ARefusedConnectionSaysWhereAndHidesThePassword) {
  // Port 1 of the loopback address, where nothing listens (a Unix socket folder would not
  // serve on Windows, whose libpq reaches servers over TCP only).
  const std::string password = "Pa55-s3cret";
  struct Case {
    const char* Name;
    std::string Text;
  };
  const Case cases[] = {
      {"URI with a password parameter",
       "postgresql:///nodb?host=127.0.0.1&port=1&user=zk&password=" + password},
      {"URI with user:password@", "postgres://zk:" + password + "@127.0.0.1:1/nodb"},
      {"key=value", "host=127.0.0.1 port=1 dbname=nodb user=zk password='" + password + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string message = DatabaseErrorOf([&] { OpenConnection(c.Text); });
    EXPECT_THAT(message, StartsWith("Could not connect to PostgreSQL database \"nodb\" on host "
                                    "\"127.0.0.1\", port 1: connection to server at \"127.0.0.1\", "
                                    "port 1 failed: Connection refused"));
    EXPECT_THAT(message, Not(HasSubstr(password)));
    EXPECT_THAT(message, Not(HasSubstr("\n")));
  }
}

TEST(PgConnect, AConnectionTextThatCannotBeReadHidesThePassword) {
  // libpq quotes the offending piece, here the password itself.
  EXPECT_EQ(DatabaseErrorOf([] { OpenConnection("postgresql://zk:%zzPa55@localhost/nodb"); }),
            "Invalid PostgreSQL connection text: invalid percent-encoded token: \"********\"");
}

TEST(PgConnect, DatabaseTextsShownToPeopleHaveTheirPasswordMasked) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"uri", "postgresql://zk:s3cr%65t@db.local:5433/contas",
       "postgresql://zk:********@db.local:5433/contas"},
      {"key=value", "host=db.local password=s3cret dbname=contas",
       "host=db.local password=******** dbname=contas"},
      {"no password", "postgresql://zk@db.local/contas", "postgresql://zk@db.local/contas"},
      {"sqlite file", "/tmp/a password=x.sqlite", "/tmp/a password=x.sqlite"},
      // Spellings libpq reads that a reading of the raw text alone once left in the clear.
      {"scheme in capitals", "POSTGRESQL://zk:s3cret@db.local/contas",
       "POSTGRESQL://zk:********@db.local/contas"},
      {"leading blanks", "  postgres://zk:s3cret@db.local/contas",
       "  postgres://zk:********@db.local/contas"},
      {"'?' in the password", "postgresql://zk:s3?cret@db.local/contas",
       "postgresql://zk:********@db.local/contas"},
      {"query parameter", "postgresql://db.local/contas?user=zk&password=s3cret&port=5433",
       "postgresql://db.local/contas?user=zk&password=********&port=5433"},
      {"percent-encoded key", "postgresql://db.local/contas?%70assword=s3cret",
       "postgresql://db.local/contas?%70assword=********"},
      {"both places", "postgresql://zk:one@db.local/contas?password=s3cret",
       "postgresql://zk:********@db.local/contas?password=********"},
      {"sslpassword", "postgresql://db.local/contas?sslpassword=s3cret",
       "postgresql://db.local/contas?sslpassword=********"},
      {"quoted, with blanks and escapes", "host=db.local password='s3 c\\'ret' dbname=contas",
       "host=db.local password=******** dbname=contas"},
      {"blanks around =", "host=db.local password = s3cret dbname=contas",
       "host=db.local password = ******** dbname=contas"},
      {"escaped unquoted", "host=db.local password=s3\\ cret dbname=contas",
       "host=db.local password=******** dbname=contas"},
      {"given twice", "password=first host=db.local password=s3cret",
       "password=******** host=db.local password=********"},
      {"unreadable", "postgresql://zk:s3cret@db.local/contas?port=x%zz",
       "a PostgreSQL database (a connection text that cannot be read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeDatabase(c.text), c.shown);
    EXPECT_THAT(DescribeDatabase(c.text), Not(HasSubstr("s3")));
  }
}

TEST(PgConnect, AWrongPasswordIsRefusedWithoutShowingIt) {
  std::string uri = Env("ZK_PG_PASSWORD_URI");
  if (uri.empty()) {
    GTEST_SKIP() << "needs a role that logs in with a password (ZK_PG_PASSWORD_URI); " << kHowToRun;
  }
  const std::string password = "Wr0ng-Pa55word";
  std::string message =
      DatabaseErrorOf([&] { OpenConnection(WithParam(uri, "password", password)); });
  // std::regex: gtest's own regular expressions are only the simple ones on Windows.
  EXPECT_TRUE(std::regex_search(
      message, std::regex("^Could not connect to PostgreSQL database \"[^\"]+\" on host "
                          "\"[^\"]+\", port [0-9]+: ")))
      << message;
  EXPECT_THAT(message, HasSubstr("password authentication failed for user \"zk_password\""));
  EXPECT_THAT(message, Not(HasSubstr(password)));
}

}  // namespace
}  // namespace zk
