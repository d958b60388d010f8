// The SQLite driver: connections, prepared statements and typed result columns.
//
// SQLite types values, not columns, so a result column's type comes from, in this order:
// the declared type of the table column it reads; for a select-list item
// `cast(... as numeric(p,s)) ALIAS`, the cast in the statement's own text (SQLite reports no
// type for it, and stores such amounts as doubles); otherwise the values of the whole column.

#include "host/data/sqlite/SqliteDriver.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <system_error>
#include <variant>

#include "platform/Decimal.h"
#include "host/data/Placeholders.h"
#include "host/data/sqlite/SqliteBadValue.h"
#include "host/data/sqlite/SqliteStrictSum.h"
#include "host/data/sqlite/SqliteRowReader.h"
#include "platform/Parallel.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"
#include "platform/FileNames.h"

namespace zk {
namespace {

// Rows of a result stepped on the caller's thread before the rest goes to a reader thread:
// a lookup's few rows never pay for a thread.
constexpr size_t kRowsBeforeReader = 512;

// A connection that a report reads through sums only numbers (SqliteStrictSum.h). Its limits:
// it reads this one file, so no other database can be attached to it; and a statement's large
// sort (a group by, an order by) may
// hand part of its work to one helper thread of the engine's, beside the statement's own, on a
// machine with more than one processor. One helper gives the sorts of a report's statements
// nearly all that more would (a fifth to a quarter of their time) for some 2 MB.
void ReaderLimits(sqlite3* db) {
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, HelperThreads() > 0 ? 1 : 0);
  sqlite::RegisterStrictSum(db);
}

// The engine counts every allocation it makes under one process-wide mutex, for statistics
// nobody here reads (sqlite3_memory_used): the counting is switched off before the engine's
// first use, so that a reader thread and the caller's thread never meet on that mutex. An
// engine another part of the process started first keeps its setting (the call then fails).
void ConfigureEngineOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

struct TSqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TSqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// Statements share the handle, so a dataset that outlives its connection keeps a valid one.
using TSqliteDb = std::shared_ptr<sqlite3>;
using TSqliteStmt = std::unique_ptr<sqlite3_stmt, TSqliteFinalizer>;

[[noreturn]] void Fail(std::string_view action, std::string_view sql, std::string_view message) {
  throw EDatabaseError("Failed to " + std::string(action) + " query \"" +
                       std::string(Utf8Head(sql, 200)) + "\": " + std::string(message));
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- Column types ------------------------------------------------------------------------

struct TColumnType {
  TFieldType Type = TFieldType::ftString;
  int Size = 0;
  int Scale = 0;
};

// The numbers in parentheses of a declared type: "NUMERIC(14,2)" gives {14, 2}.
std::vector<int> TypeArguments(std::string_view declared) {
  std::vector<int> arguments;
  size_t open = declared.find('(');
  if (open == std::string_view::npos) return arguments;
  size_t i = open + 1;
  while (i < declared.size()) {
    while (i < declared.size() && (declared[i] == ' ' || declared[i] == ','))
      ++i;
    int value = 0;
    auto [end, error] =
        std::from_chars(declared.data() + i, declared.data() + declared.size(), value);
    if (error != std::errc()) break;
    arguments.push_back(value);
    i = static_cast<size_t>(end - declared.data());
  }
  return arguments;
}

// Fixed-point with scale s, or a double when the scale does not fit a fixed-point field.
TColumnType FixedType(int scale) {
  if (scale < 0) scale = 0;
  if (scale > 4) return {TFieldType::ftFloat, 0, 0};
  return {TFieldType::ftFixed, 0, scale};
}

// The type of a declared column type, or nothing for a type that says nothing (then the
// values decide). NUMERIC without a scale holds integers and doubles alike: a double.
std::optional<TColumnType> DeclaredType(const char* declared) {
  if (declared == nullptr || *declared == '\0') return std::nullopt;
  const std::string type = Upper(declared);
  auto has = [&](std::string_view word) { return type.find(word) != std::string::npos; };
  const std::vector<int> arguments = TypeArguments(type);
  if (has("INT")) return TColumnType{TFieldType::ftInteger, 0, 0};
  if (has("CHAR") || has("CLOB") || has("TEXT")) {
    return TColumnType{TFieldType::ftString, arguments.empty() ? 0 : arguments[0], 0};
  }
  if (has("NUMERIC") || has("DECIMAL")) {
    if (arguments.empty()) return TColumnType{TFieldType::ftFloat, 0, 0};
    return FixedType(arguments.size() > 1 ? arguments[1] : 0);
  }
  if (has("REAL") || has("DOUB") || has("FLOA")) return TColumnType{TFieldType::ftFloat, 0, 0};
  if (has("TIMESTAMP") || has("DATETIME")) return TColumnType{TFieldType::ftDateTime, 0, 0};
  if (has("DATE")) return TColumnType{TFieldType::ftDate, 0, 0};
  if (has("BOOL")) return TColumnType{TFieldType::ftBoolean, 0, 0};
  return std::nullopt;
}

// ---- Casts in the select list --------------------------------------------------------------

struct TToken {
  enum Kind { Word, Quoted, Number, Punct, Other } Type;
  std::string_view Text;  // quoted identifiers without their quotes
  size_t Begin, End;      // span in the statement, quotes included
};

// The tokens of a statement; comments, blanks and string literals leave no token except a
// literal's placeholder (Other), so that nothing inside them is mistaken for syntax.
std::vector<TToken> Tokenize(std::string_view sql) {
  std::vector<TToken> tokens;
  size_t i = 0;
  auto isWord = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80);
  };
  while (i < sql.size()) {
    const char c = sql[i];
    const size_t start = i;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) i = sql.size();
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      i = sql.find("*/", i + 2);
      i = i == std::string_view::npos ? sql.size() : i + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++i;
      while (i < sql.size()) {
        if (sql[i] == close) {
          if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      const size_t end = std::min(i + 1, sql.size());
      const std::string_view inner = sql.substr(start + 1, std::min(i, sql.size()) - start - 1);
      tokens.push_back({c == '\'' ? TToken::Other : TToken::Quoted, inner, start, end});
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < sql.size() && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.'))
        ++i;
      tokens.push_back({TToken::Number, sql.substr(start, i - start), start, i});
    } else if (isWord(c)) {
      while (i < sql.size() && isWord(sql[i]))
        ++i;
      tokens.push_back({TToken::Word, sql.substr(start, i - start), start, i});
    } else {
      ++i;
      tokens.push_back({TToken::Punct, sql.substr(start, 1), start, i});
    }
  }
  return tokens;
}

