#include "host/data/zkLookahead.h"

#include <chrono>
#include <utility>

#include "host/data/FaultInjection.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

TzkLookahead::TzkLookahead(TzkConnection& connection, std::string sql, std::vector<Variant> plan)
    : FSql(std::move(sql)), FPlan(std::move(plan)) {
  if (FPlan.empty() || std::thread::hardware_concurrency() <= 1 || TzkFaultInjector::Armed()) return;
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
  for (const Variant& values : FPlan) {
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
      FStatement->ExecuteInto(BoundValues(values), FScratch);
      if (!FDefsSet) {  // before the first result is handed over
        FDefs.Assign(FScratch.FieldDefs());
        FDefsSet = true;
      }
      result->Values.clear();
      result->Rows = 0;
      for (FScratch.First(); !FScratch.Eof(); FScratch.Next()) {
        for (int i = 0; i < FScratch.FieldCount(); ++i)
          result->Values.push_back(FScratch.Fields(i).AsVariant());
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
  size_t at = FNext;
  while (at < FPlan.size() && at - FNext <= kSkip && !(FPlan[at] == values)) ++at;
  if (at >= FPlan.size() || at - FNext > kSkip) {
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
  execution.Params = BoundValues(values);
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
