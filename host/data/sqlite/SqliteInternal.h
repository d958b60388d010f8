#pragma once

// Internal to the SQLite driver: nothing outside host/data/sqlite includes this header. The
// driver is reached only through OpenConnection (host/data/Connection.h) and the engine
// table's row (SqliteEngine.cpp). Its files: SqliteTypes (the types of result columns and the
// casts of a select list), SqliteCells.h (values into a dataset's cells), SqliteStatement
// (prepared statements), SqliteDriver (connections), beside the row reader, the strict sum and
// the messages about refused values.

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/Connection.h"

namespace zk::sqlite {

// Rows of a result stepped on the caller's thread before the rest goes to a reader thread:
// a lookup's few rows never pay for a thread.
inline constexpr size_t kRowsBeforeReader = 512;

struct TSqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TSqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// Statements share the handle, so a dataset that outlives its connection keeps a valid one.
using TSqliteDb = std::shared_ptr<sqlite3>;
using TSqliteStmt = std::unique_ptr<sqlite3_stmt, TSqliteFinalizer>;

// Raises EDatabaseError "Failed to <action> query "<start of sql>": <message>".
[[noreturn]] void Fail(std::string_view action, std::string_view sql, std::string_view message);

// The statement `sql` prepared on `db` (SqliteStatement.cpp); raises as Fail.
std::unique_ptr<TzkStatement> PrepareStatement(TSqliteDb db, std::string sql);

}  // namespace zk::sqlite
