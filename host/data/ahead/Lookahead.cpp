/*
 * Runs a planned statement on a helper thread and replays its results to the caller in plan order.
 * Run executes each plan entry on the snapshot reader, flattens the rows into a TResult and passes
 * it through FResults; Take collects those results, finds the one for the requested values and
 * appends its rows to the target. Used results go back through Collect to be filled again.
 * Whatever Take cannot serve makes it call Stop, after which it answers false and the caller
 * executes the statement itself.
 */
#include "host/data/ahead/Lookahead.h"

#include <bit>
#include <chrono>
#include <string_view>
#include <utility>

#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

// ---- TzkLookahead -------------------------------------------------------------------------

void TzkLookahead::TResult::Add(const TField& field) {
  // The cell is added before the null test, so a null still occupies its place and each row keeps
  // the same number of cells.
  TCell& cell = Cells.emplace_back();
  if (field.IsNull()) return;
  cell.Type = field.DataType();
  switch (cell.Type) {
    case TFieldType::ftBoolean:
      cell.Bits = field.AsBoolean() ? 1 : 0;
      break;
    case TFieldType::ftInteger:
      cell.Bits = static_cast<uint64_t>(field.AsLargeInt());
      break;
    case TFieldType::ftFloat:
      cell.Bits = std::bit_cast<uint64_t>(field.AsFloat());
      break;
    case TFieldType::ftFixed:
      cell.Bits = static_cast<uint64_t>(field.AsCurrency().Units);
      break;
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      cell.Bits = std::bit_cast<uint64_t>(field.AsDateTime().Value);
      break;
    case TFieldType::ftString:
      cell.Bits = PoolText(Texts, field.AsString());
      break;
    case TFieldType::ftUnknown:
      break;
  }
}

void TzkLookahead::TResult::AppendTo(TRowAppender& rows, size_t row, size_t columns) const {
  rows.NewRow();  // every cell null
  // Rows lie end to end: with 3 columns, row 2 starts at cell 6.
  const TCell* cells = Cells.data() + row * columns;
  for (size_t c = 0; c < columns; ++c) {
    const uint64_t bits = cells[c].Bits;
    const int col = static_cast<int>(c);
    switch (cells[c].Type) {
      case TFieldType::ftBoolean:
        rows.SetBoolean(col, bits != 0);
        break;
      case TFieldType::ftInteger:
        rows.SetInteger(col, static_cast<int64_t>(bits));
        break;
      case TFieldType::ftFloat:
        rows.SetFloat(col, std::bit_cast<double>(bits));
        break;
      case TFieldType::ftFixed:
        rows.SetCurrency(col, Currency::FromUnits(static_cast<int64_t>(bits)));
        break;
      case TFieldType::ftDate:
      case TFieldType::ftDateTime:
        rows.SetDateTime(col, TDateTime{std::bit_cast<double>(bits)});
        break;
      case TFieldType::ftString:
        rows.SetString(col, PooledText(Texts, bits));
        break;
      case TFieldType::ftUnknown:
        break;
    }
  }
}

TzkLookahead::TzkLookahead(TzkConnection& connection, std::string sql, const TzkPlan& plan)
    : FSql(std::move(sql)), FPlan(plan) {
  // Leaves FThread null, so Running() is false and Take declines at once.
  if (FPlan.Size() == 0 || HelperThreads() == 0) return;
  try {
    FReader = connection.OpenSnapshotReader();
    if (!FReader) return;
    FStatement = FReader->Prepare(FSql);
  } catch (const Exception&) {
    // The caller's own execution reports what is wrong with the statement.
    FStatement.reset();
    FReader.reset();
    return;
  }
  auto thread = std::make_unique<THelperThread>([this](bool onHelper) {
    if (onHelper) Run();
  });
  if (thread->OnHelper()) {
    FThread = std::move(thread);
  } else {
    FStatement.reset();  // no thread: the caller executes every lookup itself
    FReader.reset();
  }
}

TzkLookahead::~TzkLookahead() {
  // The thread executes FStatement, so it must be joined before the statement is released.
  Stop();
  FStatement.reset();  // before its connection
  FReader.reset();
}

