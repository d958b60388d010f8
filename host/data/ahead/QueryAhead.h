#pragma once

// One select run ahead of its caller (see this folder's README): from construction, a job on
// the caller's snapshot (TzkSnapshotJob) executes it while the caller runs its other
// statements. Take gives the result as ExecutarSQL gives it (opened, the statement not kept,
// every row, on `connection`, null for the default one) and reports the execution to the SQL
// observer then: the log shows the statement where the caller takes it.
//
// Nothing runs ahead (Take executes the statement itself) where the job does not start (no
// helper thread, no reader), and the caller's own execution gives the result, or the error,
// when the execution ahead failed.

#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "host/data/ahead/SnapshotJob.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Export.h"

namespace zk {

class ZK_API TzkQueryAhead {
 public:
  TzkQueryAhead(TzkConnection* connection, std::string sql);
  // Stops an execution still running ahead (its result is not wanted any more).
  ~TzkQueryAhead();
  TzkQueryAhead(const TzkQueryAhead&) = delete;
  TzkQueryAhead& operator=(const TzkQueryAhead&) = delete;

  // Whether the statement is executed ahead (false from the start, or once taken).
  bool Running() const { return FJob != nullptr; }

  // The statement's result. REQUIRES called once.
  std::unique_ptr<TClientDataSet> Take();

 private:
  TzkConnection* FConnection;
  std::string FSql;
  std::unique_ptr<TClientDataSet> FResult;  // the job's until it has been joined
  std::unique_ptr<TzkSnapshotJob> FJob;     // null when nothing runs ahead
};

}  // namespace zk
