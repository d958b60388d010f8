/*
 * Executes one statement on a helper thread over a second connection and hands the dataset over on
 * request. The constructor opens the reader and starts the thread, Run fills the shared state, and
 * Take joins before reading it. Destruction without Take interrupts the work, then joins.
 */
#include "host/data/ahead/QueryAhead.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"
#include "platform/Parallel.h"

namespace zk {

struct TzkQueryAhead::TState {
  TzkConnection* Connection = nullptr;
  std::string Sql;
  std::unique_ptr<TzkConnection> Reader;
  // Written by the work, read by the caller once it has ended.
  std::unique_ptr<TClientDataSet> Result;
  double Milliseconds = 0.0;
  std::atomic<bool> Finished{false};
  std::unique_ptr<THelperThread> Thread;

  void Run() {
    const auto started = std::chrono::steady_clock::now();
    try {
      std::unique_ptr<TzkStatement> statement = Reader->Prepare(Sql);
      auto result = std::make_unique<TzkClientDataSet>();
      statement->ExecuteInto({}, *result);
      // Stored only after ExecuteInto succeeds, so a partly filled dataset never reaches Take.
      Result = std::move(result);
    } catch (...) {
      Result.reset();  // the caller's own execution gives the error
    }
    Milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // Set last, on failure too, since the destructor's interruption waits on this flag.
    Finished.store(true, std::memory_order_release);
  }
};

TzkQueryAhead::TzkQueryAhead(TzkConnection* connection, std::string sql)
    : FState(std::make_unique<TState>()) {
  TState& s = *FState;
  s.Connection = connection;
  s.Sql = std::move(sql);
  if (HelperThreads() == 0) return;
  TzkConnection* own = connection != nullptr ? connection : DefaultConnection();
  if (own == nullptr) return;  // Take reports the missing connection
  try {
    s.Reader = own->OpenSnapshotReader();
  } catch (const Exception&) {
    s.Reader.reset();
  }
  // The lambda refers to the heap-held state, which must outlive the thread; the destructor joins
  // before releasing it.
  if (s.Reader) s.Thread = std::make_unique<THelperThread>([&s](bool) { s.Run(); });
}

TzkQueryAhead::~TzkQueryAhead() {
  TState& s = *FState;
  if (s.Thread && s.Thread->OnHelper()) InterruptUntil(*s.Reader, s.Finished);
  // Joins first: Run uses Reader and writes Result, so neither may be released earlier.
  s.Thread.reset();
  s.Result.reset();
  s.Reader.reset();
}

bool TzkQueryAhead::Running() const {
  return FState->Thread != nullptr;
}

std::unique_ptr<TClientDataSet> TzkQueryAhead::Take() {
  TState& s = *FState;
  s.Thread.reset();  // joins
  s.Reader.reset();
  // A null Result covers both a run that never started and one that failed.
  if (!s.Result) return ExecutarSQL(s.Sql, true, false, -1, "", s.Connection, true);
  TzkSqlExecution execution;
  execution.Sql = s.Sql;
  // Counted before the dataset is moved out below.
  execution.Rows = s.Result->RecordCount();
  execution.Milliseconds = s.Milliseconds;
  ReportSqlExecution(std::move(execution));
  return std::move(s.Result);
}

}  // namespace zk
