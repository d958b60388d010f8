/*
 * Starts a select as a snapshot job on construction and hands over its dataset in Take, which
 * waits for the job or else executes the statement on the caller's connection.
 */
#include "host/data/ahead/QueryAhead.h"

#include <utility>

#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"

namespace zk {

TzkQueryAhead::TzkQueryAhead(TzkConnection* connection, std::string sql)
    : FConnection(connection), FSql(std::move(sql)) {
  TzkConnection* own = connection != nullptr ? connection : DefaultConnection();
  if (own == nullptr) return;  // Take reports the missing connection
  FJob = std::make_unique<TzkSnapshotJob>(*own, [this](TzkConnection& reader) {
    auto result = std::make_unique<TzkClientDataSet>();
    reader.Prepare(FSql)->ExecuteInto({}, *result);
    // Assigned only once the execution has succeeded, so an exception leaves FResult null.
    FResult = std::move(result);
  });
  if (!FJob->Started()) FJob.reset();
}

TzkQueryAhead::~TzkQueryAhead() {
  FJob.reset();  // stops an execution still running
}

std::unique_ptr<TClientDataSet> TzkQueryAhead::Take() {
  // Moving the job out makes Running() false from here on.
  std::unique_ptr<TzkSnapshotJob> job = std::move(FJob);
  if (!job || !job->Wait()) return ExecutarSQL(FSql, true, false, -1, "", FConnection, true);
  TzkSqlExecution execution;
  execution.Sql = FSql;
  // FResult belongs to the job until Wait has returned true.
  execution.Rows = FResult->RecordCount();
  execution.Milliseconds = job->Milliseconds();
  ReportSqlExecution(std::move(execution));
  return std::move(FResult);
}

}  // namespace zk
