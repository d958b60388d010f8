// Prepared statements of the SQLite driver: binding, stepping (on a reader thread for a long
// result) and the typed columns of their results.

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "host/data/Placeholders.h"
#include "host/data/sqlite/SqliteBadValue.h"
#include "host/data/sqlite/SqliteCells.h"
#include "host/data/sqlite/SqliteInternal.h"
#include "host/data/sqlite/SqliteRowReader.h"
#include "host/data/sqlite/SqliteStrictSum.h"
#include "host/data/sqlite/SqliteTypes.h"
#include "host/data/sqlite/SqliteValue.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace zk::sqlite {
namespace {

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
            writer.Write(i, ReadValue(stmt, i));
        };
        size_t rows = 0;
        bool handOver = false;
        while (!handOver && run.Step()) {
          writeCurrentRow();
          handOver = ++rows == kRowsBeforeReader && TRowReader::Available();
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
            cells[static_cast<size_t>(i)].push_back(ToCell(ReadValue(stmt, i)));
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
      throw EDatabaseError(DescribeBadValue(FDb.get(), table ? table : "",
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
    std::optional<TRowReader> reader;
    reader.emplace(FDb.get(), FStmt.get());
    if (!reader->Threaded()) return false;
    while (const TRowBlock* block = reader->Next()) {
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
    if (auto bad = StrictSumFailure(message)) throw TBadSum{std::move(*bad)};
    Fail("execute", FSql, message);
  }

  // Names the row that holds what the strict sum refused; runs on the statement's connection
  // once no step of it is under way.
  std::string DescribeBadSum(const TBadSum& bad) {
    return DescribeBadSumValue(FDb.get(), ToPositional(FSql, TzkPlaceholderStyle::Question).Sql,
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

}  // namespace

std::unique_ptr<TzkStatement> PrepareStatement(TSqliteDb db, std::string sql) {
  return std::make_unique<TzkSqliteStatement>(std::move(db), std::move(sql));
}

}  // namespace zk::sqlite
