/*
 * Wraps a connection, its statements and its pipelines so that one TRunControl can stop them all.
 * Preparing, executing, sending and reading call Check first, which raises once the run is
 * cancelled, and the inner object then does the work. The connection also registers its inner
 * connection with the control, so that a running statement can be interrupted. Each wrapper owns
 * its inner object but only borrows the control.
 */
#include "app/run/WatchedConnection.h"

#include <utility>

namespace zk {

namespace {

class TWatchedStatement final : public TzkStatement {
 public:
  TWatchedStatement(std::unique_ptr<TzkStatement> inner, const TRunControl& control)
      : FInner(std::move(inner)), FControl(control) {}

  const std::string& Sql() const override { return FInner->Sql(); }
  void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) override {
    FControl.Check();
    FInner->ExecuteInto(values, target);
    FControl.Check();  // an interrupted statement may end without an error of its own
  }
  void ExecuteCommand(const std::vector<Variant>& values) override {
    FControl.Check();
    // No second check follows: a command that got through returns normally even if the run was
    // cancelled meanwhile.
    FInner->ExecuteCommand(values);
  }

 private:
  std::unique_ptr<TzkStatement> FInner;
  const TRunControl& FControl;
};

class TWatchedPipeline final : public TzkPipeline {
 public:
  TWatchedPipeline(std::unique_ptr<TzkPipeline> inner, const TRunControl& control)
      : FInner(std::move(inner)), FControl(control) {}

  void Send(const std::vector<Variant>& values) override {
    FControl.Check();
    FInner->Send(values);
  }
  void Flush() override { FInner->Flush(); }
  size_t Pending() const override { return FInner->Pending(); }
  void Read(TClientDataSet& target) override {
    FControl.Check();
    FInner->Read(target);
    FControl.Check();  // as a statement's execution
  }

 private:
  std::unique_ptr<TzkPipeline> FInner;
  const TRunControl& FControl;
};

}  // namespace

TWatchedConnection::TWatchedConnection(std::unique_ptr<TzkConnection> inner, TRunControl& control)
    : FInner(std::move(inner)), FControl(control) {
  FControl.Attach(*FInner);
}

TWatchedConnection::~TWatchedConnection() {
  // Detaching happens while FInner still exists: members are destroyed after this body, and the
  // control must not be left with a reference to a dead connection.
  FControl.Detach(*FInner);
}

std::unique_ptr<TzkStatement> TWatchedConnection::Prepare(const std::string& sql) {
  FControl.Check();
  return std::make_unique<TWatchedStatement>(FInner->Prepare(sql), FControl);
}

void TWatchedConnection::ExecuteScript(const std::string& script) {
  FControl.Check();
  FInner->ExecuteScript(script);
}

void TWatchedConnection::BeginReadOnlyTransaction() {
  FControl.Check();
  FInner->BeginReadOnlyTransaction();
}

void TWatchedConnection::BeginTransaction() {
  FControl.Check();
  FInner->BeginTransaction();
}

std::unique_ptr<TzkConnection> TWatchedConnection::OpenSnapshotReader() {
  std::unique_ptr<TzkConnection> reader = FInner->OpenSnapshotReader();
  // Null is passed on as it is, so the caller can still tell that no reader was opened; a real
  // reader gets its own wrapper and its own registration with the same control.
  if (!reader) return nullptr;
  return std::make_unique<TWatchedConnection>(std::move(reader), FControl);
}

}  // namespace zk

namespace zk {

std::unique_ptr<TzkPipeline> TWatchedConnection::OpenPipeline(const std::string& sql) {
  FControl.Check();
  std::unique_ptr<TzkPipeline> pipeline = FInner->OpenPipeline(sql);
  if (!pipeline) return nullptr;
  return std::make_unique<TWatchedPipeline>(std::move(pipeline), FControl);
}

}  // namespace zk
