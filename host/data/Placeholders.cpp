/*
 * Rewrites a statement piece by piece: the scanner splits it, quoted texts, names and comments are
 * copied unchanged, and placeholders are looked for in Code pieces alone. Each occurrence adds its
 * own entry to Names, even when a name repeats, so positions and entries stay in step: in the
 * Dollar style "a = :x or b = :x" gives "$1", "$2" and the names x, x.
 */
#include "host/data/Placeholders.h"

#include <string_view>

#include "host/data/SqlScanner.h"

namespace zk {
namespace {

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

TzkPositionalSql ToPositional(const std::string& sql, TzkPlaceholderStyle style) {
  const bool dollar = style == TzkPlaceholderStyle::Dollar;
  TzkPositionalSql result;
  result.Sql.reserve(sql.size());
  const std::string_view text(sql);
  TzkSqlScanner scanner(text, dollar ? TzkSqlDialect::Postgres : TzkSqlDialect::Sqlite);
  TzkSqlPiece piece;
  while (scanner.Next(piece)) {
    if (piece.Kind != TzkSqlPiece::Code) {
      result.Sql.append(text.substr(piece.Begin, piece.End - piece.Begin));
      continue;
    }
    size_t i = piece.Begin;
    while (i < piece.End) {
      const char c = text[i];
      const char next = i + 1 < piece.End ? text[i + 1] : '\0';
      // Both colons go at once, or the second would start a placeholder: ":id::int" becomes
      // "$1::int".
      if (c == ':' && next == ':') {
        result.Sql.append("::");
        i += 2;
      } else if (c == ':' && IsNameStart(next)) {
        size_t end = i + 1;
        while (end < piece.End && IsNameChar(text[end]))
          ++end;
        result.Names.emplace_back(text.substr(i + 1, end - i - 1));
        if (dollar) {
          result.Sql += '$';
          result.Sql += std::to_string(result.Names.size());
        } else {
          result.Sql += '?';
        }
        i = end;
      } else {
        result.Sql += c;
        ++i;
      }
    }
  }
  return result;
}

}  // namespace zk
