#include "host/data/SqlScanner.h"

namespace zk {
namespace {

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Index of the quote that closes the quoted piece opened at `from`, where `quote` written
// twice stands for itself (unless `doubling` is false) and, with `backslashEscapes`, a
// backslash escapes the next character; sql.size() when it is unterminated.
size_t ClosingQuote(std::string_view sql, size_t from, char quote, bool doubling,
                    bool backslashEscapes) {
  size_t i = from + 1;
  while (i < sql.size()) {
    if (backslashEscapes && sql[i] == '\\') {
      i += 2;
      continue;
    }
    if (sql[i] == quote) {
      if (doubling && i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i;
    }
    ++i;
  }
  return sql.size();
}

// The tag "$tag$" (or "$$") that opens a dollar-quoted text at `from`, or "" when none starts
// there ("$1" is a parameter, not a quote).
std::string_view DollarTag(std::string_view sql, size_t from) {
  size_t i = from + 1;
  if (i < sql.size() && IsNameStart(sql[i])) {
    while (i < sql.size() && IsNameChar(sql[i]))
      ++i;
  }
  if (i >= sql.size() || sql[i] != '$') return {};
  return sql.substr(from, i + 1 - from);
}

size_t BlockCommentEnd(std::string_view sql, size_t from, bool nested) {
  size_t i = from + 2;
  int depth = 1;
  while (i < sql.size()) {
    if (sql.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else if (nested && sql.compare(i, 2, "/*") == 0) {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  return sql.size();
}

}  // namespace

bool TzkSqlScanner::Special(size_t at, TzkSqlPiece& piece) const {
  const std::string_view sql = FSql;
  const bool postgres = FDialect == TzkSqlDialect::Postgres;
  const char c = sql[at];
  const char next = at + 1 < sql.size() ? sql[at + 1] : '\0';
  auto quoted = [&](TzkSqlPiece::TKind kind, char close, bool doubling, bool escapes) {
    const size_t end = ClosingQuote(sql, at, close, doubling, escapes);
    piece = {kind, at, end < sql.size() ? end + 1 : end, at + 1, end};
    return true;
  };
  if (c == '\'') {
    // E'...' texts: the E standing alone before the quote, not ending a word.
    const bool escapes = postgres && at > 0 && (sql[at - 1] == 'E' || sql[at - 1] == 'e') &&
                         (at < 2 || !IsNameChar(sql[at - 2]));
    return quoted(TzkSqlPiece::Text, '\'', true, escapes);
  }
  if (c == '"') return quoted(TzkSqlPiece::Name, '"', true, false);
  if (!postgres && c == '`') return quoted(TzkSqlPiece::Name, '`', true, false);
  if (!postgres && c == '[') return quoted(TzkSqlPiece::Name, ']', false, false);
  if (postgres && c == '$') {
    const std::string_view tag = DollarTag(sql, at);
    if (tag.empty()) return false;
    const size_t close = sql.find(tag, at + tag.size());
    const size_t innerEnd = close == std::string_view::npos ? sql.size() : close;
    piece = {TzkSqlPiece::Text, at,
             close == std::string_view::npos ? sql.size() : close + tag.size(), at + tag.size(),
             innerEnd};
    return true;
  }
  if (c == '-' && next == '-') {
    const size_t end = sql.find('\n', at);
    const size_t stop = end == std::string_view::npos ? sql.size() : end;
    piece = {TzkSqlPiece::Comment, at, stop, at, stop};
    return true;
  }
  if (c == '/' && next == '*') {
    const size_t end = BlockCommentEnd(sql, at, postgres);
    piece = {TzkSqlPiece::Comment, at, end, at, end};
    return true;
  }
  return false;
}

bool TzkSqlScanner::Next(TzkSqlPiece& piece) {
  if (FAt >= FSql.size()) return false;
  if (Special(FAt, piece)) {
    FAt = piece.End;
    return true;
  }
  const size_t begin = FAt;
  TzkSqlPiece special;
  size_t i = begin + 1;
  while (i < FSql.size() && !Special(i, special))
    ++i;
  piece = {TzkSqlPiece::Code, begin, i, begin, i};
  FAt = i;
  return true;
}

}  // namespace zk
