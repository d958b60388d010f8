#include "host/data/Placeholders.h"

#include <string_view>

namespace zk {
namespace {

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Index just past the quoted text that starts at `from` (the opening quote), where `quote`
// written twice stands for itself and, with `backslashEscapes` (PostgreSQL's E'...' texts), a
// backslash escapes the next character. An unterminated text runs to the end.
size_t SkipQuoted(std::string_view sql, size_t from, char quote, bool backslashEscapes = false) {
  size_t i = from + 1;
  while (i < sql.size()) {
    if (backslashEscapes && sql[i] == '\\') {
      i += 2;
      continue;
    }
    if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

// PostgreSQL's dollar-quoted texts $tag$...$tag$. Answers `from` when no such text starts
// there ("$1" is a parameter, not a quote).
size_t SkipDollarQuoted(std::string_view sql, size_t from) {
  size_t i = from + 1;
  if (i < sql.size() && IsNameStart(sql[i])) {
    while (i < sql.size() && IsNameChar(sql[i]))
      ++i;
  }
  if (i >= sql.size() || sql[i] != '$') return from;
  std::string_view tag = sql.substr(from, i + 1 - from);
  size_t end = sql.find(tag, i + 1);
  return end == std::string_view::npos ? sql.size() : end + tag.size();
}

// Block comments; PostgreSQL nests them, SQLite ends at the first "*/".
size_t SkipBlockComment(std::string_view sql, size_t from, bool nested) {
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

TzkPositionalSql ToPositional(const std::string& sql, TzkPlaceholderStyle style) {
  const bool postgres = style == TzkPlaceholderStyle::Dollar;
  TzkPositionalSql result;
  result.Sql.reserve(sql.size());
  const std::string_view text(sql);
  size_t i = 0;
  auto copyTo = [&](size_t end) {
    result.Sql.append(text.substr(i, end - i));
    i = end;
  };
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\'') {
      const bool escape = postgres && i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                          (i < 2 || !IsNameChar(text[i - 2]));
      copyTo(SkipQuoted(text, i, '\'', escape));
    } else if (c == '"') {
      copyTo(SkipQuoted(text, i, '"'));
    } else if (!postgres && c == '`') {
      copyTo(SkipQuoted(text, i, '`'));
    } else if (!postgres && c == '[') {
      size_t end = text.find(']', i + 1);
      copyTo(end == std::string_view::npos ? text.size() : end + 1);
    } else if (postgres && c == '$' && SkipDollarQuoted(text, i) != i) {
      copyTo(SkipDollarQuoted(text, i));
    } else if (c == '-' && next == '-') {
      size_t end = text.find('\n', i);
      copyTo(end == std::string_view::npos ? text.size() : end + 1);
    } else if (c == '/' && next == '*') {
      copyTo(SkipBlockComment(text, i, postgres));
    } else if (c == ':' && next == ':') {
      copyTo(i + 2);
    } else if (c == ':' && IsNameStart(next)) {
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end]))
        ++end;
      result.Names.emplace_back(text.substr(i + 1, end - i - 1));
      if (postgres) {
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
  return result;
}

}  // namespace zk
