#pragma once

// The one scanner of SQL text in the data layer: it tells a statement's own text from what
// only looks like syntax inside quoted texts, quoted names and comments, in the dialect of an
// engine. The placeholders (Placeholders.h) and the SQLite driver's reading of casts in a
// select list both walk a statement with it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Export.h"

namespace zk {

// Sqlite: '...', "...", `...` and [...]; block comments end at the first "*/".
// Postgres: '...' and E'...' (a backslash escapes the next character), $tag$...$tag$, "...";
// block comments nest.
enum class TzkSqlDialect : uint8_t { Sqlite, Postgres };

// One piece of a statement; the pieces cover it whole, in order.
struct TzkSqlPiece {
  enum TKind : uint8_t {
    Code,     // the statement's own text: words, numbers, operators, blanks
    Text,     // a quoted text (a literal)
    Name,     // a quoted name (an identifier)
    Comment,  // "-- ..." up to the end of its line, or "/* ... */"
  };
  TKind Kind;
  size_t Begin, End;  // the span in the statement, quotes and comment marks included
  // Between the quotes of a Text or a Name (to the statement's end when it is unterminated);
  // the whole span otherwise.
  size_t InnerBegin, InnerEnd;
};

class ZK_API TzkSqlScanner {
 public:
  TzkSqlScanner(std::string_view sql, TzkSqlDialect dialect) : FSql(sql), FDialect(dialect) {}

  // The next piece; false once the statement is done.
  bool Next(TzkSqlPiece& piece);

 private:
  // The piece that starts at `at` when it is no Code, else false.
  bool Special(size_t at, TzkSqlPiece& piece) const;

  std::string_view FSql;
  TzkSqlDialect FDialect;
  size_t FAt = 0;
};

}  // namespace zk
