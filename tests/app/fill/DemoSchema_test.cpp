// The schema split for a bulk load: tables first without their keys, keys and indexes after.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/fill/DemoSchema.h"
#include "tests/app/ZkhostRun.h"

namespace zk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs on the schema file the reports use, so a change there can require new expectations here.
// ElementsAre also checks the order of the table names.
TEST(DemoSchemaTest, SplitsTheKeysAndIndexesOfTheReportSchema) {
  const TSchemaPhases phases = SplitSchema(test::ReadFile(test::SourcePath("reports/schema.sql")));
  EXPECT_THAT(phases.Created,
              ElementsAre("EMPRESA", "ESTAB", "PESSOA", "LCTOFISSAI", "DUPLICATASAI",
                          "DUPLICATASAIPARCELA", "DUPLICATASAIPGTO", "DUPLICATAENT",
                          "DUPLICATAENTPARCELA", "DUPLICATAENTPGTO"));
  // This holds because the schema declares its keys as separate clauses; a key written on a column
  // would stay in Tables, as the first case of the next test shows.
  EXPECT_THAT(phases.Tables, Not(HasSubstr("PRIMARY KEY")));
  EXPECT_THAT(phases.Tables, Not(HasSubstr("INDEX")));
  // No comma follows the last column: the one before the removed key clause has to go with it, or
  // the statement would not parse.
  EXPECT_THAT(phases.Tables, HasSubstr("  SITUACAO INTEGER\n);"));
  EXPECT_THAT(phases.Keys,
              HasSubstr("ALTER TABLE DUPLICATAENTPGTO ADD PRIMARY KEY (CODIGOEMPRESA, CODIGOESTAB, "
                        "CHAVEDUPLICATAENT, CODIGOPESSOA, NUMEROPARCELA,\n               SEQUENCIA);"));
  // The keys before the indexes, which are last.
  EXPECT_LT(phases.Keys.rfind("ADD PRIMARY KEY"), phases.Keys.find("CREATE INDEX"));
  // This also backs the comparison above: with no index at all, find would return npos, and every
  // real position is below that.
  EXPECT_THAT(phases.Keys, HasSubstr("CREATE INDEX DUPLICATAENTPGTO_DATA ON DUPLICATAENTPGTO\n  "
                                     "(CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATAENT, CODIGOPESSOA, "
                                     "NUMEROPARCELA, DATAPGTO);"));
}

struct SplitCase {
  const char* Name;
  const char* Schema;
  const char* Tables;
  const char* Keys;
};

TEST(DemoSchemaTest, KeepsWhatItDoesNotMove) {
  // In the second case the comment after the table is dropped although it holds a ';', while the
  // same signs inside quotes are kept. The key clause leaves with its comma and returns as an
  // ALTER TABLE in its own lower case. The third case shows that keywords are recognised in mixed
  // case and with a double space, and that a last statement without ';' gets one.
  const SplitCase cases[] = {
      {"a column's own key stays", "create table t (a integer primary key, b text);",
       "create table t (a integer primary key, b text);\n", ""},
      {"a ';' or '--' in a quoted text is no end and no comment",
       "create table t (a text default 'x; -- y', primary key (a)); -- done; really\n"
       "insert into t values ('--;')",
       "create table t (a text default 'x; -- y');\ninsert into t values ('--;');\n",
       "ALTER TABLE t ADD primary key (a);\n"},
      {"a unique index goes after the rows", "Create  Table t (a int);\ncreate unique index i on t (a)",
       "Create  Table t (a int);\n", "create unique index i on t (a);\n"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSchemaPhases phases = SplitSchema(c.Schema);
    EXPECT_EQ(phases.Tables, c.Tables);
    EXPECT_EQ(phases.Keys, c.Keys);
    EXPECT_THAT(phases.Created, ElementsAre("t"));
  }
}

}  // namespace
}  // namespace zk
