/*
 * Counts the calls that pass through a wrapped connection and makes one chosen call fail with
 * EDatabaseError. Each wrapper owns the real object and refers to a shared injector; it reports a
 * counted call to Hit, which records it and throws if it is the armed one, and otherwise forwards
 * to the real object. What a wrapped connection hands out is wrapped in turn: statements and
 * pipelines keep its channel, while a snapshot reader gets a new one. The injector must be armed
 * before a reader is opened for that reader to be counted.
 */
#include "tests/support/FaultInjection.h"

#include <utility>

#include "platform/Exception.h"

namespace zk {

const char* FaultKindName(TzkFaultKind kind) {
  switch (kind) {
    case TzkFaultKind::Prepare:
      return "prepare";
    case TzkFaultKind::Execute:
      return "execute";
    case TzkFaultKind::Fetch:
      return "fetch";
    case TzkFaultKind::OpenReader:
      return "open reader";
    case TzkFaultKind::Pipeline:
      return "pipeline";
  }
  return "?";
}

void TzkFaultInjector::Arm(int channel, int64_t failAt) {
  std::lock_guard<std::mutex> guard(FLock);
  FArmed = true;
  FChannel = channel;
  FFailAt = failAt;
  FFired = false;
  // Only channel 0 remains, so the next reader is channel 1 again. Close the readers of an earlier
  // arming first, or one would share its number with a new reader.
  FCalls.assign(1, {});
}

void TzkFaultInjector::Disarm() {
  std::lock_guard<std::mutex> guard(FLock);
  // FFired is kept, so Fired still answers after a TzkFaultScope has ended.
  FArmed = false;
}

bool TzkFaultInjector::Armed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FArmed;
}

int TzkFaultInjector::Channels() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FCalls.size());
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// counting. An unknown channel gives an empty list.
std::vector<TzkFaultKind> TzkFaultInjector::CallKinds(int channel) const {
  std::lock_guard<std::mutex> guard(FLock);
  if (channel < 0 || static_cast<size_t>(channel) >= FCalls.size()) return {};
  return FCalls[static_cast<size_t>(channel)];
}

bool TzkFaultInjector::Fired() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFired;
}

std::string TzkFaultInjector::Message(int channel, int64_t k, TzkFaultKind kind) {
  std::string message = "Falha injetada na chamada " + std::to_string(k);
  if (channel > 0) message += " do leitor " + std::to_string(channel);
  return message + " (" + FaultKindName(kind) + ")";
}

// A call's number is the length of its channel's list after the push, so counting starts at 1 and
// failAt 0 matches nothing. With Arm(0, 3), a prepare, an execute and a fetch get 1, 2 and 3: the
// fetch throws, and the next call, number 4, passes.
void TzkFaultInjector::Hit(int channel, TzkFaultKind kind) {
  int64_t call = 0;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Channel -1 belongs to a reader opened while disarmed; it stays uncounted even if the
    // injector is armed later.
    if (!FArmed || channel < 0 || static_cast<size_t>(channel) >= FCalls.size()) return;
    std::vector<TzkFaultKind>& calls = FCalls[static_cast<size_t>(channel)];
    calls.push_back(kind);
    call = static_cast<int64_t>(calls.size());
    if (channel != FChannel || call != FFailAt) return;
    FFired = true;
  }
  // Thrown outside the guarded block, so the lock is already released while the message is built.
  throw EDatabaseError(Message(channel, call, kind));
}

int TzkFaultInjector::NewChannel() {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FArmed) return -1;  // a reader opened while nothing is counted is not counted
  FCalls.emplace_back();
  return static_cast<int>(FCalls.size()) - 1;
}

namespace {

class TFaultyStatement final : public TzkStatement {
 public:
  TFaultyStatement(std::unique_ptr<TzkStatement> inner, TzkFaultInjector& injector, int channel)
      : FInner(std::move(inner)), FInjector(injector), FChannel(channel) {}

  const std::string& Sql() const override { return FInner->Sql(); }

