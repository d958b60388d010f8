/*
 * Runs one select on a second connection while its caller does other work. The constructor starts
 * Run only if it gets a reader; Take joins the thread, then hands over FResult or executes the
 * statement itself. The join, not a lock, makes the thread's fields readable.
 */
#include "host/data/zkQueryAhead.h"

#include <chrono>
#include <utility>

#include "host/data/FaultInjection.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

TzkQueryAhead::TzkQueryAhead(TzkConnection* connection, std::string sql)
    : FConnection(connection), FSql(std::move(sql)) {
  if (std::thread::hardware_concurrency() <= 1 || TzkFaultInjector::Armed()) return;
  TzkConnection* own = FConnection != nullptr ? FConnection : DefaultConnection();
  if (own == nullptr) return;  // Take reports the missing connection
  try {
    FReader = own->OpenSnapshotReader();
  } catch (const Exception&) {
    FReader.reset();
  }
  if (FReader) FThread = std::thread([this] { Run(); });
}

TzkQueryAhead::~TzkQueryAhead() {
  // FFinished tells InterruptUntil when Run is through, so the join that follows is short.
  if (Running()) InterruptUntil(*FReader, FFinished);
  Join();
  FResult.reset();
  FReader.reset();
}

void TzkQueryAhead::Run() {
  const auto started = std::chrono::steady_clock::now();
  try {
    std::unique_ptr<TzkStatement> statement = FReader->Prepare(FSql);
    auto result = std::make_unique<TzkClientDataSet>();
    statement->ExecuteInto({}, *result);
    // Set only after a complete execution, so Take never sees partial rows.
    FResult = std::move(result);
  } catch (...) {
    // The caller's own execution gives the error.
    FResult.reset();
  }
  FMilliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Stored last, after the result and its time are written.
  FFinished.store(true, std::memory_order_release);
}

void TzkQueryAhead::Join() {
  if (FThread.joinable()) FThread.join();
}

std::unique_ptr<TClientDataSet> TzkQueryAhead::Take() {
  Join();
  // The reader is released before the caller's own execution starts.
  FReader.reset();
  if (!FResult) return ExecutarSQL(FSql, true, false, -1, "", FConnection, true);
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Rows = FResult->RecordCount();
  execution.Milliseconds = FMilliseconds;
  ReportSqlExecution(std::move(execution));
  return std::move(FResult);
}

}  // namespace zk