void TzkLookahead::Run() {
  for (size_t i = 0; i < FPlan.Size(); ++i) {
    // The result may be one the caller has already used, hence the clearing before it is filled.
    std::unique_ptr<TResult> result = FResults.Acquire();  // waits while kAhead are published
    if (!result) return;                                   // stopped
    const auto started = std::chrono::steady_clock::now();
    try {
      FStatement->ExecuteInto(FPlan.Values(i), FScratch);
      // Written once, before the first successful Put. The caller reads FDefs only after taking a
      // successful result, so it never sees them half written.
      if (!FDefsSet) {  // before the first result is handed over
        FDefs.Assign(FScratch.FieldDefs());
        FDefsSet = true;
      }
      result->Cells.clear();
      result->Texts.clear();
      result->Rows = 0;
      const int columns = FScratch.FieldCount();
      for (FScratch.First(); !FScratch.Eof(); FScratch.Next()) {
        for (int c = 0; c < columns; ++c) result->Add(FScratch.Fields(c));
        ++result->Rows;
      }
    } catch (...) {
      // The failure travels as a result in its plan position, so the caller meets it only on
      // reaching that execution. Cells already copied are not read.
      result->Failed = true;
    }
    result->Milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Copied first, because Put gives the result away and the pointer is null afterwards.
    const bool failed = result->Failed;
    FResults.Put(std::move(result));
    if (failed) break;
  }
  // Reached after the last entry or a failure; lets Collect answer false instead of waiting for
  // more.
  FResults.Close();
}

bool TzkLookahead::Collect() {
  return FResults.TakeAll(FCollected, FUsed);  // FCollected was empty
}

void TzkLookahead::Stop() {
  // Must come before the join: a thread waiting in Acquire then gets null and leaves Run, whereas
  // joining first could wait on it forever.
  FResults.Stop();
  FThread.reset();  // joins
  FCollected.clear();
}

bool TzkLookahead::Take(const Variant& values, TClientDataSet& target) {
  if (!Running()) return false;
  // The planned position of `values`: the next one, or one of the few after it.
  std::vector<Variant> bound = BoundValues(values);
  // With FNext at 5 and the values found at 7, the loop below retires results 5 and 6 to FUsed,
  // keeps 7 and leaves FNext at 8.
  const size_t at = FPlan.Find(FNext, bound, kSkip);
  if (at >= FPlan.Size()) {
    Stop();
    return false;
  }
  std::unique_ptr<TResult> result;
  for (; FNext <= at; ++FNext) {
    if (FCollected.empty() && !Collect()) break;  // the thread stopped before this result
    result = std::move(FCollected.front());
    FCollected.pop_front();
    if (FNext < at) {
      if (result->Failed) break;
      FUsed.push_back(std::move(result));
    }
  }
  // A break in the loop leaves FNext at or below `at`; a failure of the requested execution itself
  // shows only in Failed.
  if (!result || FNext != at + 1 || result->Failed) {
    Stop();
    return false;
  }
  // The thread set FDefs before it handed over its first result.
  if (FDefsMatch < 0) FDefsMatch = target.Active() && target.FieldDefs() == FDefs ? 1 : 0;
  if (FDefsMatch == 0) {
    Stop();  // a target of other fields: the caller executes the statement itself
    return false;
  }
  try {
    target.CreateDataSet();  // the same fields: only the rows go
    TRowAppender rows(target);
    // Derived from the totals, 12 cells in 4 rows being 3 columns; an empty result must avoid the
    // division by zero.
    const size_t columns = result->Rows == 0 ? 0 : result->Cells.size() / result->Rows;
    for (size_t r = 0; r < result->Rows; ++r) result->AppendTo(rows, r, columns);
    rows.Finish();
  } catch (const Exception&) {
    target.CreateDataSet();  // open and empty, as a failed execution leaves it
    Stop();
    return false;
  }
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Params = std::move(bound);
  execution.Rows = target.RecordCount();
  // The time the execution took on the helper thread, not the time spent in Take.
  execution.Milliseconds = result->Milliseconds;
  // Kept until its rows and time have been read, since the next Collect hands it back to the
  // thread for refilling.
  FUsed.push_back(std::move(result));
  ReportSqlExecution(std::move(execution));
  return true;
}

}  // namespace zk