bool IsWord(const TToken& token, std::string_view word) {
  return token.Type == TToken::Word && EqualsNoCase(token.Text, word);
}
bool IsPunct(const TToken& token, char c) {
  return token.Type == TToken::Punct && token.Text[0] == c;
}

struct TCastColumn {
  std::string Name;  // the alias, or the item's own text when it has none
  int Scale;
};

// `cast(<expr> as numeric|decimal(p,s)) [as] alias` as one select-list item, tokens [b, e).
std::optional<TCastColumn> CastItem(std::string_view sql, const std::vector<TToken>& t, size_t b,
                                    size_t e) {
  if (e - b < 4 || !IsWord(t[b], "cast") || !IsPunct(t[b + 1], '(')) return std::nullopt;
  // The parenthesis that closes the cast.
  size_t close = b + 1;
  for (int depth = 0; close < e; ++close) {
    if (IsPunct(t[close], '(')) ++depth;
    if (IsPunct(t[close], ')') && --depth == 0) break;
  }
  if (close >= e) return std::nullopt;
  // ... as NUMERIC ( p , s ) ) : the type is the last seven tokens before the close.
  if (close < b + 9) return std::nullopt;
  const size_t k = close - 7;
  if (!IsWord(t[k], "as") || !(IsWord(t[k + 1], "numeric") || IsWord(t[k + 1], "decimal")) ||
      !IsPunct(t[k + 2], '(') || t[k + 3].Type != TToken::Number || !IsPunct(t[k + 4], ',') ||
      t[k + 5].Type != TToken::Number || !IsPunct(t[k + 6], ')')) {
    return std::nullopt;
  }
  int scale = 0;
  std::from_chars(t[k + 5].Text.data(), t[k + 5].Text.data() + t[k + 5].Text.size(), scale);
  size_t next = close + 1;
  if (next == e) {
    return TCastColumn{std::string(sql.substr(t[b].Begin, t[close].End - t[b].Begin)), scale};
  }
  if (IsWord(t[next], "as")) ++next;
  if (next + 1 != e || (t[next].Type != TToken::Word && t[next].Type != TToken::Quoted)) {
    return std::nullopt;
  }
  return TCastColumn{std::string(t[next].Text), scale};
}

