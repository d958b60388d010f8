/*
 * Executes one statement ahead of its caller, on a thread with its own reader connection, for a
 * list of value sets planned beforehand. TzkPlan keeps those values, and TResult keeps the rows,
 * as 64-bit words with the texts pooled in one string. Run fills results in plan order and passes
 * them through FReady under FLock; Collect swaps the whole batch into FCollected, which only the
 * caller touches, and Take matches values against the plan and copies the rows out. Used results
 * travel back through FUsed and FFree for reuse. When the caller leaves the plan or an execution
 * fails, Take stops the thread and returns false, and the caller executes the statement itself.
 */
#include "host/data/zkLookahead.h"

#include <bit>
#include <chrono>
#include <string_view>
#include <utility>

#include "host/data/FaultInjection.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

// ---- TzkPlan ------------------------------------------------------------------------------

namespace {
constexpr uint8_t kNotKept = 0xFF;  // an array among the values

// A text appended to `pool`, as one word: its offset there and its length.
uint64_t PoolText(std::string& pool, std::string_view text) {
  // The offset fills the high 32 bits and the length the low 32, so both must stay below 4 GiB. A
  // text of 5 bytes added to a pool of 12 gives (12 << 32) | 5.
  const uint64_t bits = (static_cast<uint64_t>(pool.size()) << 32) | text.size();
  pool += text;
  return bits;
}
std::string_view PooledText(const std::string& pool, uint64_t bits) {
  // The view points into the pool and holds only until the pool next changes.
  return std::string_view(pool).substr(bits >> 32, bits & 0xFFFFFFFF);
}
}  // namespace

void TzkPlan::Reserve(size_t executions, size_t valuesEach) {
  FStarts.reserve(executions);
  FTypes.reserve(executions * valuesEach);
  FBits.reserve(executions * valuesEach);
}

void TzkPlan::Add(const Variant& values) {
  // Only starts are stored; an execution ends where the next one starts, the last at the end of
  // FTypes. Executions of 2, 0 and 1 values give the starts 0, 2, 2 with three types.
  FStarts.push_back(static_cast<uint32_t>(FTypes.size()));
  for (const Variant& v : BoundValues(values)) {
    uint64_t bits = 0;
    uint8_t type = static_cast<uint8_t>(v.VarType());
    switch (v.VarType()) {
      case TVarType::varBoolean:
        bits = v.AsBoolean() ? 1 : 0;
        break;
      case TVarType::varInteger:
        bits = static_cast<uint64_t>(v.AsInt64());
        break;
      case TVarType::varDouble:
        // The bit pattern is kept, not a converted number, so the double comes back exactly.
        bits = std::bit_cast<uint64_t>(v.AsDouble());
        break;
      case TVarType::varCurrency:
        bits = static_cast<uint64_t>(v.AsCurrency().Units);
        break;
      case TVarType::varDate:
        bits = std::bit_cast<uint64_t>(v.AsDateTime().Value);
        break;
      case TVarType::varString:
        bits = PoolText(FTexts, v.AsString());
        break;
      case TVarType::varArray:
        // The array itself is lost: ValueAt gives an empty value in its place, and Matches refuses
        // the whole execution, so its result is never given out.
        type = kNotKept;
        break;
      default:  // empty and null: the type says it all
        break;
    }
    FTypes.push_back(type);
    FBits.push_back(bits);
  }
}

Variant TzkPlan::ValueAt(size_t k) const {
  const uint64_t bits = FBits[k];
  const double d = std::bit_cast<double>(bits);
  switch (static_cast<TVarType>(FTypes[k])) {
    case TVarType::varNull:
      return Variant::Null();
    case TVarType::varBoolean:
      return Variant(bits != 0);
    case TVarType::varInteger:
      return Variant(static_cast<long long>(bits));
    case TVarType::varDouble:
      return Variant(d);
    case TVarType::varCurrency:
      return Variant(Currency::FromUnits(static_cast<int64_t>(bits)));
    case TVarType::varDate:
      return Variant(TDateTime{d});
    case TVarType::varString:
      return Variant(PooledText(FTexts, bits));
    default:
      return Variant();
  }
}

std::vector<Variant> TzkPlan::Values(size_t i) const {
  const size_t end = i + 1 < FStarts.size() ? FStarts[i + 1] : FTypes.size();
  std::vector<Variant> values;
  for (size_t k = FStarts[i]; k < end; ++k) values.push_back(ValueAt(k));
  return values;
}

bool TzkPlan::Matches(size_t i, const std::vector<Variant>& values) const {
  const size_t begin = FStarts[i];
  const size_t end = i + 1 < FStarts.size() ? FStarts[i + 1] : FTypes.size();
  // The counts must agree before the loop, which indexes `values` by the planned position.
  if (end - begin != values.size()) return false;
  for (size_t k = begin; k < end; ++k) {
    if (FTypes[k] == kNotKept || !(ValueAt(k) == values[k - begin])) return false;
  }
  return true;
}

// ---- TzkLookahead -------------------------------------------------------------------------

