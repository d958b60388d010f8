/*
 * Names a value that a column or a sum refused, and searches a column for one that is not a date.
 * The entry points end in one message builder, which takes a place, an optional row key, the
 * escaped value and the expectation. To find the key, a second query on the same connection looks
 * for a row holding an equal value of the same storage type, so the row named is one that matches,
 * not necessarily the one the caller was reading. Failed look-ups shorten the message, whereas a
 * failed date search raises an error.
 */
#include "host/data/sqlite/SqliteBadValue.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "platform/Utf8.h"

namespace zk::sqlite {
namespace {

// Counted in characters as read from the value, not in output bytes: an escaped byte and a
// multi-byte UTF-8 sequence each count as one.
constexpr size_t kShownCharacters = 40;
constexpr size_t kShownBytes = 16;

struct TFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TFinalizer>;

// Gives an empty pointer instead of raising when the statement does not compile, so each caller
// chooses its own fallback. The error stays on the connection, where FindBadDate reads it with
// sqlite3_errmsg.
TStmt PrepareQuiet(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return TStmt(raw);
}

// Identifiers cannot be bound as parameters, so names go into the SQL text through here. An inner
// double quote is doubled: a"b becomes "a""b".
std::string QuotedName(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

std::string EscapedText(std::string_view text) {
  std::string out = "'";
  size_t shown = 0;
  size_t i = 0;
  while (i < text.size() && shown < kShownCharacters) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text.substr(i));
    // A length of 0 marks a byte that starts no valid sequence. One byte is escaped and skipped,
    // so the loop always advances and picks up again at the next byte.
    if (length == 0 || IsAsciiControl(c)) {
      AppendHexEscape(out, c);
      i += 1;
    } else {
      // The backslash is doubled so that a literal \x41 in the text cannot be mistaken for an
      // escaped byte. The quote is doubled as in SQL: it's is shown as 'it''s'.
      if (c == '\\') out += '\\';
      if (c == '\'') out += '\'';
      out.append(text.substr(i, length));
      i += length;
    }
    ++shown;
  }
  out += '\'';
  // The dots stand outside the closing quote, so they cannot be read as part of the value. A text
  // of exactly 40 characters leaves i at its end and gets none.
  if (i < text.size()) out += "...";
  return out;
}

std::string EscapedBlob(std::string_view bytes) {
  std::string out = "x'";
  for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i)
    AppendHexDigits(out, static_cast<uint8_t>(bytes[i]));
  out += '\'';
  if (bytes.size() > kShownBytes) out += "...";
  return out;
}

// Binds with the value's own storage type, because RowHolding compares types as well as values.
// Positions count from 1, and SQLITE_TRANSIENT makes the engine copy the bytes, so the value need
// not outlive the call.
void Bind(sqlite3_stmt* stmt, int position, const TBadValue& value) {
  switch (value.Type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(stmt, position, value.Integer);
      break;
    case SQLITE_FLOAT:
      sqlite3_bind_double(stmt, position, value.Real);
      break;
    case SQLITE_TEXT:
      sqlite3_bind_text(stmt, position, value.Bytes.data(), static_cast<int>(value.Bytes.size()),
                        SQLITE_TRANSIENT);
      break;
    case SQLITE_BLOB:
      sqlite3_bind_blob(stmt, position, value.Bytes.data(), static_cast<int>(value.Bytes.size()),
                        SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_bind_null(stmt, position);
  }
}

// The spellings must stay those of SQLite's typeof(), since RowHolding compares them with its
// result. They are string literals, which is what lets them be bound there as SQLITE_STATIC.
const char* TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

std::string_view ExpectedText(TExpected expected) {
  switch (expected) {
    case TExpected::Number:
      return "a number";
    case TExpected::Integer:
      return "an integer";
    case TExpected::Date:
      return "a date (yyyy-mm-dd)";
    case TExpected::DateTime:
      return "a date and time (yyyy-mm-dd hh:mm:ss)";
    case TExpected::Boolean:
      return "a boolean";
  }
  return "valid";
}

// The primary key's columns of `table`, in key order; {"rowid"} for a table without one.
std::vector<std::string> KeyColumns(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  TStmt stmt = PrepareQuiet(db, "select name from pragma_table_info(?1) where pk > 0 order by pk");
  // An empty list means that the look-up itself failed. A table with no primary key yields "rowid"
  // instead, so callers can tell the two apart.
  if (!stmt) return columns;
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (name != nullptr) columns.emplace_back(name);
  }
  if (columns.empty()) columns.emplace_back("rowid");
  return columns;
}

