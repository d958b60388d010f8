// ExecutarSQL and RefreshSQL: statements run on a connection into a TzkClientDataSet, each
// execution reported to the SQL observer.

#include "host/data/zkSQL.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Exception.h"

namespace zk {
namespace {

// An execution waiting behind an open place, or an open place (Id set, no execution yet).
struct TzkWaiting {
  uint64_t Id = 0;  // 0: an execution reported while a place was open
  bool Open = false;
  std::optional<TzkSqlExecution> Execution;
};

struct TzkObserverSlot {
  // Held by a thread from finding what it may hand to the observer until the observer has
  // seen it, so that executions reach the observer in the order they were queued or reported
  // even when two threads deliver (one closing a place, another reporting right after).
  // Taken before Lock.
  std::mutex Delivering;
  std::mutex Lock;
  std::shared_ptr<const TzkSqlObserver> Observer;
  std::deque<TzkWaiting> Waiting;  // from the oldest open place on
  uint64_t LastPlace = 0;
};

TzkObserverSlot& ObserverSlot() {
  static TzkObserverSlot slot;
  return slot;
}

std::shared_ptr<const TzkSqlObserver> CurrentObserver() {
  TzkObserverSlot& slot = ObserverSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  return slot.Observer;
}

// Keeps the first `maxRows` rows in arrival order (a positive maxRows; others keep all).
void LimitRows(TClientDataSet& dataset, int maxRows) {
  if (maxRows <= 0 || dataset.RecordCount() <= maxRows) return;
  dataset.First();
  for (int i = 0; i < maxRows; ++i)
    dataset.Next();
  while (dataset.RecordCount() > maxRows)
    dataset.Delete();
  dataset.First();
}

// Hands `execution` to the observer, or queues it behind an open place.
void Deliver(TzkSqlExecution execution) {
  TzkObserverSlot& slot = ObserverSlot();
  std::lock_guard<std::mutex> delivering(slot.Delivering);
  std::shared_ptr<const TzkSqlObserver> observer;
  {
    std::lock_guard<std::mutex> guard(slot.Lock);
    if (!slot.Waiting.empty()) {
      slot.Waiting.push_back({0, false, std::move(execution)});
      return;
    }
    observer = slot.Observer;
  }
  if (observer) (*observer)(execution);
}

// Closes place `id` (filled with `execution`, or given up) and hands the observer every
// execution no open place holds back any more.
void ClosePlace(uint64_t id, std::optional<TzkSqlExecution> execution) {
  TzkObserverSlot& slot = ObserverSlot();
  std::lock_guard<std::mutex> delivering(slot.Delivering);
  std::vector<TzkSqlExecution> ready;
  std::shared_ptr<const TzkSqlObserver> observer;
  {
    std::lock_guard<std::mutex> guard(slot.Lock);
    for (TzkWaiting& waiting : slot.Waiting) {
      if (waiting.Id == id) {
        waiting.Open = false;
        waiting.Execution = std::move(execution);
        break;
      }
    }
    while (!slot.Waiting.empty() && !slot.Waiting.front().Open) {
      if (slot.Waiting.front().Execution) ready.push_back(std::move(*slot.Waiting.front().Execution));
      slot.Waiting.pop_front();
    }
    observer = slot.Observer;
  }
  if (!observer) return;
  for (const TzkSqlExecution& e : ready) (*observer)(e);
}

void Execute(TzkStatement& statement, std::vector<Variant> values, TClientDataSet& target,
             int maxRows) {
  const auto started = std::chrono::steady_clock::now();
  statement.ExecuteInto(values, target);
  LimitRows(target, maxRows);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!CurrentObserver()) return;
  TzkSqlExecution execution;
  execution.Sql = statement.Sql();
  execution.Params = std::move(values);
  execution.Rows = target.RecordCount();
  execution.Milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
  Deliver(std::move(execution));
}

}  // namespace

std::vector<Variant> BoundValues(const Variant& params) {
  if (params.IsArray()) return params.Elements();
  if (params.IsClear()) return {};
  return {params};
}

void ReportSqlExecution(TzkSqlExecution execution) {
  Deliver(std::move(execution));
}

TzkSqlPlace::TzkSqlPlace() {
  TzkObserverSlot& slot = ObserverSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  FId = ++slot.LastPlace;
  slot.Waiting.push_back({FId, true, std::nullopt});
}

TzkSqlPlace::~TzkSqlPlace() {
  ClosePlace(FId, std::nullopt);
}

void TzkSqlPlace::Report(TzkSqlExecution execution) {
  ClosePlace(FId, std::move(execution));
}

void SetSqlObserver(TzkSqlObserver observer) {
  std::shared_ptr<const TzkSqlObserver> next;
  if (observer) next = std::make_shared<const TzkSqlObserver>(std::move(observer));
  TzkObserverSlot& slot = ObserverSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  slot.Observer = std::move(next);
}

std::unique_ptr<TClientDataSet> ExecutarSQL(const std::string& sql, bool open, bool keepPrepared,
                                            int maxRows, const std::string& provider,
                                            TzkConnection* connection, bool readOnly) {
  return ExecutarSQL(sql, Variant(), open, keepPrepared, maxRows, provider, connection, readOnly);
}

std::unique_ptr<TClientDataSet> ExecutarSQL(const std::string& sql, const Variant& params,
                                            bool open, bool keepPrepared, int maxRows,
                                            const std::string& provider,
                                            TzkConnection* connection, bool /*readOnly*/) {
  // Datasets are never written back, so readOnly false asks for nothing more.
  if (!provider.empty()) {
    throw EDatabaseError("Provider \"" + provider +
                         "\" not supported: statements run on a connection");
  }
  if (connection == nullptr) connection = DefaultConnection();
  if (connection == nullptr) throw EDatabaseError("No database connection");

  std::shared_ptr<TzkStatement> statement = connection->Prepare(sql);
  auto dataset = std::make_unique<TzkClientDataSet>();
  // A dataset that is not opened keeps its statement whatever keepPrepared says: RefreshSQL
  // is then the only way to fill it.
  if (keepPrepared || !open) dataset->SetStatement(statement);
  if (open) Execute(*statement, BoundValues(params), *dataset, maxRows);
  return dataset;
}

void RefreshSQL(TzkClientDataSet& dataset, const Variant& values, bool /*reopen*/) {
  // reopen true is the only form: the dataset is always left open on its first row.
  TzkStatement* statement = dataset.Statement();
  if (statement == nullptr) {
    throw EDatabaseError("RefreshSQL: the dataset has no prepared statement");
  }
  Execute(*statement, BoundValues(values), dataset, -1);
}

}  // namespace zk
