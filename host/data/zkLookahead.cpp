#include "host/data/zkLookahead.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "host/data/FaultInjection.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

// ---- TzkPlan ------------------------------------------------------------------------------

namespace {
constexpr uint8_t kNotKept = 0xFF;  // an array among the values
}  // namespace

void TzkPlan::Reserve(size_t executions, size_t valuesEach) {
  FStarts.reserve(executions);
  FTypes.reserve(executions * valuesEach);
  FBits.reserve(executions * valuesEach);
}

void TzkPlan::Add(const Variant& values) {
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
      case TVarType::varDouble: {
        const double d = v.AsDouble();
        std::memcpy(&bits, &d, sizeof bits);
        break;
      }
      case TVarType::varCurrency:
        bits = static_cast<uint64_t>(v.AsCurrency().Units);
        break;
      case TVarType::varDate: {
        const double d = v.AsDateTime().Value;
        std::memcpy(&bits, &d, sizeof bits);
        break;
      }
      case TVarType::varString: {
        const std::string text = v.AsString();
        bits = (static_cast<uint64_t>(FTexts.size()) << 32) | text.size();
        FTexts += text;
        break;
      }
      case TVarType::varArray:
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
  double d;
  std::memcpy(&d, &bits, sizeof d);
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
      return Variant(std::string_view(FTexts).substr(bits >> 32, bits & 0xFFFFFFFF));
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
  if (end - begin != values.size()) return false;
  for (size_t k = begin; k < end; ++k) {
    if (FTypes[k] == kNotKept || !(ValueAt(k) == values[k - begin])) return false;
  }
  return true;
}

// ---- TzkLookahead -------------------------------------------------------------------------

TzkLookahead::TzkLookahead(TzkConnection& connection, std::string sql, TzkPlan plan)
    : FSql(std::move(sql)), FPlan(std::move(plan)) {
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
  FThread = std::thread([this] { Run(); });
}

TzkLookahead::~TzkLookahead() {
  Stop();
  FStatement.reset();  // before its connection
  FReader.reset();
}

void TzkLookahead::Run() {
  for (size_t i = 0; i < FPlan.Size(); ++i) {
    std::unique_ptr<TResult> result;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this] { return FStop || FReady.size() < kAhead; });
      if (FStop) return;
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
      result->Values.clear();
      result->Rows = 0;
      for (FScratch.First(); !FScratch.Eof(); FScratch.Next()) {
        for (int c = 0; c < FScratch.FieldCount(); ++c)
          result->Values.push_back(FScratch.Fields(c).AsVariant());
        ++result->Rows;
      }
    } catch (...) {
      result->Failed = true;
    }
    result->Milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const bool failed = result->Failed;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReady.push_back(std::move(result));
      if (failed) FDone = true;
    }
    FChanged.notify_all();
    if (failed) return;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
  }
  FChanged.notify_all();
}

void TzkLookahead::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  FReady.clear();
}

bool TzkLookahead::Take(const Variant& values, TClientDataSet& target) {
  if (!Running()) return false;
  // The planned position of `values`: the next one, or one of the few after it.
  const std::vector<Variant> bound = BoundValues(values);
  size_t at = FNext;
  while (at < FPlan.Size() && at - FNext <= kSkip && !FPlan.Matches(at, bound)) ++at;
  if (at >= FPlan.Size() || at - FNext > kSkip) {
    Stop();
    return false;
  }
  std::unique_ptr<TResult> result;
  {
    std::unique_lock<std::mutex> lock(FLock);
    for (; FNext <= at; ++FNext) {
      // The thread is woken to refill once half the results are taken, not for every one.
      if (FReady.size() <= kAhead / 2) FChanged.notify_all();
      FChanged.wait(lock, [this] { return !FReady.empty() || FDone; });
      if (FReady.empty()) break;  // the thread stopped before this result
      result = std::move(FReady.front());
      FReady.pop_front();
      if (FNext < at) {
        if (result->Failed) break;
        FFree.push_back(std::move(result));
      }
    }
    if (FReady.size() <= kAhead / 2) FChanged.notify_all();
  }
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
    const size_t columns = result->Rows == 0 ? 0 : result->Values.size() / result->Rows;
    for (size_t r = 0; r < result->Rows; ++r) {
      rows.NewRow();
      for (size_t c = 0; c < columns; ++c)
        rows.SetVariant(static_cast<int>(c), result->Values[r * columns + c]);
    }
    rows.Finish();
  } catch (const Exception&) {
    target.CreateDataSet();  // open and empty, as a failed execution leaves it
    Stop();
    return false;
  }
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Params = bound;
  execution.Rows = target.RecordCount();
  execution.Milliseconds = result->Milliseconds;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(std::move(result));
  }
  ReportSqlExecution(std::move(execution));
  return true;
}

}  // namespace zk