// "K1=v1, K2='v2'" of the current row of `stmt`, whose first columns are `keys`.
std::string KeyText(sqlite3_stmt* stmt, const std::vector<std::string>& keys) {
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ", ";
    // Relies on the key columns coming first in the select list, in the order of keys; both
    // queries that end here are built that way.
    const TBadValue part = Kept(ReadValue(stmt, static_cast<int>(i)));
    text += keys[i] + "=" + (part.Type == SQLITE_NULL ? "NULL" : EscapedValue(part));
  }
  return text;
}

// The key of a row of `table` whose `column` holds `value` (same type, same value), if any.
std::optional<std::string> RowHolding(sqlite3* db, const std::string& table,
                                      const std::string& column, const TBadValue& value) {
  const std::vector<std::string> keys = KeyColumns(db, table);
  if (keys.empty()) return std::nullopt;
  std::string sql = "select ";
  for (size_t i = 0; i < keys.size(); ++i)
    sql += (i > 0 ? ", " : "") + QuotedName(keys[i]);
  // The typeof() test is needed because SQLite holds the integer 1 and the real 1.0 equal. A null
  // value finds no row, as "= NULL" is never true.
  sql += " from " + QuotedName(table) + " where typeof(" + QuotedName(column) + ") = ?1 and " +
         QuotedName(column) + " = ?2 limit 1";
  TStmt stmt = PrepareQuiet(db, sql);
  if (!stmt) return std::nullopt;
  sqlite3_bind_text(stmt.get(), 1, TypeName(value.Type), -1, SQLITE_STATIC);
  Bind(stmt.get(), 2, value);
  // An error while stepping counts as no match, so the message goes out without a key.
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
  return KeyText(stmt.get(), keys);
}

std::string Message(const std::string& place, const std::optional<std::string>& key,
                    const TBadValue& value, TExpected expected) {
  std::string message = "Invalid value in " + place;
  if (key) message += " at " + *key;
  message += ": " + EscapedValue(value) + " is not ";
  message += ExpectedText(expected);
  return message;
}

struct TReadColumn {
  std::string Table;
  std::string Column;
};

// Called by the engine while it compiles a statement. It returns SQLITE_OK in every case, so it
// records reads without forbidding anything. The column name is empty when a table is used without
// any of its columns, as in count(*), and such reads are passed over.
int CollectReads(void* data, int action, const char* table, const char* column, const char*,
                 const char*) {
  if (action == SQLITE_READ && table != nullptr && column != nullptr && *column != '\0') {
    auto& reads = *static_cast<std::vector<TReadColumn>*>(data);
    for (const TReadColumn& read : reads) {
      // A column used several times is kept once, at its first place, so its table is not searched
      // again for the same value.
      if (read.Table == table && read.Column == column) return SQLITE_OK;
    }
    reads.push_back({table, column});
  }
  return SQLITE_OK;
}

// The columns of tables that `sql` reads, in the order the engine meets them.
std::vector<TReadColumn> ColumnsRead(sqlite3* db, const std::string& sql) {
  std::vector<TReadColumn> reads;
  sqlite3_set_authorizer(db, CollectReads, &reads);
  TStmt stmt = PrepareQuiet(db, sql);
  // The authorizer holds a pointer to the local list, so it must be removed before this function
  // returns. Removal leaves the connection with no authorizer at all, including one set earlier.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  return reads;
}

