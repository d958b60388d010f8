#pragma once

// One select run ahead of its caller (see this folder's README): from construction, a helper
// thread executes it on a second connection that reads the caller's snapshot
// (TzkConnection::OpenSnapshotReader), while the caller runs its other statements. Take gives
// the result as ExecutarSQL gives it (opened, the statement not kept, every row, on
// `connection`, null for the default one) and reports the execution to the SQL observer then:
// the log shows the statement where the caller takes it.
//
// Nothing runs ahead (Take executes the statement itself) when the policy gives no helper
// thread, when the connection gives no reader or it fails to open, or when the execution ahead
// failed: the caller's own execution then gives the result, or the error. Where the thread
// cannot start, the statement runs at once on the second connection.

#include <memory>
#include <string>

#include "host/data/Connection.h"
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
  bool Running() const;

  // The statement's result. REQUIRES called once.
  std::unique_ptr<TClientDataSet> Take();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace zk
