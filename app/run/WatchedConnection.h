#pragma once

#include <memory>
#include <string>

#include "app/run/RunControl.h"
#include "host/data/Connection.h"

namespace zk {

// A connection of a run under a TRunControl: it behaves as the connection it wraps, and
// besides, once the run is cancelled, Prepare and every execution raise ERunCancelled before
// they reach the engine, and a statement running meanwhile is interrupted. The snapshot
// readers and pipelines it opens are watched the same way (a pipeline's executions raise
// before they are sent and when read). The control must outlive the connection.
class TWatchedConnection final : public TzkConnection {
 public:
  TWatchedConnection(std::unique_ptr<TzkConnection> inner, TRunControl& control);
  ~TWatchedConnection() override;

  std::string EngineName() const override { return FInner->EngineName(); }
  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override;
  void ExecuteScript(const std::string& script) override;
  void BeginReadOnlyTransaction() override;
  void BeginTransaction() override;
  void Commit() override { FInner->Commit(); }
  void Rollback() override { FInner->Rollback(); }
  std::unique_ptr<TzkConnection> OpenSnapshotReader() override;
  std::unique_ptr<TzkPipeline> OpenPipeline(const std::string& sql) override;
  void Interrupt() override { FInner->Interrupt(); }
  bool KeepsDeclaredTypes() const override { return FInner->KeepsDeclaredTypes(); }
  std::string FindBadDate(const std::string& table, const std::string& column) override {
    return FInner->FindBadDate(table, column);
  }

 private:
  std::unique_ptr<TzkConnection> FInner;
  TRunControl& FControl;
};

}  // namespace zk