// The casted items of the statement's first select list (the one that names the columns).
std::vector<TCastColumn> SelectListCasts(std::string_view sql) {
  const std::vector<TToken> tokens = Tokenize(sql);
  std::vector<TCastColumn> casts;
  size_t i = 0;
  int depth = 0;
  for (; i < tokens.size(); ++i) {
    if (IsPunct(tokens[i], '(')) ++depth;
    if (IsPunct(tokens[i], ')')) --depth;
    if (depth == 0 && IsWord(tokens[i], "select")) break;
  }
  if (i == tokens.size()) return casts;
  ++i;
  if (i < tokens.size() && (IsWord(tokens[i], "distinct") || IsWord(tokens[i], "all"))) ++i;
  static constexpr std::string_view kListEnd[] = {"from",   "where", "group",  "order",
                                                  "limit",  "union", "except", "intersect",
                                                  "having", "window"};
  size_t itemStart = i;
  depth = 0;
  for (; i <= tokens.size(); ++i) {
    bool end = i == tokens.size();
    if (!end && depth == 0) {
      for (std::string_view word : kListEnd)
        end = end || IsWord(tokens[i], word);
    }
    if (end || (depth == 0 && IsPunct(tokens[i], ','))) {
      if (auto cast = CastItem(sql, tokens, itemStart, i)) casts.push_back(std::move(*cast));
      itemStart = i + 1;
      if (end) break;
      continue;
    }
    if (IsPunct(tokens[i], '(')) ++depth;
    if (IsPunct(tokens[i], ')')) --depth;
  }
  return casts;
}

// ---- Reading values ---------------------------------------------------------------------

// One engine value: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB (Text holds its
// bytes) or SQLITE_NULL.
struct TValue {
  int Type = SQLITE_NULL;
  int64_t Integer = 0;
  double Real = 0.0;
  std::string_view Text;
};

TValue ColumnValue(sqlite3_stmt* stmt, int column) {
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
      value.Text = std::string_view(text ? text : "",
                                    static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
      if (value.Type != SQLITE_BLOB) value.Type = SQLITE_TEXT;
    }
  }
  return value;
}

TValue BlockValue(const sqlite::TRowBlock& block, const sqlite::TRowBlock::TCell& cell) {
  TValue value;
  value.Type = cell.Type;
  switch (cell.Type) {
    case SQLITE_INTEGER:
      value.Integer = cell.Integer;
      break;
    case SQLITE_FLOAT:
      value.Real = cell.Real;
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      value.Text = block.Text(cell);
      break;
    default:
      break;
  }
  return value;
}

// A value kept for a column whose type the whole column decides.
using TCell = std::variant<std::monostate, int64_t, double, std::string>;

TCell ToCell(const TValue& value) {
  switch (value.Type) {
    case SQLITE_INTEGER:
      return value.Integer;
    case SQLITE_FLOAT:
      return value.Real;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return std::string(value.Text);
    default:
      return std::monostate{};
  }
}

