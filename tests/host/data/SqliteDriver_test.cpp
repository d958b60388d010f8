// What only the SQLite driver does: types from values and from casts in the statement text,
// its own messages, snapshots of read-only transactions, shared with a second connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/FaultInjection.h"
#include "host/data/ahead/Lookahead.h"
#include "host/data/ahead/QueryAhead.h"
#include "host/data/zkSQL.h"
#include "platform/DateTime.h"
#include "platform/Parallel.h"
#include "tests/host/data/EngineHarness.h"

namespace zk {
namespace {

using ::testing::ElementsAreArray;
using testing::ExpectThrowMessage;

// Runs SQL through the driver and compares the resulting dataset, error text or observer log with
// fixed expectations or with the same statement executed directly. Exec prepares the tables, Query
// reads them, and the raw engine is reached through Writer() where a second opinion is needed. The
// run-ahead tests follow a fixed order: a read-only transaction on Reader() is begun first,
// because the second connection shares its snapshot, then the plan or statement is started, then
// results are taken, and the transaction is committed last. Helper threads are granted by a scope
// object, so a test can also withdraw them and check the inline path.
class SqliteCases : public testing::EngineTest {};

// An expression column has no declared type, so the driver must derive one. The cases fix the
// rules: integers mixed with a real widen to float, a number mixed with text becomes string, nulls
// do not influence the type, and a column holding nothing but nulls falls back to string.
TEST_P(SqliteCases, UndeclaredColumnsAreTypedFromTheStatementOrTheirValues) {
  // 0.1 + 0.2 is 0.30000000000000004 in binary floating point, and SQLite's own cast to
  // numeric(14,2) does not round. The "cast sum" case can therefore give "0,3" only if the driver
  // applies the scale written in the cast.
  Exec(
      "insert into DUPLICATASAIPARCELA values (1, 1, 10, '1', '1', '2026-02-10', 0.1, 1);"
      "insert into DUPLICATASAIPARCELA values (1, 1, 10, '1', '2', '2026-02-10', 0.2, 1);");
  // Scale is nonzero only for ftFixed cases, where it comes from the second number of the cast.
  struct Case {
    const char* name;
    const char* sql;
    TFieldType type;
    int scale;
    std::vector<std::string> values;  // AsString in pt_BR, "<null>" for NULL
  };
  // The casts pin the rounding: 2.675 is stored as a double slightly below that value yet must
  // give 2,68, and 1.25 at one decimal must give 1,3, so halves move away from zero on the decimal
  // value. The cast counts only when it is the whole column expression; inside a literal or
  // followed by "+ 0.5" it is ignored and the values decide. With numeric(9,6) the column becomes
  // a float, which keeps all six decimals.
  const Case cases[] = {
      {"integer expression", "select 1 + 1 as X", TFieldType::ftInteger, 0, {"2"}},
      {"real expression", "select 1.5 as X", TFieldType::ftFloat, 0, {"1,5"}},
      {"text expression", "select 'a' || 'b' as X", TFieldType::ftString, 0, {"ab"}},
      {"integers then a real",
       "select 1 as X union all select 2.5",
       TFieldType::ftFloat,
       0,
       {"1", "2,5"}},
      {"integer and text",
       "select 1 as X union all select 'a'",
       TFieldType::ftString,
       0,
       {"1", "a"}},
      {"integers and nulls",
       "select null as X union all select 7",
       TFieldType::ftInteger,
       0,
       {"<null>", "7"}},
      {"only nulls", "select null as X", TFieldType::ftString, 0, {"<null>"}},
      {"count", "select count(*) as X from DUPLICATASAIPARCELA", TFieldType::ftInteger, 0, {"2"}},
      {"cast sum with an alias",
       "select cast(sum(VALORPARCELA) as numeric(14,2)) X from DUPLICATASAIPARCELA",
       TFieldType::ftFixed,
       2,
       {"0,3"}},
      {"cast with AS and capitals",
       "select CAST(2.675 AS DECIMAL(10,2)) AS X",
       TFieldType::ftFixed,
       2,
       {"2,68"}},
      {"cast of nothing",
       "select cast(sum(VALORPARCELA) as numeric(14,2)) X from "
       "DUPLICATASAIPARCELA where 1=0",
       TFieldType::ftFixed,
       2,
       {"<null>"}},
      {"cast of an integer", "select cast(3 as numeric(14,2)) X", TFieldType::ftFixed, 2, {"3"}},
      {"cast with a quoted alias",
       "select cast(1.25 as numeric(5,1)) \"X\"",
       TFieldType::ftFixed,
       1,
       {"1,3"}},
      {"cast without an alias",
       "select cast(0.5 as numeric(3,1))",
       TFieldType::ftFixed,
       1,
       {"0,5"}},
      {"cast finer than a fixed-point field",
       "select cast(0.123456 as numeric(9,6)) X",
       TFieldType::ftFloat,
       0,
       {"0,123456"}},
      {"cast text inside a literal",
       "select 'cast(1 as numeric(3,1)) X' as X",
       TFieldType::ftString,
       0,
       {"cast(1 as numeric(3,1)) X"}},
      {"cast inside a larger expression",
       "select cast(1 as numeric(3,1)) + 0.5 X",
       TFieldType::ftFloat,
       0,
       {"1,5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TzkClientDataSet> data = Query(c.sql);
    ASSERT_EQ(data->FieldCount(), 1);
    EXPECT_EQ(data->Fields(0).DataType(), c.type) << FieldTypeName(data->Fields(0).DataType());
    EXPECT_EQ(data->Fields(0).Scale(), c.scale);
    // The name is read from the field because the case without an alias has no column called X.
    EXPECT_THAT(Column(*data, data->Fields(0).FieldName()), ElementsAreArray(c.values));
  }
}

// Messages are compared whole, so a change of wording, quoting or row identification in the driver
// shows up here.
TEST_P(SqliteCases, ErrorMessages) {
  // SQLite accepts '31/01/2026' in a date column because it does not enforce declared types; the
  // error can only appear when the value is read. The EMPRESA row is there to be found intact at
  // the end.
  Exec(
      "insert into EMPRESA values (1, 'Uma');"
      "insert into DUPLICATASAI (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASAI, DATALCTOFIS) "
      "values (1, 1, 1, '31/01/2026');");
  struct Case {
    const char* name;
    const char* sql;
    std::string message;
  };
  // These statements fail without parameters. Text holding two statements is refused as a whole
  // when prepared, and text holding only a comment counts as no statement. The bad date is located
  // by its three key columns although the select names only DATALCTOFIS.
  const Case cases[] = {
      {"syntax", "selec 1", "Failed to prepare query \"selec 1\": near \"selec\": syntax error"},
      {"missing table", "select * from NOPE",
       "Failed to prepare query \"select * from NOPE\": no such table: NOPE"},
      {"missing column", "select NOPE from EMPRESA",
       "Failed to prepare query \"select NOPE from EMPRESA\": no such column: NOPE"},
      {"second statement", "select 1; delete from EMPRESA",
       "Failed to prepare query \"select 1; delete from EMPRESA\": the text holds more than one "
       "statement"},
      {"no statement", " -- nothing",
       "Failed to prepare query \" -- nothing\": the text holds no statement"},
      {"date column holding no ISO date", "select DATALCTOFIS from DUPLICATASAI",
       "Invalid value in DUPLICATASAI.DATALCTOFIS at CODIGOEMPRESA=1, CODIGOESTAB=1, "
       "CHAVEDUPLICATASAI=1: '31/01/2026' is not a date (yyyy-mm-dd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectThrowMessage<EDatabaseError>([&] { Query(c.sql); }, c.message);
  }
  // A wrong number of values is found when executing, not when preparing, hence the different
  // start of the message.
  ExpectThrowMessage<EDatabaseError>(
      [&] {
        Query("select * from EMPRESA where CODIGOEMPRESA = :a or NOMEEMPRESA = :b",
              VarArrayOf({1}));
      },
      "Failed to execute query \"select * from EMPRESA where CODIGOEMPRESA = :a or NOMEEMPRESA = "
      ":b\": 1 value(s) given for 2 placeholder(s)");
  // The outer array is the parameter list and the inner one is the value of its first entry.
  // Parameters are counted from 1 in the message and carry the placeholder's name.
  ExpectThrowMessage<EDatabaseError>(
      [&] {
        Query("select * from EMPRESA where CODIGOEMPRESA = :a", VarArrayOf({VarArrayOf({1})}));
      },
      "Failed to execute query \"select * from EMPRESA where CODIGOEMPRESA = :a\": parameter 1 "
      "(:a) is an array; only single values can be bound");
  EXPECT_EQ(Dump("select * from EMPRESA"), "1|Uma|\n") << "the second statement never ran";
}

// A dataset that held good rows must not keep them, nor part of the new ones, when a refresh
// fails, or callers would read data belonging to other parameters.
TEST_P(SqliteCases, FailedRefreshLeavesTheDatasetEmptyNotHalfFilled) {
  Exec(
      "insert into DUPLICATASAI (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATASAI, DATALCTOFIS) "
      "values (1, 1, 1, '2026-01-31'), (1, 1, 2, '2026-02-01'), (2, 1, 3, 'not a date');");
  std::unique_ptr<TzkClientDataSet> data =
      Query("select DATALCTOFIS from DUPLICATASAI where CODIGOEMPRESA = :e", VarArrayOf({1}));
  EXPECT_EQ(data->RecordCount(), 2);
  // Parameter 2 selects only the row whose date cannot be read, so the failure comes during the
  // fetch, after the statement itself was accepted.
  EXPECT_THROW(RefreshSQL(*data, VarArrayOf({2}), true), EDatabaseError);
  EXPECT_TRUE(data->IsEmpty());
  RefreshSQL(*data, VarArrayOf({1}), true);
  EXPECT_EQ(data->RecordCount(), 2) << "the statement is still usable";
}

// A plan keeps every scalar value as it was given: each execution's values come back equal,
// of the same types, and match only themselves.
TEST(LookaheadPlan, KeepsEveryScalarValueAsGiven) {
  // The lists include unset and null values, a 40-character string, negative zero, an empty list,
  // and 1 beside 1.0. A plan that reduced values to plain numbers or text, or ignored list length,
  // would fail on one of them.
  const std::vector<std::vector<Variant>> executions = {
      {Variant(int64_t{-7}), Variant(2.5), Variant("Álvaro")},
      {Variant(), Variant::Null(), Variant(true), Variant(Currency::FromUnits(123456))},
      {Variant(EncodeDate(2026, 12, 22)), Variant(std::string(40, 'x')), Variant(-0.0)},
      {},
      {Variant(int64_t{1}), Variant(1.0)},
  };
  TzkPlan plan;
  for (const auto& values : executions) plan.Add(Variant::Array(values));
  plan.Add(Variant(int64_t{5}));  // a single value: a list of one
  ASSERT_EQ(plan.Size(), executions.size() + 1);
  for (size_t i = 0; i < executions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.Values(i), executions[i]);
    // Each stored list is compared with each original, which gives 25 pairs for the five lists;
    // only the pairs with equal indexes may match.
    for (size_t j = 0; j < executions.size(); ++j)
      EXPECT_EQ(plan.Matches(i, executions[j]), i == j) << j;
  }
  // The single value was added last, so its index equals the number of lists, 5.
  EXPECT_TRUE(plan.Matches(executions.size(), {Variant(int64_t{5})}));
  EXPECT_FALSE(plan.Matches(executions.size(), {Variant(5.0)})) << "same number, other type";
}

// Lookups run ahead give, in the caller's order, what executing each gives, and are reported
// to the SQL observer as the caller's own executions; planned values the caller skips are
// dropped; values that are not planned stop the lookahead, and the caller's own execution
// goes on as before.
TEST_P(SqliteCases, LookaheadGivesWhatExecutingEachLookupGives) {
  THelperThreadsScope helpers(4);  // runs ahead whatever the machine
  std::string rows;
  // Every fifth name is longer, so consecutive results differ in length and leftovers from an
  // earlier row would be noticed.
  for (int i = 1; i <= 300; ++i) {
    rows += (rows.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", 'Pessoa " +
            std::to_string(i) + (i % 5 == 0 ? " com um nome longo" : "") + "')";
  }
  Exec("insert into PESSOA values " + rows + ";");
  const std::string sql = "select NOMEPESSOA from PESSOA where CODIGOPESSOA = :c";
  // More lookups than run ahead at once, so that the thread also sleeps ahead of the caller
  // and must be woken as the caller catches up.
  constexpr int kPlanned = 2600;
  // Codes run through 1 to 300 and start over: lookup 49 asks for 49, lookup 301 asks for 1 again.
  // Each 50th lookup asks for 9999, which is not in the table, so empty results are mixed in with
  // found rows.
  const auto codeAt = [](int i) { return i % 50 == 0 ? 9999 : (i - 1) % 300 + 1; };
  TzkPlan plan;
  for (int i = 1; i <= kPlanned; ++i) plan.Add(VarArrayOf({codeAt(i)}));
  std::vector<TzkSqlExecution> log;
  SetSqlObserver([&](const TzkSqlExecution& e) { log.push_back(e); });

  // The transaction must be open before the lookahead is built, since only then is there a
  // snapshot for its connection to share.
  Reader().BeginReadOnlyTransaction();
  // This execution gives the dataset its statement and fields; the Take calls below refill the
  // same dataset.
  std::unique_ptr<TzkClientDataSet> data = Query(sql, VarArrayOf({1}));
  TzkLookahead ahead(Reader(), sql, plan);
  ASSERT_TRUE(ahead.Running());
  // The plan begins with lookup 1, which is not taken here, so the very first Take already has to
  // drop a planned entry.
  for (int i = 2; i <= 260; ++i) {
    if (i % 7 == 0) continue;  // the caller skips these
    SCOPED_TRACE(i);
    const int code = codeAt(i);
    // The log is emptied before each Take, so a single entry afterwards proves that the lookup was
    // reported once, and not at the time it ran ahead.
    log.clear();
    ASSERT_TRUE(ahead.Take(VarArrayOf({code}), *data));
    if (code == 9999) {
      EXPECT_TRUE(data->IsEmpty());
    } else {
      ASSERT_EQ(data->RecordCount(), 1);
      // Up to lookup 300 the code equals i unless it is 9999, so the expected name can be built
      // from i.
      EXPECT_EQ(data->FieldByName("NOMEPESSOA").AsString(),
                "Pessoa " + std::to_string(i) + (i % 5 == 0 ? " com um nome longo" : ""));
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Sql, sql);
    EXPECT_EQ(log[0].Params, std::vector<Variant>{Variant(code)});
    EXPECT_EQ(log[0].Rows, code == 9999 ? 0 : 1);
  }
  // A caller that pauses finds the thread asleep, as far ahead as it may run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // From lookup 301 on the codes repeat, so equal values occur several times in the plan and must
  // be matched in plan order.
  for (int i = 261; i <= kPlanned; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ahead.Take(VarArrayOf({codeAt(i)}), *data));
    ASSERT_EQ(data->RecordCount(), codeAt(i) == 9999 ? 0 : 1);
  }
  // 12345 is in no planned entry. After this refusal the lookahead stays stopped, and even 261,
  // which was planned, is refused.
  EXPECT_FALSE(ahead.Take(VarArrayOf({12345}), *data)) << "not planned";
  EXPECT_FALSE(ahead.Running());
  EXPECT_FALSE(ahead.Take(VarArrayOf({261}), *data));
  // The dataset that received the taken rows still works with an ordinary refresh, which is how a
  // caller continues after a refusal.
  RefreshSQL(*data, VarArrayOf({261}), true);
  EXPECT_EQ(data->FieldByName("NOMEPESSOA").AsString(), "Pessoa 261");

  // Nothing runs ahead where the policy gives no helper thread.
  {
    THelperThreadsScope none(0);
    TzkLookahead inline_(Reader(), sql, plan);
    EXPECT_FALSE(inline_.Running());
  }
  Reader().Commit();
  // Nor outside a transaction whose snapshot a second connection could share.
  TzkLookahead outside(Reader(), sql, plan);
  EXPECT_FALSE(outside.Running());
  EXPECT_FALSE(outside.Take(VarArrayOf({1}), *data));
}

// Every field type, and nulls, come through the lookahead as executing the lookup gives them.
TEST_P(SqliteCases, LookaheadKeepsEveryFieldType) {
  THelperThreadsScope helpers(4);  // runs ahead whatever the machine
  // Row 1 holds ordinary values, row 2 nulls in all columns but the key, and row 3 an integer
  // beyond 32 bits, negative fractions and a longer text. N receives 1.2345, one decimal more than
  // its declared scale.
  Exec("create table KINDS (K INTEGER NOT NULL, I INTEGER, R REAL, N NUMERIC(10,3), "
       "V VARCHAR(40), DT DATE, TS TIMESTAMP, B BOOLEAN, PRIMARY KEY (K));"
       "insert into KINDS values (1, -42, 1.5, 1.2345, 'Álvaro', '2026-02-28', "
       "'2026-02-28 13:45:30', TRUE), (2, null, null, null, null, null, null, null), "
       "(3, 9000000000, -0.25, -7.5, 'um texto mais longo que quinze', '1999-12-31', "
       "'2000-01-01 00:00:01', FALSE);");
  // With ">=" the four lookups return 3, 2, 1 and 0 rows, so results of several rows and of none
  // are both compared.
  const std::string sql = "select * from KINDS where K >= :k order by K";
  TzkPlan plan;
  for (int k = 1; k <= 4; ++k) plan.Add(VarArrayOf({k}));
  Reader().BeginReadOnlyTransaction();
  std::unique_ptr<TzkClientDataSet> taken = Query(sql, VarArrayOf({1}));
  TzkLookahead ahead(Reader(), sql, plan);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(ahead.Take(VarArrayOf({k}), *taken));
    std::unique_ptr<TzkClientDataSet> executed = Query(sql, VarArrayOf({k}));
    ASSERT_EQ(taken->RecordCount(), executed->RecordCount());
    // Both datasets advance together. Their record counts were found equal just before, so testing
    // the end of one is enough.
    for (taken->First(), executed->First(); !executed->Eof(); taken->Next(), executed->Next()) {
      for (int c = 0; c < executed->FieldCount(); ++c) {
        SCOPED_TRACE(executed->Fields(c).FieldName());
        EXPECT_EQ(taken->Fields(c).DataType(), executed->Fields(c).DataType());
        EXPECT_EQ(taken->Fields(c).AsVariant(), executed->Fields(c).AsVariant());
      }
    }
  }
  Reader().Commit();
}

// A select run ahead gives what executing it gives, and is logged once, where it is taken; one
// that fails ahead fails with the caller's own error; one not taken stops without waiting for
// its end.
TEST_P(SqliteCases, QueryAheadGivesWhatExecutingItGives) {
  THelperThreadsScope helpers(4);  // runs ahead whatever the machine
  Exec("insert into PESSOA values (1, 'Ana'), (2, 'Bia'), (3, 'Álvaro');");
  const std::string sql = "select CODIGOPESSOA, NOMEPESSOA from PESSOA order by NOMEPESSOA";
  // The expected text is taken before the observer is installed and before anything runs ahead, so
  // it comes from plain execution and adds nothing to the log.
  const std::string expected = Dump(sql);
  std::vector<TzkSqlExecution> log;
  SetSqlObserver([&](const TzkSqlExecution& e) { log.push_back(e); });
  // Writes rows in the layout Dump uses, each field followed by a bar and each row by a line feed,
  // so the two texts can be compared directly.
  const auto dump = [](TClientDataSet& data) {
    std::string text;
    for (data.First(); !data.Eof(); data.Next())
      text += data.Fields(0).AsString() + "|" + data.Fields(1).AsString() + "|\n";
    return text;
  };

  Reader().BeginReadOnlyTransaction();
  {
    TzkQueryAhead ahead(&Reader(), sql);
    EXPECT_TRUE(ahead.Running());
    Query("select count(*) from DUPLICATASAI");  // the caller's own statement meanwhile
    // Clearing after the caller's own count leaves only what Take reports.
    log.clear();
    std::unique_ptr<TClientDataSet> data = ahead.Take();
    EXPECT_EQ(dump(*data), expected);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Sql, sql);
    EXPECT_TRUE(log[0].Params.empty());
    EXPECT_EQ(log[0].Rows, 3);
  }
  {
    // json('x') is valid SQL but fails on malformed JSON once a row is evaluated, so the error
    // arises while running and not while preparing.
    const std::string bad = "select NOMEPESSOA from PESSOA where json('x') is not null";
    std::string own;
    try {
      Query(bad);
    } catch (const EDatabaseError& e) {
      own = e.Message();
    }
    // An empty text would mean that the plain execution did not fail, and the comparison below
    // would prove nothing.
    ASSERT_FALSE(own.empty());
    TzkQueryAhead failing(&Reader(), bad);
    // Construction does not throw; the error found ahead is held until Take.
    ExpectThrowMessage<EDatabaseError>([&] { failing.Take(); }, own);
  }
  {
    const auto started = std::chrono::steady_clock::now();
    {
      // The recursion has no limit, so this statement never finishes by itself. Leaving the block
      // destroys the object, which must interrupt the statement; waiting for its end would hang
      // the test.
      TzkQueryAhead endless(&Reader(),
                            "with recursive N(I) as (select 1 union all select I + 1 from N) "
                            "select count(*) from N");
      EXPECT_TRUE(endless.Running());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  {
    THelperThreadsScope none(0);
    TzkQueryAhead inline_(&Reader(), sql);
    EXPECT_FALSE(inline_.Running());
    log.clear();
    // Without a helper thread Take still delivers the rows, by executing the statement in the
    // caller, and still reports it once.
    EXPECT_EQ(dump(*inline_.Take()), expected);
    EXPECT_EQ(log.size(), 1u);
  }
  Reader().Commit();

  // Outside a transaction nothing runs ahead, and Take executes the statement itself.
  TzkQueryAhead outside(&Reader(), sql);
  EXPECT_FALSE(outside.Running());
  log.clear();
  EXPECT_EQ(dump(*outside.Take()), expected);
  EXPECT_EQ(log.size(), 1u);
}

TEST_P(SqliteCases, RefreshKeepsTheIndexOfTheDataset) {
  Exec("insert into PESSOA values (1, 'Bia'), (2, 'Ana'), (3, 'Álvaro'), (4, 'Caio');");
  std::unique_ptr<TzkClientDataSet> data = Query(
      "select CODIGOPESSOA, NOMEPESSOA from PESSOA where CODIGOPESSOA <= :n", VarArrayOf({2}));
  // The index is set while two rows are loaded; the refresh then brings four, and the new rows
  // must be sorted in as well.
  data->SetIndexFieldNames("NOMEPESSOA");
  RefreshSQL(*data, VarArrayOf({4}), true);
  EXPECT_EQ(data->IndexFieldNames(), "NOMEPESSOA");
  // "Álvaro" comes before "Ana", so the index compares by language rules; in byte order the
  // accented letter would come last.
  EXPECT_THAT(Column(*data, "NOMEPESSOA"), ElementsAreArray({"Álvaro", "Ana", "Bia", "Caio"}));
}

// A report's connection sums with its own sum(), which refuses what is not a number: where
// it accepts, it gives what the engine's sum gives, to the bit, as an aggregate and as a
// window function, the integer overflow included.
TEST_P(SqliteCases, ReportConnectionsSumAsTheEngineDoesAndRefuseNonNumbers) {
  // X is declared without a type, so SQLite keeps each value in the storage class it was written
  // in, and a quoted '12.5' stays text until sum() meets it.
  struct Case {
    const char* name;
    std::string values;  // rows of V(I, X)
  };
  // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so it shows when a sum
  // changes from integers to doubles. In "an overflow back to the range" the first two values pass
  // the 64-bit minimum although all three add up to -9223372036854775806, which fits.
  const Case cases[] = {
      {"integers", "(1, 1), (2, 2), (3, -7)"},
      {"reals that do not add exactly", "(1, 0.1), (2, 0.2), (3, 0.3), (4, 1e16), (5, 0.7)"},
      {"integers, then reals, then integers", "(1, 5), (2, 0.1), (3, 9007199254740993)"},
      {"past the doubles' exact integers", "(1, 9007199254740993), (2, 1), (3, 1.5)"},
      {"an integer overflow", "(1, 9223372036854775807), (2, 1), (3, -5)"},
      {"an overflow back to the range", "(1, -9223372036854775807), (2, -2), (3, 3)"},
      {"an infinite sum", "(1, 1e308), (2, 1e308)"},
      {"texts that are numbers as they stand", "(1, '12.5'), (2, '7'), (3, 0.25)"},
      {"nulls only", "(1, null), (2, null)"},
  };
  // typeof tells an integer 3 from a real 3.0, and the long exponent format shows differences in
  // the last bits that normal output would round away.
  const std::string aggregate =
      "select typeof(S) T, printf('%!.20e', S) S from (select sum(X) S from V)";
  // The frame holds two rows, so a row must also be removed from the running sum as the window
  // moves. For 1, 2, -7 the sums are 1, 3 and -5.
  const std::string window =
      "select group_concat(typeof(S) || ':' || printf('%!.20e', S), ' ') W from (select sum(X) "
      "over (order by I rows between 1 preceding and current row) S from V)";
  // Runs the statement on the writer's connection, with the engine's own sum. Overflow errors are
  // cut down to their common words because the text around them may differ between the two paths.
  auto engine = [&](const std::string& sql) {
    TClientDataSet data;
    try {
      Writer().Prepare(sql)->ExecuteInto({}, data);
    } catch (const EDatabaseError& e) {
      return std::string("error: ") + (e.Message().find("integer overflow") != std::string::npos
                                           ? "integer overflow"
                                           : e.Message());
    }
    std::string row;
    for (int i = 0; i < data.FieldCount(); ++i) row += data.Fields(i).AsString() + "|";
    return row;
  };
  auto report = [&](const std::string& sql) {
    try {
      std::unique_ptr<TzkClientDataSet> data = Query(sql);
      std::string row;
      for (int i = 0; i < data->FieldCount(); ++i) row += data->Fields(i).AsString() + "|";
      return row;
    } catch (const EDatabaseError& e) {
      return std::string("error: ") + (e.Message().find("integer overflow") != std::string::npos
                                           ? "integer overflow"
                                           : e.Message());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is rebuilt for each case because the keys start again at 1.
    Exec("drop table if exists V; create table V (I integer primary key, X); insert into V "
         "values " + c.values + ";");
    EXPECT_EQ(report(aggregate), engine(aggregate));
    EXPECT_EQ(report(window), engine(window));
  }
  // SQLite's own sum would read '12,50' as 12 and go on, giving a wrong total without an error;
  // the report's sum must stop instead.
  Exec("drop table if exists V; create table V (I integer primary key, X);"
       "insert into V values (1, 1), (2, '12,50'), (3, x'0a');");
  // The condition leaves out the blob in row 3, so the text in row 2 is the only bad value and the
  // message must point to it.
  ExpectThrowMessage<EDatabaseError>(
      [&] { Query("select sum(X) S from V where I <= 2"); },
      "Invalid value in V.X at I=2: '12,50' is not a number");
  ExpectThrowMessage<EDatabaseError>(
      [&] { Query("select sum(X) over (order by I) S from V where I <> 2"); },
      "Invalid value in V.X at I=3: x'0a' is not a number");
  // A literal belongs to no table or row, so the message names the argument of sum() instead.
  ExpectThrowMessage<EDatabaseError>([&] { Query("select sum('7 reais') S"); },
                                     "Invalid value in the argument of sum(): '7 reais' is not a "
                                     "number");
}

// The suite has one parameter value, which selects the engine and also ends each test's name.
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteCases, ::testing::Values(std::string("sqlite")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zk