  void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) override {
    FInjector.Hit(FChannel, TzkFaultKind::Execute);
    FInner->ExecuteInto(values, target);
    try {
      // Reached only if the engine ran the statement without error. An error of its own leaves
      // from the line above, outside the try, with no fetch counted and the target not reset here.
      FInjector.Hit(FChannel, TzkFaultKind::Fetch);
    } catch (const EDatabaseError&) {
      target.CreateDataSet();  // open and empty, never half filled
      throw;
    }
  }

  // There is no target to fill, so a command counts one execute and no fetch.
  void ExecuteCommand(const std::vector<Variant>& values) override {
    FInjector.Hit(FChannel, TzkFaultKind::Execute);
    FInner->ExecuteCommand(values);
  }

 private:
  std::unique_ptr<TzkStatement> FInner;
  TzkFaultInjector& FInjector;
  int FChannel;
};

class TFaultyPipeline final : public TzkPipeline {
 public:
  TFaultyPipeline(std::unique_ptr<TzkPipeline> inner, TzkFaultInjector& injector, int channel)
      : FInner(std::move(inner)), FInjector(injector), FChannel(channel) {}

  void Send(const std::vector<Variant>& values) override { FInner->Send(values); }
  void Flush() override { FInner->Flush(); }
  size_t Pending() const override { return FInner->Pending(); }
  void Read(TClientDataSet& target) override {
    // A fault here leaves the inner result unread. Send and Flush are not counted, so a pipeline
    // adds one call per Read however many rows were sent.
    FInjector.Hit(FChannel, TzkFaultKind::Pipeline);
    FInner->Read(target);
  }

 private:
  std::unique_ptr<TzkPipeline> FInner;
  TzkFaultInjector& FInjector;
  int FChannel;
};

class TFaultyConnection final : public TzkConnection {
 public:
  TFaultyConnection(std::unique_ptr<TzkConnection> inner, TzkFaultInjector& injector, int channel)
      : FInner(std::move(inner)), FInjector(injector), FChannel(channel) {}

  std::string EngineName() const override { return FInner->EngineName(); }
  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override {
    FInjector.Hit(FChannel, TzkFaultKind::Prepare);
    return std::make_unique<TFaultyStatement>(FInner->Prepare(sql), FInjector, FChannel);
  }
  // This call and the forwards below it, down to FindBadDate, are not counted: they raise no
  // injected fault and do not shift the numbers of later calls.
  void ExecuteScript(const std::string& script) override { FInner->ExecuteScript(script); }
  void BeginReadOnlyTransaction() override { FInner->BeginReadOnlyTransaction(); }
  void BeginTransaction() override { FInner->BeginTransaction(); }
  void Commit() override { FInner->Commit(); }
  void Rollback() override { FInner->Rollback(); }
  void Interrupt() override { FInner->Interrupt(); }
  bool KeepsDeclaredTypes() const override { return FInner->KeepsDeclaredTypes(); }
  std::string FindBadDate(const std::string& table, const std::string& column) override {
    return FInner->FindBadDate(table, column);
  }

  std::unique_ptr<TzkConnection> OpenSnapshotReader() override {
    // Counted on the channel of the connection that opens the reader, not on the reader's own.
    FInjector.Hit(FChannel, TzkFaultKind::OpenReader);
    std::unique_ptr<TzkConnection> reader = FInner->OpenSnapshotReader();
    // Returns before NewChannel, so an engine that gives no reader uses up no channel number.
    if (!reader) return nullptr;
    return WrapWithFaults(std::move(reader), FInjector, FInjector.NewChannel());
  }

  std::unique_ptr<TzkPipeline> OpenPipeline(const std::string& sql) override {
    std::unique_ptr<TzkPipeline> pipeline = FInner->OpenPipeline(sql);
    if (!pipeline) return nullptr;
    return std::make_unique<TFaultyPipeline>(std::move(pipeline), FInjector, FChannel);
  }

 private:
  std::unique_ptr<TzkConnection> FInner;
  TzkFaultInjector& FInjector;
  int FChannel;
};

}  // namespace

std::unique_ptr<TzkConnection> WrapWithFaults(std::unique_ptr<TzkConnection> inner,
                                              TzkFaultInjector& injector, int channel) {
  return std::make_unique<TFaultyConnection>(std::move(inner), injector, channel);
}

}  // namespace zk
