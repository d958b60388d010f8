#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "host/data/Connection.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Export.h"

namespace zk {

// One select run ahead of its caller: from construction, a thread executes it on a second
// connection that reads the caller's snapshot (TzkConnection::OpenSnapshotReader), while the
// caller runs its other statements. Take gives the result as ExecutarSQL gives it (opened, the
// statement not kept, every row, on `connection`, null for the default one) and reports the
// execution to the SQL observer then: the log shows the statement where the caller takes it.
//
// Nothing runs ahead (Take executes the statement itself) on a machine with one processor,
// while the fault injector is armed (its counts follow the caller's calls), when the
// connection gives no reader, or when the execution ahead failed: the caller's own execution
// then gives the result, or the error.
class ZK_API TzkQueryAhead {
 public:
  TzkQueryAhead(TzkConnection* connection, std::string sql);
  // Stops an execution still running ahead (its result is not wanted any more).
  ~TzkQueryAhead();
  TzkQueryAhead(const TzkQueryAhead&) = delete;
  TzkQueryAhead& operator=(const TzkQueryAhead&) = delete;

  // Whether a thread executes the statement ahead (false from the start, or once taken).
  bool Running() const { return FThread.joinable(); }

  // The statement's result. REQUIRES called once.
  std::unique_ptr<TClientDataSet> Take();

 private:
  void Run();
  void Join();

  TzkConnection* FConnection;
  std::string FSql;
  std::unique_ptr<TzkConnection> FReader;
  // Written by the thread, read by the caller once it has joined it.
  std::unique_ptr<TClientDataSet> FResult;
  double FMilliseconds = 0.0;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace zk
