/*
 * Feeds SQL texts to ToPositional and compares the rewritten statement and the list of placeholder
 * names with expected ones; no database is involved. The first test runs each text through both
 * styles, which must agree on the names. The second covers texts that the two engines split
 * differently, each in a single style. Placeholders that must stay untouched are mostly called
 * `no`, so a scanning mistake shows up as an extra name.
 */
#include "host/data/Placeholders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zk {
namespace {

using ::testing::ElementsAreArray;

struct Case {
  const char* name;
  const char* sql;
  const char* question;  // the SQLite form
  const char* dollar;    // the PostgreSQL form
  std::vector<std::string> names;
};

TEST(ToPositional, ReplacesNamedPlaceholdersInOrder) {
  // A placeholder name starts with a letter or an underscore, so neither `::integer` nor the `:2`
  // of a slice counts as one. Each occurrence takes its own position: `:a` twice becomes $1 and
  // $2, and the name is listed twice.
  const Case cases[] = {
      {"fiscal document lookup",
       "select ESPECIENF from LCTOFISSAI where CODIGOEMPRESA = :pCodigoEmpresa and "
       "CHAVELCTOFISSAI = :pChaveLcto ",
       "select ESPECIENF from LCTOFISSAI where CODIGOEMPRESA = ? and CHAVELCTOFISSAI = ? ",
       "select ESPECIENF from LCTOFISSAI where CODIGOEMPRESA = $1 and CHAVELCTOFISSAI = $2 ",
       {"pCodigoEmpresa", "pChaveLcto"}},
      {"a name twice takes two positions",
       "x = :a or y = :a",
       "x = ? or y = ?",
       "x = $1 or y = $2",
       {"a", "a"}},
      {"underscore and digits", "(:_p1,:q_2)", "(?,?)", "($1,$2)", {"_p1", "q_2"}},
      {"quoted texts are left alone",
       "':no' || \":no\" || :yes",
       "':no' || \":no\" || ?",
       "':no' || \":no\" || $1",
       {"yes"}},
      {"doubled quote inside a text",
       "'it'':s :no' = :yes",
       "'it'':s :no' = ?",
       "'it'':s :no' = $1",
       {"yes"}},
      {"line comment", "-- :no\n:yes", "-- :no\n?", "-- :no\n$1", {"yes"}},
      {"block comment", "/* :no */ :yes", "/* :no */ ?", "/* :no */ $1", {"yes"}},
      {"casts", "x::integer = :v", "x::integer = ?", "x::integer = $1", {"v"}},
      {"colon before a digit", "a[1:2] = :v", "a[1:2] = ?", "a[1:2] = $1", {"v"}},
      {"nothing to replace", "select 1", "select 1", "select 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzkPositionalSql question = ToPositional(c.sql, TzkPlaceholderStyle::Question);
    EXPECT_EQ(question.Sql, c.question);
    EXPECT_THAT(question.Names, ElementsAreArray(c.names));
    TzkPositionalSql dollar = ToPositional(c.sql, TzkPlaceholderStyle::Dollar);
    EXPECT_EQ(dollar.Sql, c.dollar);
    EXPECT_THAT(dollar.Names, ElementsAreArray(c.names));
  }
}

// Each engine's own quoting: what one engine reads as a text or comment, the other may not.
TEST(ToPositional, FollowsEachEnginesQuoting) {
  struct StyleCase {
    const char* name;
    TzkPlaceholderStyle style;
    const char* sql;
    std::vector<std::string> names;
  };
  const StyleCase cases[] = {
      {"PostgreSQL escape text", TzkPlaceholderStyle::Dollar, "E'it\\'s :no' = :yes", {"yes"}},
      {"PostgreSQL dollar quotes",
       TzkPlaceholderStyle::Dollar,
       "$$ :no $$ || $t$ :no $t$ = :yes",
       {"yes"}},
      {"PostgreSQL nests block comments",
       TzkPlaceholderStyle::Dollar,
       "/* /* :no */ :no */ :yes",
       {"yes"}},
      {"SQLite ends a block comment at the first close",
       TzkPlaceholderStyle::Question,
       "/* /* :no */ :yes */ :also",
       {"yes", "also"}},
      {"SQLite bracket and backtick names",
       TzkPlaceholderStyle::Question,
       "[:no] = `:no` and x = :yes",
       {"yes"}},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ToPositional(c.sql, c.style).Names, ElementsAreArray(c.names));
  }
}

}  // namespace
}  // namespace zk
