/*
 * Checks how a user's filter text becomes a SQL condition and how a single value becomes a SQL
 * literal. Most tests walk a table of named cases and compare the exact text, or the exception
 * type and message when the input must be refused. One test also runs the generated condition on a
 * real database, because there the selected rows matter more than the wording. The user locale is
 * shared state that outlives a test, so the literal tests set it themselves before converting
 * anything.
 */
#include "host/data/zkFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "tests/host/data/EngineHarness.h"

namespace zk {
namespace {

using testing::ExpectThrowMessage;
constexpr auto kNum = TzkpqTypeInclusionExV::tieNumeric;
constexpr auto kText = TzkpqTypeInclusionExV::tieText;

// Covers the common call with one column and one kind. The final 3 is a reserved argument, and
// FilterInterval refuses a 2 in its place.
std::string Filter(const std::string& column, const std::string& text, TzkpqTypeInclusionExV kind,
                   bool negate = false) {
  return FilterInterval({column}, text, {kind}, negate, 3);
}

TEST(FilterInterval, TurnsValueTextsIntoOneCondition) {
  struct Case {
    const char* name;
    TzkpqTypeInclusionExV kind;
    std::string text;
    std::string expected;
  };
  // Twenty-two blanks plus three characters make values 25 wide. Blanks inside quotes belong to
  // the value, while those around an unquoted item are trimmed.
  const std::string pad22(22, ' ');
  // Single values are gathered first, as "=" for one or "in" for several, and the ranges follow,
  // joined by "or". So "1;3..5;7;9..9" lists 1 and 7 together although a range stood between them.
  // Codes are printed from their parsed number, which turns 007 into 7. A quote opens a quoted
  // value only at the start of an item: in "x'); drop table T; --" it comes later, so the
  // semicolons still separate and three text literals result.
  const Case cases[] = {
      {"one code", kNum, "1", "(C = 1)"},
      {"codes with blanks", kNum, " 1; 2 ;3 ", "(C in (1, 2, 3))"},
      {"range", kNum, "10..20", "(C between 10 and 20)"},
      {"range with blanks", kNum, " 10 .. 20 ", "(C between 10 and 20)"},
      {"codes and ranges", kNum, "1;3..5;7;9..9",
       "(C in (1, 7) or C between 3 and 5 or C between 9 and 9)"},
      {"codes re-printed from their value", kNum, "007;+3;-2", "(C in (7, 3, -2))"},
      {"empty items skipped", kNum, ";1;;2;", "(C in (1, 2))"},
      {"no item", kNum, "", "(1=1)"},
      {"only blanks and separators", kNum, " ; \t; ", "(1=1)"},
      {"bare text", kText, "ABC", "(C = 'ABC')"},
      {"normalised bill numbers keep their padding", kText, "'" + pad22 + "123';'" + pad22 + " 45'",
       "(C in ('" + pad22 + "123', '" + pad22 + " 45'))"},
      {"quoted text with a doubled quote", kText, "'O''BRIEN'", "(C = 'O''BRIEN')"},
      {"bare text with a quote", kText, "O'BRIEN", "(C = 'O''BRIEN')"},
      {"separator inside quotes", kText, "'a;b';c", "(C in ('a;b', 'c'))"},
      {"range mark inside quotes", kText, "'a..b'", "(C = 'a..b')"},
      {"quoted range", kText, "'a' .. 'c'", "(C between 'a' and 'c')"},
      {"bare range", kText, "a..c", "(C between 'a' and 'c')"},
      {"bill keys as texts", kText, "15;20..30", "(C = '15' or C between '20' and '30')"},
      {"quote and statement end stay inside the literal", kText, "x'); drop table T; --",
       "(C in ('x'')', 'drop table T', '--'))"},
      {"comment and union stay inside the literal", kText, "a /* b */ union select 1",
       "(C = 'a /* b */ union select 1')"},
      {"or 1=1 stays inside the literal", kText, "' or 1=1 ''x'", "(C = ' or 1=1 ''x')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filter("C", c.text, c.kind), c.expected);
  }
}

// An engine parses "a or b or c" as a chain as deep as its alternatives, and SQLite refuses
// one deeper than 1000: many ranges are grouped, and still select exactly what they name.
TEST(FilterInterval, ManyRangesStayAConditionTheEngineTakes) {
  testing::TempDir dir;
  TzkOpenOptions options;
  options.ReadOnly = false;
  options.Create = true;
  // Declared after `dir`, so it is destroyed first and the connection does not outlive the
  // directory object.
  std::unique_ptr<TzkConnection> db = OpenConnection((dir.Path() / "filter.db").string(), options);
  struct Case {
    const char* name;
    int ranges;
  };
  // The first two cases sit on either side of the point where grouping starts, and the last is far
  // beyond the depth limit.
  const Case cases[] = {{"64: one flat run", 64}, {"65: grouped", 65}, {"10000", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // Range i names 3i and 3i+1 and leaves out 3i+2: 0..1, 3..4, 6..7. The gaps would expose a
    // grouping that selects too much. The trailing ";" only adds an empty item, which is skipped.
    for (int i = 0; i < c.ranges; ++i)
      text += std::to_string(3 * i) + ".." + std::to_string(3 * i + 1) + ";";
    const std::string condition = Filter("x", text, kNum);
    // A flat run opens with a single parenthesis, so "((" shows up only once the ranges are
    // grouped. The message is cut to 80 characters because the condition for 10000 ranges is huge.
    EXPECT_EQ(condition.find("((") == std::string::npos, c.ranges <= 64) << condition.substr(0, 80);
    // Of the codes 0 .. 299, two of every three are selected.
    TClientDataSet count;
    db->Prepare("with recursive t(x) as (select 0 union all select x + 1 from t where x < 299) "
                "select count(*) N from t where " + condition)
        ->ExecuteInto({}, count);
    // 64 ranges select 128 codes and 65 select 130. From 100 ranges on, all of 0 .. 299 is covered
    // and the count stays at 200.
    EXPECT_EQ(count.FieldByName("N").AsInteger(), std::min(2 * c.ranges, 200));
  }
}

TEST(FilterInterval, NegationAndSeveralColumns) {
  EXPECT_EQ(Filter("C", "1;2", kNum, true), "(not (C in (1, 2)))");
  // Negating the neutral (1=1) would select no row at all, so the negate flag has no effect on an
  // empty filter.
  EXPECT_EQ(Filter("C", "", kNum, true), "(1=1)") << "an empty filter excludes nothing";
  EXPECT_EQ(FilterInterval({"A", "B"}, "1", {kNum}, false, 3), "((A = 1) or (B = 1))")
      << "a missing kind counts as the last one given";
  // The text is read anew for each column by that column's kind, giving bare numbers for A and
  // quoted texts for P.B. The columns are joined by "or", so a match in either one is enough.
  EXPECT_EQ(FilterInterval({"A", "P.B"}, "1..2", {kNum, kText}, false, 3),
            "((A between 1 and 2) or (P.B between '1' and '2'))");
}

TEST(FilterInterval, RejectsWhatItCannotRead) {
  struct Case {
    const char* name;
    TzkpqTypeInclusionExV kind;
    const char* text;
    const char* message;
  };
  // One bad item refuses the whole text: "1;2x" raises an error instead of filtering by 1 alone.
  // The message names the column and the trimmed piece at fault, and for a range end it adds the
  // whole item. A single dot is no range mark, so "1.5" is judged as one code. An unclosed quote
  // takes in everything after it, including the semicolon in "'abc;d".
  const Case cases[] = {
      {"letters as a code", kNum, "abc",
       "Filtro inválido em P.CODIGOEMPRESA: \"abc\" não é um código numérico"},
      {"a code in a range", kNum, "1.. x",
       "Filtro inválido em P.CODIGOEMPRESA: \"x\" não é um código numérico (item \"1.. x\")"},
      {"a second item", kNum, "1;2x",
       "Filtro inválido em P.CODIGOEMPRESA: \"2x\" não é um código numérico"},
      {"condition injected into a code", kNum, "1 or 1=1",
       "Filtro inválido em P.CODIGOEMPRESA: \"1 or 1=1\" não é um código numérico"},
      {"statement injected after a code", kNum, "1; delete from EMPRESA",
       "Filtro inválido em P.CODIGOEMPRESA: \"delete from EMPRESA\" não é um código numérico"},
      {"comment after a code", kNum, "1--",
       "Filtro inválido em P.CODIGOEMPRESA: \"1--\" não é um código numérico"},
      {"quoted code", kNum, "'1'",
       "Filtro inválido em P.CODIGOEMPRESA: \"'1'\" não é um código numérico"},
      {"decimal number", kNum, "1.5",
       "Filtro inválido em P.CODIGOEMPRESA: \"1.5\" não é um código numérico"},
      {"beyond 64 bits", kNum, "99999999999999999999",
       "Filtro inválido em P.CODIGOEMPRESA: \"99999999999999999999\" não é um código numérico"},
      {"range without end", kNum, "5..",
       "Filtro inválido em P.CODIGOEMPRESA: intervalo sem fim em \"5..\""},
      {"range without start", kNum, " ..5",
       "Filtro inválido em P.CODIGOEMPRESA: intervalo sem início em \"..5\""},
      {"two range marks", kNum, "1..2..3",
       "Filtro inválido em P.CODIGOEMPRESA: mais de um \"..\" em \"1..2..3\""},
      {"unterminated quote", kText, "a;'abc;d",
       "Filtro inválido em P.CODIGOEMPRESA: aspas não fechadas em \"'abc;d\""},
      {"text after a quoted value", kText, "'a' or 1=1",
       "Filtro inválido em P.CODIGOEMPRESA: texto inesperado em \"'a' or 1=1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectThrowMessage<EFilterError>([&] { Filter("P.CODIGOEMPRESA", c.text, c.kind); }, c.message);
  }
}

// These are mistakes of the calling code rather than of the user, and they raise the general
// Exception instead of EFilterError.
TEST(FilterInterval, RejectsArgumentsTheModuleNeverPasses) {
  ExpectThrowMessage<Exception>([] { FilterInterval({"C"}, "1", {kNum}, false, 2); },
                                "FilterInterval: o argumento reservado deve ser 3, não 2");
  ExpectThrowMessage<Exception>([] { FilterInterval({}, "1", {kNum}, false, 3); },
                                "FilterInterval: nenhuma coluna informada");
  ExpectThrowMessage<Exception>([] { FilterInterval({"C"}, "1", {}, false, 3); },
                                "FilterInterval: nenhum tipo de inclusão informado");
  ExpectThrowMessage<Exception>(
      [] { FilterInterval({"C"}, "1", {TzkpqTypeInclusionExV::tieNone}, false, 3); },
      "FilterInterval: tipo de inclusão 0 não suportado em C");
  // Column names enter the condition unquoted, unlike texts, so anything that is not a plain or
  // qualified name has to be refused.
  ExpectThrowMessage<Exception>([] { FilterInterval({"C = 1 or C"}, "1", {kNum}, false, 3); },
                                "FilterInterval: \"C = 1 or C\" não é um nome de coluna");
}

TEST(ValorParaSQL, GivesTheLiteralOfAValue) {
  // This locale writes a decimal comma, which would break a number inside SQL. The 1.5 case shows
  // that the literal keeps the point.
  SetUserLocale("pt_BR");
  struct Case {
    const char* name;
    Variant value;
    std::string expected;
  };
  // Day 0 of TDateTime is 30 December 1899, and the fraction is the time of day, so 0.75 means
  // 18:00 and is dropped. Currency units are ten-thousandths: -123400 gives -12.34. Null and empty
  // values both become NULL.
  const Case cases[] = {
      {"date", Variant(EncodeDate(2026, 1, 31)), "'2026-01-31'"},
      {"date-time value 0", Variant(TDateTime{0.0}), "'1899-12-30'"},
      {"date with a time of day keeps the date",
       Variant(TDateTime{EncodeDate(2026, 1, 31).Value + 0.75}), "'2026-01-31'"},
      {"integer", Variant(-42), "-42"},
      {"double in a locale with a decimal comma", Variant(1.5), "1.5"},
      {"currency", Variant(Currency::FromUnits(-123400)), "-12.34"},
      {"text with a quote", Variant("O'Neil"), "'O''Neil'"},
      {"null", Variant::Null(), "NULL"},
      {"empty", Variant(), "NULL"},
      {"boolean", Variant(true), "TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValorParaSQL(c.value), c.expected);
  }
  // NaN and arrays raise an error rather than turning into NULL, which would silently change the
  // meaning of a statement.
  ExpectThrowMessage<EConvertError>(
      [] { ValorParaSQL(Variant(std::numeric_limits<double>::quiet_NaN())); },
      "ValorParaSQL: o número NaN não tem literal SQL");
  ExpectThrowMessage<EConvertError>(
      [] {
        ValorParaSQL(VarArrayOf({1, 2}));
      },
      "ValorParaSQL: uma matriz de valores não tem literal SQL");
}

TEST(ValorParaSQL, ReadsTheValueAsTheTypeFirst) {
  struct Case {
    const char* name;
    const char* locale;
    Variant value;
    TFieldType type;
    std::string expected;
  };
  // The locale decides the order of day and month: 31/01/2026 in pt_BR and 1/31/2026 in en_US are
  // the same day. ISO text is accepted under pt_BR as well. A null stays NULL and is not parsed as
  // a date.
  const Case cases[] = {
      {"pt_BR date text", "pt_BR", Variant("31/01/2026"), TFieldType::ftDate, "'2026-01-31'"},
      {"untrimmed date text", "pt_BR", Variant(" 31/01/2026 "), TFieldType::ftDate, "'2026-01-31'"},
      {"en_US date text", "en_US", Variant("1/31/2026"), TFieldType::ftDate, "'2026-01-31'"},
      {"ISO date text", "pt_BR", Variant("2026-01-31"), TFieldType::ftDate, "'2026-01-31'"},
      {"date value", "pt_BR", Variant(EncodeDate(2026, 2, 1)), TFieldType::ftDate, "'2026-02-01'"},
      {"null date", "pt_BR", Variant::Null(), TFieldType::ftDate, "NULL"},
      {"integer text", "pt_BR", Variant(" 12 "), TFieldType::ftInteger, "12"},
      {"text stays a text", "pt_BR", Variant("a'b"), TFieldType::ftString, "'a''b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the conversion, since the locale is not an argument of ValorParaSQL.
    SetUserLocale(c.locale);
    EXPECT_EQ(ValorParaSQL(c.value, c.type), c.expected);
  }
  // Sets the locale again so that the checks below do not depend on the last row of the table.
  SetUserLocale("pt_BR");
  ExpectThrowMessage<EConvertError>([] { ValorParaSQL(Variant("31/13/2026"), TFieldType::ftDate); },
                                    "'31/13/2026' is not a valid date");
  // An empty text is not a null: asked for as a date, it fails instead of giving NULL.
  ExpectThrowMessage<EConvertError>([] { ValorParaSQL(Variant(""), TFieldType::ftDate); },
                                    "'' is not a valid date");
  try {
    ValorParaSQL(Variant("12x"), TFieldType::ftInteger);
    // Without this, a call that returned normally would let the test pass. Only the exception type
    // and the quoted input are checked here, not the full wording.
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(), ::testing::HasSubstr("12x"));
  }
}

}  // namespace
}  // namespace zk
