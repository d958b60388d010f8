#pragma once

// The one reader of an engine value in the SQLite driver: the driver's statements, the row
// reader thread and the messages about refused values all read a result's value with
// ReadValue. Inline: it runs for every cell of every result.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace zk::sqlite {

// One engine value, valid until its statement steps again: SQLITE_INTEGER, SQLITE_FLOAT,
// SQLITE_TEXT, SQLITE_BLOB (Text holds its bytes) or SQLITE_NULL.
struct TValue {
  int Type = SQLITE_NULL;
  int64_t Integer = 0;
  double Real = 0.0;
  std::string_view Text;
};

// The value of `column` in the current row of `stmt`. A blob keeps its type, so that a typed
// column can refuse it.
inline TValue ReadValue(sqlite3_stmt* stmt, int column) {
  TValue value;
  value.Type = sqlite3_column_type(stmt, column);
  switch (value.Type) {
    case SQLITE_INTEGER:
      value.Integer = sqlite3_column_int64(stmt, column);
      break;
    case SQLITE_FLOAT:
      value.Real = sqlite3_column_double(stmt, column);
      break;
    case SQLITE_NULL:
      break;
    default: {
      const auto* text = value.Type == SQLITE_BLOB
                             ? static_cast<const char*>(sqlite3_column_blob(stmt, column))
                             : reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The size is asked after the bytes, as the engine requires; no bytes (out of memory,
      // or an empty value) read as empty.
      const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, column));
      value.Text = text != nullptr ? std::string_view(text, size) : std::string_view();
      if (value.Type != SQLITE_BLOB) value.Type = SQLITE_TEXT;
    }
  }
  return value;
}

}  // namespace zk::sqlite