TValue FromCell(const TCell& cell) {
  TValue value;
  if (const auto* integer = std::get_if<int64_t>(&cell)) {
    value.Type = SQLITE_INTEGER;
    value.Integer = *integer;
  } else if (const auto* real = std::get_if<double>(&cell)) {
    value.Type = SQLITE_FLOAT;
    value.Real = *real;
  } else if (const auto* text = std::get_if<std::string>(&cell)) {
    value.Type = SQLITE_TEXT;
    value.Text = *text;
  }
  return value;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(std::string_view text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr int64_t kUnitsPerScale[] = {10000, 1000, 100, 10, 1};
constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};

// A value that its column's type refuses, on its way to the message that names it.
struct TBadCell {
  int Column;
  sqlite::TBadValue Value;
  sqlite::TExpected Expected;
};

// The value the engine took from a select-list item that sum() refused.
struct TBadSum {
  sqlite::TBadValue Value;
};

sqlite::TBadValue BadValueOf(const TValue& value) {
  sqlite::TBadValue bad;
  bad.Type = value.Type;
  bad.Integer = value.Integer;
  bad.Real = value.Real;
  if (value.Type == SQLITE_TEXT || value.Type == SQLITE_BLOB) bad.Bytes = std::string(value.Text);
  return bad;
}

// Writes column values into the cells of the row being appended. A value that its column's
// declared type refuses (a text that is not a number in the engine's form, or a blob, for a
// number; anything but a text 'yyyy-mm-dd' for a date) raises TBadCell.
class TCellWriter {
 public:
  TCellWriter(std::string_view sql, const std::vector<TColumnType>& types, TClientDataSet& target)
      : FSql(sql), FTypes(types), FTarget(target), FRows(target) {}

  void NewRow() { FRows.NewRow(); }
  void Finish() { FRows.Finish(); }

  void Write(int column, const TValue& value) {
    if (value.Type == SQLITE_NULL) return;  // an appended row starts with null cells
    const TColumnType& type = FTypes[static_cast<size_t>(column)];
    const bool blob = value.Type == SQLITE_BLOB;
    switch (type.Type) {
      case TFieldType::ftInteger:
        if (blob) break;
        if (value.Type == SQLITE_INTEGER) return FRows.SetInteger(column, value.Integer);
        if (value.Type == SQLITE_FLOAT) return FRows.SetFloat(column, value.Real);
        if (auto integer = ParseInteger(value.Text)) return FRows.SetInteger(column, *integer);
        break;
      case TFieldType::ftFloat:
        if (blob) break;
        if (value.Type == SQLITE_INTEGER)
          return FRows.SetFloat(column, static_cast<double>(value.Integer));
        if (value.Type == SQLITE_FLOAT) return FRows.SetFloat(column, value.Real);
        if (auto real = ParseReal(value.Text)) return FRows.SetFloat(column, *real);
        break;
      case TFieldType::ftFixed: {
        std::optional<int64_t> units;
        if (value.Type == SQLITE_FLOAT) {
          units = ScaledRound(value.Real, type.Scale, INT64_MAX);
        } else if (value.Type == SQLITE_INTEGER) {
          int64_t scaled = 0;
          if (!__builtin_mul_overflow(value.Integer, kPow10[type.Scale], &scaled)) units = scaled;
        } else if (!blob) {
          units = DecimalTextToScaledUnits(value.Text, type.Scale);
        }
        const int64_t factor = kUnitsPerScale[type.Scale];
        if (units && *units <= INT64_MAX / factor && *units >= INT64_MIN / factor) {
          return FRows.SetCurrency(column, Currency::FromUnits(*units * factor));
        }
        break;
      }
      case TFieldType::ftDate:
      case TFieldType::ftDateTime:
        // A date is its text 'yyyy-mm-dd' and nothing more: the statements compare dates as
        // texts, so a time of day or another form would put it out of its period.
        if (value.Type == SQLITE_TEXT &&
            (type.Type == TFieldType::ftDateTime || sqlite::IsIsoDate(value.Text))) {
          if (auto dateTime = TryISOToDateTime(value.Text)) {
            return FRows.SetDateTime(
                column, type.Type == TFieldType::ftDate ? DateOf(*dateTime) : *dateTime);
          }
        }
        break;
      case TFieldType::ftBoolean:
        if (blob) break;
        if (value.Type == SQLITE_INTEGER) return FRows.SetBoolean(column, value.Integer != 0);
        if (value.Type == SQLITE_FLOAT) return FRows.SetBoolean(column, value.Real != 0.0);
        if (auto integer = ParseInteger(value.Text)) return FRows.SetBoolean(column, *integer != 0);
        break;
      default:
        return FRows.SetString(column, TextOf(value));
    }
    throw TBadCell{column, BadValueOf(value), Expected(type.Type)};
  }

 private:
  static sqlite::TExpected Expected(TFieldType type) {
    switch (type) {
      case TFieldType::ftInteger:
        return sqlite::TExpected::Integer;
      case TFieldType::ftDate:
        return sqlite::TExpected::Date;
      case TFieldType::ftDateTime:
        return sqlite::TExpected::DateTime;
      case TFieldType::ftBoolean:
        return sqlite::TExpected::Boolean;
      default:
        return sqlite::TExpected::Number;
    }
  }

  // The text form of a value, as SQLite itself would give it.
  std::string_view TextOf(const TValue& value) {
    switch (value.Type) {
      case SQLITE_INTEGER: {
        auto [end, error] = std::to_chars(FBuffer, FBuffer + sizeof FBuffer, value.Integer);
        (void)error;
        return std::string_view(FBuffer, static_cast<size_t>(end - FBuffer));
      }
      case SQLITE_FLOAT:
        sqlite3_snprintf(static_cast<int>(sizeof FBuffer), FBuffer, "%!.15g", value.Real);
        return FBuffer;
      default:
        return value.Text;
    }
  }

  std::string_view FSql;
  const std::vector<TColumnType>& FTypes;
  TClientDataSet& FTarget;
  TRowAppender FRows;
  char FBuffer[64];
};

// ---- Statements --------------------------------------------------------------------------

class TzkSqliteStatement final : public TzkStatement {
 public:
  TzkSqliteStatement(TSqliteDb db, std::string sql) : FDb(std::move(db)), FSql(std::move(sql)) {
    TzkPositionalSql positional = ToPositional(FSql, TzkPlaceholderStyle::Question);
    FNames = std::move(positional.Names);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const std::string& text = positional.Sql;
    if (sqlite3_prepare_v2(FDb.get(), text.c_str(), static_cast<int>(text.size()), &raw, &tail) !=
        SQLITE_OK) {
      sqlite3_finalize(raw);
      Fail("prepare", FSql, sqlite3_errmsg(FDb.get()));
    }
    FStmt.reset(raw);
    if (!FStmt) Fail("prepare", FSql, "the text holds no statement");
    // A second statement after the first would be silently dropped by SQLite: refuse it.
    sqlite3_stmt* rest = nullptr;
    const char* end = text.c_str() + text.size();
    int restResult =
        sqlite3_prepare_v2(FDb.get(), tail, static_cast<int>(end - tail), &rest, nullptr);
    sqlite3_finalize(rest);
    if (restResult != SQLITE_OK || rest != nullptr) {
      Fail("prepare", FSql, "the text holds more than one statement");
    }
    if (sqlite3_bind_parameter_count(FStmt.get()) != static_cast<int>(FNames.size())) {
      Fail("prepare", FSql, "placeholders other than :name are not supported");
    }
    FCasts = SelectListCasts(positional.Sql);
  }

  const std::string& Sql() const override { return FSql; }

  void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) override {
    TRun run(*this, values);
    sqlite3_stmt* stmt = FStmt.get();
    const int columns = sqlite3_column_count(stmt);

    // The declared types are read at the first execution (and again should the engine have
    // prepared the statement anew with other columns).
    if (!FTyped || FDeclared.size() != static_cast<size_t>(columns)) ReadDeclaredTypes();
    const std::vector<TColumnType>& declared = FDeclared;
    const bool anyInferred = FAnyInferred;
    const std::vector<bool>& inferred = FInferred;

    std::string index;
    if (!target.IndexFieldNames().empty()) index = target.IndexFieldNames();
    if (target.State() == TDataSetState::dsInsert || target.State() == TDataSetState::dsEdit) {
      target.Cancel();
    }
    // Rows arrive in their own order; an index of the target is rebuilt once at the end.
    if (!index.empty() && target.Active()) target.SetIndexFieldNames("");

    try {
      if (!anyInferred) {
        Define(target, declared, /*cacheable=*/true);
        TCellWriter writer(FSql, declared, target);
        // A short result is stepped here; a long one is handed to a reader thread once its
        // first rows are in, and this thread goes on storing what the reader gives it.
        const auto writeCurrentRow = [&] {
          writer.NewRow();
          for (int i = 0; i < columns; ++i)
            writer.Write(i, ColumnValue(stmt, i));
        };
        size_t rows = 0;
        bool handOver = false;
        while (!handOver && run.Step()) {
          writeCurrentRow();
          handOver = ++rows == kRowsBeforeReader && sqlite::TRowReader::Available();
        }
        if (handOver && !ReadOnThread(writer, columns)) {
          while (run.Step())
            writeCurrentRow();
        }
        writer.Finish();
      } else {
        // The definitions must be complete before the first row goes in, so a result with a
        // column typed by its values is kept until the last row has been read.
        std::vector<TColumnType> types = declared;
        std::vector<std::vector<TCell>> cells(static_cast<size_t>(columns));
        while (run.Step()) {
          for (int i = 0; i < columns; ++i)
            cells[static_cast<size_t>(i)].push_back(ToCell(ColumnValue(stmt, i)));
        }
        for (int i = 0; i < columns; ++i) {
          if (inferred[static_cast<size_t>(i)])
            types[static_cast<size_t>(i)] = InferType(cells[static_cast<size_t>(i)]);
        }
        Define(target, types, /*cacheable=*/false);
        TCellWriter writer(FSql, types, target);
        const size_t rows = columns > 0 ? cells[0].size() : 0;
        for (size_t row = 0; row < rows; ++row) {
          writer.NewRow();
          for (int i = 0; i < columns; ++i)
            writer.Write(i, FromCell(cells[static_cast<size_t>(i)][row]));
        }
        writer.Finish();
      }
    } catch (const TBadCell& bad) {
      Abandon(target);
      const char* table = sqlite3_column_table_name(stmt, bad.Column);
      const char* origin = sqlite3_column_origin_name(stmt, bad.Column);
      const char* name = sqlite3_column_name(stmt, bad.Column);
      throw EDatabaseError(sqlite::DescribeBadValue(FDb.get(), table ? table : "",
                                                    origin ? origin : "", name ? name : "",
                                                    bad.Value, bad.Expected));
    } catch (const TBadSum& bad) {
      Abandon(target);
      throw EDatabaseError(DescribeBadSum(bad));
    } catch (const EDatabaseError&) {
      Abandon(target);
      throw;
    } catch (const Exception& e) {
      Abandon(target);
      Fail("execute", FSql, e.Message());
    }
    // The rows' order is built by their first use, on the first row (no tree is made for an
    // order that the caller replaces before using it).
    if (!index.empty()) RestoreIndex(target, index);
  }

  void ExecuteCommand(const std::vector<Variant>& values) override {
    try {
      TRun run(*this, values);
      while (run.Step()) {
      }
    } catch (const TBadSum& bad) {
      throw EDatabaseError(DescribeBadSum(bad));
    }
  }

 private:
  // One execution: binds the values, steps, and resets the statement however it ends, so no
  // read lock outlives the execution.
  class TRun {
   public:
    TRun(TzkSqliteStatement& owner, const std::vector<Variant>& values) : FOwner(owner) {
      owner.Bind(values);
    }
    ~TRun() {
      sqlite3_reset(FOwner.FStmt.get());
      sqlite3_clear_bindings(FOwner.FStmt.get());
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    bool Step() {
      const int result = sqlite3_step(FOwner.FStmt.get());
      if (result == SQLITE_ROW) return true;
      if (result == SQLITE_DONE) return false;
      FOwner.FailStep(sqlite3_errmsg(FOwner.FDb.get()));
    }

   private:
    TzkSqliteStatement& FOwner;
  };

  // The statement is reset and its bindings cleared when each execution ends (TRun).
  void Bind(const std::vector<Variant>& values) {
    sqlite3_stmt* stmt = FStmt.get();
    if (values.size() != FNames.size()) {
      Fail("execute", FSql,
           std::to_string(values.size()) + " value(s) given for " + std::to_string(FNames.size()) +
               " placeholder(s)");
    }
    for (size_t i = 0; i < values.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      const Variant& value = values[i];
      int result = SQLITE_OK;
      switch (value.VarType()) {
        case TVarType::varEmpty:
        case TVarType::varNull:
          result = sqlite3_bind_null(stmt, position);
          break;
        case TVarType::varBoolean:
          result = sqlite3_bind_int64(stmt, position, value.AsBoolean() ? 1 : 0);
          break;
        case TVarType::varInteger:
          result = sqlite3_bind_int64(stmt, position, value.AsInt64());
          break;
        case TVarType::varDouble:
          result = sqlite3_bind_double(stmt, position, value.AsDouble());
          break;
        case TVarType::varCurrency:
          result = sqlite3_bind_double(stmt, position, value.AsCurrency().ToDouble());
          break;
        case TVarType::varDate: {
          // Dates are stored as ISO texts, so they are bound as such.
          const TDateTime dateTime = value.AsDateTime();
          const std::string text =
              DateOf(dateTime) == dateTime ? DateToISO(dateTime) : DateTimeToISO(dateTime);
          result = sqlite3_bind_text(stmt, position, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
          break;
        }
        case TVarType::varString: {
          const std::string text = value.AsString();
          result = sqlite3_bind_text(stmt, position, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
          break;
        }
        case TVarType::varArray:
          Fail("execute", FSql,
               "parameter " + std::to_string(position) + " (:" + FNames[i] +
                   ") is an array; only single values can be bound");
      }
      if (result != SQLITE_OK) Fail("execute", FSql, sqlite3_errmsg(FDb.get()));
    }
  }

  // The rows after the current one, stepped by a reader thread. False, with nothing read, when
  // no helper thread could be had.
  bool ReadOnThread(TCellWriter& writer, int columns) {
    std::optional<sqlite::TRowReader> reader;
    reader.emplace(FDb.get(), FStmt.get());
    if (!reader->Threaded()) return false;
    while (const sqlite::TRowBlock* block = reader->Next()) {
      for (size_t row = 0; row < block->Rows(); ++row) {
        writer.NewRow();
        for (int i = 0; i < columns; ++i)
          writer.Write(i, BlockValue(*block, block->Cell(row, i)));
      }
    }
    if (reader->Failed()) {
      const std::string message = reader->Message();
      reader.reset();  // the reader thread has let go of the connection
      FailStep(message);
    }
    return true;
  }

  // A step failed with `message`: a value that the strict sum refused raises TBadSum, anything
  // else the engine's error.
  [[noreturn]] void FailStep(const std::string& message) {
    if (auto bad = sqlite::StrictSumFailure(message)) throw TBadSum{std::move(*bad)};
    Fail("execute", FSql, message);
  }

  // Names the row that holds what the strict sum refused; runs on the statement's connection
  // once no step of it is under way.
  std::string DescribeBadSum(const TBadSum& bad) {
    return sqlite::DescribeBadSumValue(FDb.get(), ToPositional(FSql, TzkPlaceholderStyle::Question).Sql,
                                       bad.Value);
  }

  void ReadDeclaredTypes() {
    sqlite3_stmt* stmt = FStmt.get();
    const int columns = sqlite3_column_count(stmt);
    FDeclared.assign(static_cast<size_t>(columns), TColumnType{});
    FInferred.assign(static_cast<size_t>(columns), false);
    FAnyInferred = false;
    for (int i = 0; i < columns; ++i) {
      if (auto declared = DeclaredType(sqlite3_column_decltype(stmt, i))) {
        FDeclared[static_cast<size_t>(i)] = *declared;
      } else if (auto cast = CastScale(sqlite3_column_name(stmt, i))) {
        FDeclared[static_cast<size_t>(i)] = FixedType(*cast);
      } else {
        FInferred[static_cast<size_t>(i)] = true;
        FAnyInferred = true;
      }
    }
    FTyped = true;
    FDefsDeclared = false;
  }

  std::optional<int> CastScale(const char* name) const {
    if (name == nullptr) return std::nullopt;
    for (const TCastColumn& cast : FCasts) {
      if (EqualsNoCase(cast.Name, name)) return cast.Scale;
    }
    return std::nullopt;
  }

  // All integers: integer; any double: double; any text: text; no value at all: text.
  static TColumnType InferType(const std::vector<TCell>& cells) {
    bool integer = false, real = false;
    for (const TCell& cell : cells) {
      if (std::holds_alternative<std::string>(cell)) return {TFieldType::ftString, 0, 0};
      integer = integer || std::holds_alternative<int64_t>(cell);
      real = real || std::holds_alternative<double>(cell);
    }
    if (real) return {TFieldType::ftFloat, 0, 0};
    if (integer) return {TFieldType::ftInteger, 0, 0};
    return {TFieldType::ftString, 0, 0};
  }

  // Opens the target empty with the result's columns; a target already open with them (the
  // statement executed again) keeps its fields.
  // `cacheable`: the types are the declared ones, so definitions made from them once serve
  // every later execution (until the declared types are read again).
  void Define(TClientDataSet& target, const std::vector<TColumnType>& types, bool cacheable) {
    if (!cacheable || !FDefsDeclared) {
      FDefs.Clear();
      for (size_t i = 0; i < types.size(); ++i) {
        const char* name = sqlite3_column_name(FStmt.get(), static_cast<int>(i));
        FDefs.Add(name ? name : "", types[i].Type, types[i].Size, types[i].Scale);
      }
      FDefsDeclared = cacheable;
    }
    if (!(target.FieldDefs() == FDefs)) target.FieldDefs().Assign(FDefs);
    target.CreateDataSet();
  }

  // A failed execution leaves the target open and empty, never half filled.
  static void Abandon(TClientDataSet& target) {
    try {
      if (target.State() == TDataSetState::dsInsert) target.Cancel();
      if (target.Active()) target.CreateDataSet();
    } catch (const Exception&) {
      target.Close();
    }
  }

  // The index the target had, when its fields are still there.
  static void RestoreIndex(TClientDataSet& target, const std::string& index) {
    size_t start = 0;
    while (start <= index.size()) {
      size_t end = std::min(index.find(';', start), index.size());
      std::string_view name = std::string_view(index).substr(start, end - start);
      if (!name.empty() && target.FindField(name) == nullptr) return;
      start = end + 1;
    }
    target.SetIndexFieldNames(index);
  }

  TSqliteDb FDb;
  std::string FSql;
  std::vector<std::string> FNames;
  TSqliteStmt FStmt;
  std::vector<TCastColumn> FCasts;
  bool FTyped = false;
  std::vector<TColumnType> FDeclared;  // by column; meaningful where FInferred is false
  std::vector<bool> FInferred;
  bool FAnyInferred = false;
  TFieldDefs FDefs;            // the definitions Define made last
  bool FDefsDeclared = false;  // ... from the declared types
};

// ---- Connections -------------------------------------------------------------------------

// What a lock that outlasted the busy timeout (SQLITE_BUSY) is reported as.
[[noreturn]] void FailLocked(const std::string& what, int lockSeconds) {
  throw EDatabaseTimeout(what + ": database is locked: another connection held its lock for " +
                         (lockSeconds > 0 ? "more than the lock timeout of " +
                                                std::to_string(lockSeconds) + " s"
                                          : "too long"));
}

class TzkSqliteConnection final : public TzkConnection {
 public:
  TzkSqliteConnection(TSqliteDb db, int lockSeconds)
      : FDb(std::move(db)), FLockSeconds(lockSeconds) {}

  std::string EngineName() const override { return "sqlite"; }

  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override {
    return std::make_unique<TzkSqliteStatement>(FDb, sql);
  }

  void ExecuteScript(const std::string& script) override {
    const char* next = script.c_str();
    const char* end = script.c_str() + script.size();
    while (next < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(FDb.get(), next, static_cast<int>(end - next), &raw, &tail) !=
          SQLITE_OK) {
        sqlite3_finalize(raw);
        Fail("prepare", std::string_view(next, static_cast<size_t>(end - next)),
             sqlite3_errmsg(FDb.get()));
      }
      TSqliteStmt stmt(raw);
      const std::string_view text(next, static_cast<size_t>(tail - next));
      next = tail;
      if (!stmt) continue;  // blanks or comments only
      int result = SQLITE_ROW;
      while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
      if (result != SQLITE_DONE) Fail("execute", text, sqlite3_errmsg(FDb.get()));
    }
  }

  void BeginReadOnlyTransaction() override {
    Run("BEGIN DEFERRED");
    // A deferred transaction takes its snapshot at its first read: read now, so that every
    // statement of the transaction sees the database as it was at Begin. The read waits up to
    // the busy timeout for a writer's lock.
    try {
      Run("SELECT count(*) FROM sqlite_master");
    } catch (const EDatabaseError&) {
      const bool locked = sqlite3_errcode(FDb.get()) == SQLITE_BUSY;
      sqlite3_exec(FDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      if (locked) FailLocked("Could not begin reading the SQLite database", FLockSeconds);
      throw;
    }
  }
  void BeginTransaction() override { Run("BEGIN IMMEDIATE"); }
  void Commit() override { Run("COMMIT"); }
  void Rollback() override { Run("ROLLBACK"); }

  void Interrupt() override { sqlite3_interrupt(FDb.get()); }

  bool KeepsDeclaredTypes() const override { return false; }

  std::string FindBadDate(const std::string& table, const std::string& column) override {
    return sqlite::FindBadDate(FDb.get(), table, column);
  }

  // Only while this connection is in a read transaction that has read, on a file kept with a
  // rollback journal: its shared lock then keeps every writer from committing until it ends,
  // so a second connection that starts reading meanwhile sees what this one sees. (With a
  // write-ahead log writers commit beside readers: there is no such reader then.) The reader
  // does not wait for a lock: a writer about to commit makes it give up, and its caller does
  // the work itself.
  std::unique_ptr<TzkConnection> OpenSnapshotReader() override {
    sqlite3* db = FDb.get();
    if (sqlite3_get_autocommit(db) != 0 || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) {
      return nullptr;
    }
    const char* file = sqlite3_db_filename(db, "main");
    if (file == nullptr || *file == '\0' || JournalMode() == "wal") return nullptr;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file, &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    TSqliteDb reader(raw, TSqliteCloser{});
    if (opened != SQLITE_OK) return nullptr;
    sqlite3_extended_result_codes(raw, 0);
    ReaderLimits(raw);
    if (sqlite3_exec(raw, "BEGIN DEFERRED; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      return nullptr;
    }
    return std::make_unique<TzkSqliteConnection>(std::move(reader), FLockSeconds);
  }

 private:
  std::string JournalMode() {
    sqlite3_stmt* raw = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(FDb.get(), "PRAGMA main.journal_mode", -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(raw, 0);
      if (text != nullptr) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(raw);
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mode;
  }

  void Run(const std::string& sql) { TzkSqliteStatement(FDb, sql).ExecuteCommand({}); }

  TSqliteDb FDb;
  int FLockSeconds;
};

[[noreturn]] void FailOpen(const std::string& path, std::string_view reason) {
  throw EDatabaseError("Could not open SQLite database \"" + path + "\": " + std::string(reason));
}

}  // namespace

std::unique_ptr<TzkConnection> OpenSqliteConnection(const std::string& path,
                                                    const TzkOpenOptions& options) {
  ConfigureEngineOnce();
  if (path.empty()) FailOpen(path, "no file name given");
  std::error_code error;
  if (!options.Create && !std::filesystem::exists(PathFromUtf8(path), error)) {
    FailOpen(path, "the file does not exist");
  }
  if (std::filesystem::is_directory(PathFromUtf8(path), error)) FailOpen(path, "it is a folder, not a file");
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.ReadOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (options.Create ? SQLITE_OPEN_CREATE : 0);
  }
  // A name that begins with "file:" is a file name here, never a URI with options.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  TSqliteDb db(raw, TSqliteCloser{});
  if (result != SQLITE_OK) {
    FailOpen(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
  }
  sqlite3_extended_result_codes(raw, 0);
  // A writer's lock is waited for, up to the lock limit (0: as long as it is held).
  const int lockSeconds = options.Limits.LockSeconds;
  sqlite3_busy_timeout(raw, lockSeconds > 0 && lockSeconds < INT_MAX / 1000 ? lockSeconds * 1000
                                                                            : INT_MAX);
  if (options.ReadOnly) ReaderLimits(raw);
  // SQLite reads the header only at the first statement; read it now so that a file that is
  // no database fails here, naming the file.
  sqlite3_stmt* check = nullptr;
  int checked = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &check, nullptr);
  if (checked == SQLITE_OK) {
    checked = sqlite3_step(check);
    checked = checked == SQLITE_ROW ? SQLITE_OK : checked;
  }
  sqlite3_finalize(check);
  if (checked == SQLITE_BUSY) FailLocked("Could not open SQLite database \"" + path + "\"", lockSeconds);
  if (checked != SQLITE_OK) FailOpen(path, sqlite3_errmsg(raw));
  return std::make_unique<TzkSqliteConnection>(std::move(db), lockSeconds);
}

}  // namespace zk
