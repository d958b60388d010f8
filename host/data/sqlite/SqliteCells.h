#pragma once

// Values of a SQLite result into the cells of a dataset, each held to its column's type
// (SqliteTypes.h). Internal to the SQLite driver; inline, as it runs for every cell of every
// result.

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "host/data/sqlite/SqliteBadValue.h"
#include "host/data/sqlite/SqliteRowReader.h"
#include "host/data/sqlite/SqliteTypes.h"
#include "host/data/sqlite/SqliteValue.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Decimal.h"
#include "platform/DateTime.h"

namespace zk::sqlite {

// The value of a cell that the row reader read (SqliteRowReader.h).
inline TValue BlockValue(const TRowBlock& block, const TRowBlock::TCell& cell) {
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

inline TCell ToCell(const TValue& value) {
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

inline TValue FromCell(const TCell& cell) {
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

inline std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline std::optional<double> ParseReal(std::string_view text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline constexpr int64_t kUnitsPerScale[] = {10000, 1000, 100, 10, 1};
inline constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};

// A value that its column's type refuses, on its way to the message that names it.
struct TBadCell {
  int Column;
  TBadValue Value;
  TExpected Expected;
};

// The value the engine took from a select-list item that sum() refused.
struct TBadSum {
  TBadValue Value;
};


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
            (type.Type == TFieldType::ftDateTime || IsIsoDate(value.Text))) {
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
    throw TBadCell{column, Kept(value), Expected(type.Type)};
  }

 private:
  static TExpected Expected(TFieldType type) {
    switch (type) {
      case TFieldType::ftInteger:
        return TExpected::Integer;
      case TFieldType::ftDate:
        return TExpected::Date;
      case TFieldType::ftDateTime:
        return TExpected::DateTime;
      case TFieldType::ftBoolean:
        return TExpected::Boolean;
      default:
        return TExpected::Number;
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

}  // namespace zk::sqlite
