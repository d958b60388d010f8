#include "host/data/SqlScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zk {
namespace {

// The pieces of `sql`, one letter each (C code, T text, N name, M comment) followed by the
// piece's inner text in brackets: "C[select ]T[a]".
std::string Pieces(std::string_view sql, TzkSqlDialect dialect) {
  std::string out;
  TzkSqlScanner scanner(sql, dialect);
  TzkSqlPiece piece;
  size_t covered = 0;
  while (scanner.Next(piece)) {
    EXPECT_EQ(piece.Begin, covered) << "the pieces leave a gap or overlap";
    covered = piece.End;
    out += "CTNM"[piece.Kind];
    out += '[';
    out += sql.substr(piece.InnerBegin, piece.InnerEnd - piece.InnerBegin);
    out += ']';
  }
  EXPECT_EQ(covered, sql.size());
  return out;
}

TEST(SqlScanner, TellsCodeFromQuotesAndCommentsInEachDialect) {
  constexpr auto S = TzkSqlDialect::Sqlite;
  constexpr auto P = TzkSqlDialect::Postgres;
  struct Case {
    TzkSqlDialect dialect;
    const char* sql;
    const char* pieces;
  };
  const Case cases[] = {
      {S, "select 'a''b', \"x\"\"y\" from t", "C[select ]T[a''b]C[, ]N[x\"\"y]C[ from t]"},
      {S, "`q` [a]]b]", "N[q]C[ ]N[a]C[]b]]"},
      {S, "a -- c :x\nb", "C[a ]M[-- c :x]C[\nb]"},
      // SQLite ends a block comment at the first "*/"; PostgreSQL nests them.
      {S, "/* a /* b */ c */", "M[/* a /* b */]C[ c */]"},
      {P, "/* a /* b */ c */", "M[/* a /* b */ c */]"},
      // Backticks and brackets quote only in SQLite; dollar quotes only in PostgreSQL.
      {P, "`q` [a]", "C[`q` [a]]"},
      {S, "$t$ x $t$", "C[$t$ x $t$]"},
      {P, "$t$ it's $t$ || $$b$$ || $1", "T[ it's ]C[ || ]T[b]C[ || $1]"},
      // E'...' takes backslash escapes, where the E stands alone.
      {P, "E'a\\'b' || xe'c\\'", "C[E]T[a\\'b]C[ || xe]T[c\\]"},
      // An unterminated quote or comment runs to the end.
      {S, "x 'open", "C[x ]T[open]"},
      {P, "x /* open", "C[x ]M[/* open]"},
      {S, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Pieces(c.sql, c.dialect), c.pieces);
  }
}

}  // namespace
}  // namespace zk
