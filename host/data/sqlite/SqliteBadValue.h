#pragma once

// Values of a SQLite database that are not what their column declares, described so that a
// person can find and mend them.
//
// SQLite keeps a value with the type it was stored with, whatever the column declares: a text
// in an amount column, a blob in a key column, a date in another form than 'yyyy-mm-dd'. The
// driver refuses such a value where it meets one (host/data/sqlite/SqliteDriver.cpp, and the
// strict sum of SqliteStrictSum.h); this file names it. Every message has one form:
//
//   Invalid value in TABLE.COLUMN at KEY=VALUE, ...: VALUE is not WHAT
//
// the key being the row's primary key (its rowid when the table has none), a text shown
// quoted with control characters and invalid bytes as \xNN, a blob as x'00ff', either one
// shortened to its first 40 characters (16 bytes) followed by "...". Where no row holds the
// value (it was computed) the place is the result's column: `Invalid value in column "X" of
// the result: ...`.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/data/sqlite/SqliteValue.h"

namespace zk::sqlite {

// One engine value, kept beyond its statement.
struct TBadValue {
  int Type = SQLITE_NULL;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or SQLITE_BLOB
  int64_t Integer = 0;
  double Real = 0.0;
  std::string Bytes;  // of a text or a blob
};

// `value` kept beyond its statement.
inline TBadValue Kept(const TValue& value) {
  TBadValue kept;
  kept.Type = value.Type;
  kept.Integer = value.Integer;
  kept.Real = value.Real;
  if (value.Type == SQLITE_TEXT || value.Type == SQLITE_BLOB) kept.Bytes = std::string(value.Text);
  return kept;
}

// What the column's value should have been: the end of the message.
enum class TExpected { Number, Integer, Date, DateTime, Boolean };

// The value as the messages show it (see above).
std::string EscapedValue(const TBadValue& value);

// Whether `text` is a date 'yyyy-mm-dd' that exists.
bool IsIsoDate(std::string_view text);

// The message for `value`, read from `table`.`column` (empty when the result's column is
// computed; then `resultColumn` names it). Looks up a row of the table that holds the value,
// on `db`, to name its key; a failed look-up leaves the key out.
std::string DescribeBadValue(sqlite3* db, const std::string& table, const std::string& column,
                             const std::string& resultColumn, const TBadValue& value,
                             TExpected expected);

// The message for `value`, which a sum of the statement `positionalSql` refused: the place is
// the first column the statement reads that holds the value (found by preparing the statement
// again on `db` with an authorizer that lists the columns it reads).
std::string DescribeBadSumValue(sqlite3* db, const std::string& positionalSql,
                                const TBadValue& value);

// The message for the first value of `table`.`column` that is not a date 'yyyy-mm-dd' (a
// text of another form, a date with a time of day, a number, a blob; nulls are dates not
// given), or empty when every value is one. Reads the whole column on `db`. Raises
// EDatabaseError when the engine cannot read it (an interrupted statement included).
std::string FindBadDate(sqlite3* db, const std::string& table, const std::string& column);

}  // namespace zk::sqlite
