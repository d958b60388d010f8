#pragma once

// What the fuzz targets share: a check that stops the run with a message libFuzzer shows
// next to the input, and an in-memory SQLite database to prepare generated SQL on.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zk::fuzz {

// Stops the process (libFuzzer saves the input) when a property does not hold.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}
inline void Require(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// One in-memory database for the whole run.
inline sqlite3* MemoryDb() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("cannot open an in-memory SQLite database");
    }
    return opened;
  }();
  return db;
}

// The text is exactly one SQL statement that SQLite accepts: it prepares, and nothing but
// blanks follows it. Answers the prepared statement (finalised by the caller), or null with
// SQLite's message in `error`.
inline sqlite3_stmt* PrepareOne(const std::string& sql, std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(MemoryDb(), sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) !=
      SQLITE_OK) {
    error = sqlite3_errmsg(MemoryDb());
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (stmt == nullptr) {
    error = "no statement";
    return nullptr;
  }
  for (const char* p = tail; p < sql.c_str() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r') {
      error = "text after the statement: " + std::string(p);
      sqlite3_finalize(stmt);
      return nullptr;
    }
  }
  return stmt;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zk::fuzz