// Looks for number words anywhere in the declared type, whatever its case: decimal(12,2) matches
// through DEC, varchar(20) matches nothing. A column without a declared type, or one not found in
// the main database, counts as not numeric.
bool DeclaredNumeric(sqlite3* db, const TReadColumn& read) {
  const char* declared = nullptr;
  if (sqlite3_table_column_metadata(db, "main", read.Table.c_str(), read.Column.c_str(), &declared,
                                    nullptr, nullptr, nullptr, nullptr) != SQLITE_OK ||
      declared == nullptr) {
    return false;
  }
  std::string type(declared);
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"INT", "NUM", "DEC", "REAL", "DOUB", "FLOA"}) {
    if (type.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string EscapedValue(const TBadValue& value) {
  switch (value.Type) {
    case SQLITE_INTEGER:
      return std::to_string(value.Integer);
    case SQLITE_FLOAT: {
      char buffer[64];
      // The "!" flag keeps a decimal point in the output, so the real 2.0 is shown as 2.0 and
      // stays distinct from the integer 2.
      sqlite3_snprintf(static_cast<int>(sizeof buffer), buffer, "%!.15g", value.Real);
      return buffer;
    }
    case SQLITE_TEXT:
      return EscapedText(value.Bytes);
    case SQLITE_BLOB:
      return EscapedBlob(value.Bytes);
    default:
      return "NULL";
  }
}

bool IsIsoDate(std::string_view text) {
  // The length is tested first, which keeps the fixed positions read below within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const size_t begins[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < lengths[p]; ++i) {
      const char c = text[begins[p] + i];
      if (c < '0' || c > '9') return false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const int year = parts[0], month = parts[1], day = parts[2];
  // The month must be checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By the Gregorian rule 2000-02-29 passes, as 2000 divides by 400, while 1900-02-29 fails, as
  // 1900 divides by 100 but not by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string DescribeBadValue(sqlite3* db, const std::string& table, const std::string& column,
                             const std::string& resultColumn, const TBadValue& value,
                             TExpected expected) {
  if (table.empty() || column.empty()) {
    return Message("column " + QuotedName(resultColumn) + " of the result", std::nullopt, value,
                   expected);
  }
  return Message(table + "." + column, RowHolding(db, table, column, value), value, expected);
}

std::string DescribeBadSumValue(sqlite3* db, const std::string& positionalSql,
                                const TBadValue& value) {
  // The partition below is stable, so reading order holds within each group: memo TEXT, amount
  // REAL, qty INT become amount, qty, memo. If memo and amount both hold the text abc, amount is
  // named.
  std::vector<TReadColumn> reads = ColumnsRead(db, positionalSql);
  // The columns declared as numbers first: those are the ones a sum is meant for.
  std::stable_partition(reads.begin(), reads.end(),
                        [&](const TReadColumn& read) { return DeclaredNumeric(db, read); });
  for (const TReadColumn& read : reads) {
    if (auto key = RowHolding(db, read.Table, read.Column, value)) {
      return Message(read.Table + "." + read.Column, key, value, TExpected::Number);
    }
  }
  // Reached when no column read holds the value itself, for instance when the argument is an
  // expression that computed it.
  return Message("the argument of sum()", std::nullopt, value, TExpected::Number);
}

namespace {

// `name` as the schema spells it (the engine's names do not depend on case).
std::string SchemaName(sqlite3* db, const std::string& sql, const std::string& name,
                       const std::string& table = {}) {
  TStmt stmt = PrepareQuiet(db, sql);
  if (!stmt) return name;
  sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  // The query for a table's name has no second parameter, so its caller leaves table empty.
  if (!table.empty()) {
    sqlite3_bind_text(stmt.get(), 2, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return name;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return text != nullptr ? text : name;
}

}  // namespace

std::string FindBadDate(sqlite3* db, const std::string& givenTable, const std::string& givenColumn) {
  // The table is resolved first because the column look-up and the message both use its schema
  // spelling.
  const std::string table = SchemaName(
      db, "select name from sqlite_master where type = 'table' and name = ?1 collate nocase",
      givenTable);
  const std::string column = SchemaName(
      db, "select name from pragma_table_info(?2) where name = ?1 collate nocase", givenColumn,
      table);
  const std::vector<std::string> keys = KeyColumns(db, table);
  if (keys.empty()) return {};
  const std::string c = QuotedName(column);
  // The condition compares with "is not" rather than "<>": date() gives null for a text it cannot
  // read, and "<>" against null would let that row slip through.
  std::string sql = "select ";
  for (const std::string& key : keys)
    sql += QuotedName(key) + ", ";
  // date() gives back a date 'yyyy-mm-dd' that exists as it stands, and anything else
  // (another form, a time of day, a number, a day past the month's end) otherwise.
  sql += c + " from " + QuotedName(table) + " where " + c + " is not null and (typeof(" + c +
         ") <> 'text' or length(" + c + ") <> 10 or date(" + c + ") is not " + c + ") limit 1";
  TStmt stmt = PrepareQuiet(db, sql);
  // A statement that did not compile is treated as an error, so it raises below instead of passing
  // for a column without bad dates.
  const int found = stmt ? sqlite3_step(stmt.get()) : SQLITE_ERROR;
  if (found == SQLITE_DONE) return {};
  if (found != SQLITE_ROW) {
    throw EDatabaseError("Failed to check the dates of " + table + "." + column + ": " +
                         sqlite3_errmsg(db));
  }
  // The value follows the key columns, so its index equals their number: with two key columns it
  // is column 2, counting from 0.
  const TBadValue value = Kept(ReadValue(stmt.get(), static_cast<int>(keys.size())));
  return Message(table + "." + column, KeyText(stmt.get(), keys), value, TExpected::Date);
}

}  // namespace zk::sqlite
