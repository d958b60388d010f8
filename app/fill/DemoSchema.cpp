/*
 * Cuts a schema script into statements and sorts them into the phases of a bulk load. Statements
 * strips comments and finds the ends; SplitSchema then classifies each statement by its first
 * words on an upper-cased copy, while the text it puts out is taken from the original. A
 * table-level key is cut out of its table and rewritten as an ALTER TABLE, and index statements
 * move whole.
 */
#include "app/fill/DemoSchema.h"

#include <cctype>
#include <string_view>

namespace zk {

namespace {

// The statements of `script` without their comments, trimmed; quoted texts kept whole.
std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  // Closes the statement being gathered. One that is blank is dropped, so ";;" or a final ";" adds
  // nothing.
  const auto end = [&] {
    const size_t first = current.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const size_t last = current.find_last_not_of(" \t\r\n");
      statements.push_back(current.substr(first, last - first + 1));
    }
    current.clear();
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    // A quoted text is copied in one go, so a ';' or "--" inside it has no effect. A doubled
    // quote, as in 'it''s', reads as two adjacent quoted texts and comes out unchanged; an
    // unclosed one takes the rest of the script.
    if (c == '\'') {
      const size_t close = script.find('\'', i + 1);
      const size_t stop = close == std::string::npos ? script.size() : close + 1;
      current.append(script, i, stop - i);
      i = stop - 1;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      const size_t line = script.find('\n', i);
      if (line == std::string::npos) break;
      // The loop's ++i lands on the newline, which is kept so that the words around the comment
      // stay apart.
      i = line - 1;
    } else if (c == ';') {
      end();
    } else {
      current.push_back(c);
    }
  }
  // The last statement may lack its ';'.
  end();
  return statements;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The words of `text` from `at`, blanks collapsed, for matching a statement's start.
bool StartsWithWords(const std::string& upper, std::string_view words) {
  size_t at = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    if (words[w] == ' ') {
      if (at >= upper.size() || !std::isspace(static_cast<unsigned char>(upper[at]))) return false;
      while (at < upper.size() && std::isspace(static_cast<unsigned char>(upper[at]))) ++at;
    } else {
      if (at >= upper.size() || upper[at] != words[w]) return false;
      ++at;
    }
  }
  return true;
}

// The name after "CREATE TABLE" (up to a blank or '(').
std::string TableName(const std::string& statement) {
  size_t at = std::string_view("CREATE").size();
  while (std::isspace(static_cast<unsigned char>(statement[at]))) ++at;
  at += std::string_view("TABLE").size();
  while (std::isspace(static_cast<unsigned char>(statement[at]))) ++at;
  const size_t stop = statement.find_first_of(" \t\r\n(", at);
  return statement.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

}  // namespace

TSchemaPhases SplitSchema(const std::string& schema) {
  TSchemaPhases phases;
  std::string keys, indexes;
  for (std::string statement : Statements(schema)) {
    // Upper-cased byte by byte, so a position found in `upper` is the same position in
    // `statement`.
    const std::string upper = Upper(statement);
    if (StartsWithWords(upper, "CREATE INDEX") || StartsWithWords(upper, "CREATE UNIQUE INDEX")) {
      indexes += statement + ";\n";
      continue;
    }
    if (StartsWithWords(upper, "CREATE TABLE")) {
      const std::string table = TableName(statement);
      phases.Created.push_back(table);
      // A table-level key: ", PRIMARY KEY (...)" at the top level of the column list.
      int depth = 0;
      for (size_t i = 0; i < upper.size(); ++i) {
        if (upper[i] == '(') ++depth;
        if (upper[i] == ')') --depth;
        // Depth 1 is the column list itself; the comma of NUMERIC(10,2) is at depth 2 and is
        // passed over.
        if (depth != 1 || upper[i] != ',') continue;
        const size_t word = upper.find_first_not_of(" \t\r\n", i + 1);
        if (word == std::string::npos || upper.compare(word, 11, "PRIMARY KEY") != 0) continue;
        const size_t open = upper.find('(', word);
        const size_t close = open == std::string::npos ? open : upper.find(')', open);
        if (close == std::string::npos) break;
        keys += "ALTER TABLE " + table + " ADD " + statement.substr(word, close + 1 - word) + ";\n";
        // Erasing from the comma on leaves a valid list: "t (a INTEGER, PRIMARY KEY (a))" becomes
        // "t (a INTEGER)".
        statement.erase(i, close + 1 - i);
        break;
      }
    }
    phases.Tables += statement + ";\n";
  }
  phases.Keys = keys + indexes;
  return phases;
}

}  // namespace zk