void TzkLookahead::TResult::Add(const TField& field) {
  // A null field takes a cell too: every row then has the same number of cells, which AppendTo
  // relies on to find a row.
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
  // Cells lie row after row: with 3 columns, row 2 starts at cell 6.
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

TzkLookahead::TzkLookahead(TzkConnection& connection, std::string sql, TzkPlan plan)
    : FSql(std::move(sql)), FPlan(std::move(plan)) {
  // hardware_concurrency may give 0 when the count is unknown; that is treated like a single
  // processor.
  if (FPlan.Size() == 0 || std::thread::hardware_concurrency() <= 1 || TzkFaultInjector::Armed()) return;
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
  // Started last, because Run uses FReader and FStatement without a lock.
  FThread = std::thread([this] { Run(); });
}

TzkLookahead::~TzkLookahead() {
  // The thread must have ended before the statement and the reader it uses are freed.
  Stop();
  FStatement.reset();  // before its connection
  FReader.reset();
}

void TzkLookahead::Run() {
  for (size_t i = 0; i < FPlan.Size(); ++i) {
    std::unique_ptr<TResult> result;
    {
      std::unique_lock<std::mutex> lock(FLock);
      // At most kAhead results wait in FReady, besides the batch the caller has already collected.
      // FThreadWaits, set under the lock, tells Collect whether a wake-up is needed.
      if (!FStop && FReady.size() >= kAhead) {
        FThreadWaits = true;
        FChanged.wait(lock, [this] { return FStop || FReady.size() < kAhead; });
        FThreadWaits = false;
      }
      // FStop is looked at only between executions, so one already under way runs to its end.
      if (FStop) return;
      // A reused result brings the memory its cells and texts already hold.
      if (!FFree.empty()) {
        result = std::move(FFree.back());
        FFree.pop_back();
      }
    }
    if (!result) result = std::make_unique<TResult>();
    const auto started = std::chrono::steady_clock::now();
    try {
      FStatement->ExecuteInto(FPlan.Values(i), FScratch);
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
      // No exception may leave the thread function, as that would end the process. The failure is
      // handed over like a result, so that the caller meets it at its place in the plan.
      result->Failed = true;
    }
    result->Milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Read now, since `result` is moved away below.
    const bool failed = result->Failed;
    bool wake = false;
    {
      // This lock also makes FDefs and the result's contents visible to the caller, which reads
      // them later without holding it.
      std::lock_guard<std::mutex> lock(FLock);
      FReady.push_back(std::move(result));
      if (failed) FDone = true;
      wake = FCallerWaits;
    }
    if (wake) FChanged.notify_all();
    if (failed) return;
  }
  {
    // Without FDone, a Collect waiting after the last result would never wake.
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
  }
  FChanged.notify_all();
}

// Called only when FCollected is empty. Takes everything ready under one lock, waiting if there is
// nothing yet; false means that the thread has ended and no result is left.
bool TzkLookahead::Collect() {
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(FLock);
    for (std::unique_ptr<TResult>& used : FUsed)
      FFree.push_back(std::move(used));
    FUsed.clear();
    if (FReady.empty() && !FDone) {
      FCallerWaits = true;
      FChanged.wait(lock, [this] { return !FReady.empty() || FDone; });
      FCallerWaits = false;
    }
    std::swap(FCollected, FReady);  // FCollected was empty
    // The swap emptied FReady, so a thread waiting for room can go on.
    wake = FThreadWaits;
  }
  if (wake) FChanged.notify_all();
  return !FCollected.empty();
}

void TzkLookahead::Stop() {
  {
    // Setting FStop under the lock keeps the thread from missing it between testing its condition
    // and falling asleep. After the join the lists belong to the caller alone. A second call does
    // no harm.
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  FReady.clear();
  FCollected.clear();
}

bool TzkLookahead::Take(const Variant& values, TClientDataSet& target) {
  if (!Running()) return false;
  // The planned position of `values`: the next one, or one of the few after it.
  std::vector<Variant> bound = BoundValues(values);
  size_t at = FNext;
  while (at < FPlan.Size() && at - FNext <= kSkip && !FPlan.Matches(at, bound)) ++at;
  // The search passed the end of the plan or more than kSkip executions: the caller no longer
  // follows the plan.
  if (at >= FPlan.Size() || at - FNext > kSkip) {
    Stop();
    return false;
  }
  std::unique_ptr<TResult> result;
  // Results before `at` are taken and recycled unread. With FNext 4 and a match at 6, results 4
  // and 5 go to FUsed, 6 stays in `result`, and FNext ends at 7.
  for (; FNext <= at; ++FNext) {
    if (FCollected.empty() && !Collect()) break;  // the thread stopped before this result
    result = std::move(FCollected.front());
    FCollected.pop_front();
    if (FNext < at) {
      // The thread ends after a failure, so no later result will come.
      if (result->Failed) break;
      FUsed.push_back(std::move(result));
    }
  }
  if (!result || FNext != at + 1 || result->Failed) {
    Stop();
    return false;
  }
  // The thread set FDefs before it handed over its first result.
  if (FDefsMatch < 0) FDefsMatch = target.Active() && target.FieldDefs() == FDefs ? 1 : 0;
  // The fields are compared once, on the first result taken; later calls rely on that answer and
  // must pass a target with the same fields.
  if (FDefsMatch == 0) {
    Stop();  // a target of other fields: the caller executes the statement itself
    return false;
  }
  try {
    target.CreateDataSet();  // the same fields: only the rows go
    TRowAppender rows(target);
    // The column count is derived: 12 cells in 3 rows make 4 columns. The test for no rows avoids
    // a division by zero.
    const size_t columns = result->Rows == 0 ? 0 : result->Cells.size() / result->Rows;
    for (size_t r = 0; r < result->Rows; ++r) result->AppendTo(rows, r, columns);
    rows.Finish();
  } catch (const Exception&) {
    target.CreateDataSet();  // open and empty, as a failed execution leaves it
    Stop();
    return false;
  }
  // Reported here and not by the thread, so the observer sees the execution when the caller takes
  // it, with the time it took on the thread.
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Params = std::move(bound);
  execution.Rows = target.RecordCount();
  execution.Milliseconds = result->Milliseconds;
  FUsed.push_back(std::move(result));
  ReportSqlExecution(std::move(execution));
  return true;
}

}  // namespace zk
