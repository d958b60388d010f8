#pragma once

// Fault injection for tests: a connection wrapper that fails the k-th call made through it, so
// that a test proves every failure path of a report run (the error reaches the caller, nothing
// leaks, the report object is left clean, the next run prints the same). Nothing in the
// system asks for faults: a test hands a run a wrapped connection, and the wrapper fails the
// calls the run makes on it and on what it hands out.
//
// Calls are counted on channels, each used by one thread at a time, so that the k-th call of a
// channel is the same call in every run: channel 0 is the wrapped connection (its statements
// and pipelines included), channels 1, 2, ... the snapshot readers it opened, in the order they
// were opened since the injector was armed. The calls, one per
//   prepare      TzkConnection::Prepare, before the statement is prepared;
//   execute      TzkStatement::ExecuteInto, before the statement runs (the target unchanged);
//   fetch        the same execution once the engine has run it: the target is left open and
//                empty, as a driver leaves it when fetching fails;
//   open reader  TzkConnection::OpenSnapshotReader, before the reader is opened;
//   pipeline     TzkPipeline::Read, before the result is read (the pipeline then fails).
// So ExecutarSQL counts prepare, execute, fetch; RefreshSQL execute, fetch.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/data/Connection.h"

namespace zk {

enum class TzkFaultKind : uint8_t { Prepare, Execute, Fetch, OpenReader, Pipeline };

// "prepare", "execute", "fetch", "open reader", "pipeline": the name the message carries.
const char* FaultKindName(TzkFaultKind kind);

// What the wrapped connections count, and the one fault they raise. Thread-safe.
class TzkFaultInjector {
 public:
  // Starts counting on every channel from zero (readers numbered anew). With failAt > 0 the
  // failAt-th call on `channel` raises EDatabaseError with Message(channel, failAt, kind);
  // every call after it goes through (one fault per arming). failAt 0 only counts.
  void Arm(int channel, int64_t failAt);
  // Stops counting and failing; the counts of the last arming stay readable.
  void Disarm();
  bool Armed() const;

  // The channels seen since the last Arm (1 + the readers opened), and the calls of one.
  int Channels() const;
  std::vector<TzkFaultKind> CallKinds(int channel) const;
  // Whether the armed fault has been raised.
  bool Fired() const;

  // "Falha injetada na chamada <k> (<kind>)"; on a reader's channel c,
  // "Falha injetada na chamada <k> do leitor <c> (<kind>)".
  static std::string Message(int channel, int64_t k, TzkFaultKind kind);

  // For the wrappers: counts a call of `channel`, raising when it is the armed one.
  void Hit(int channel, TzkFaultKind kind);
  // For the wrappers: the channel of a reader just opened.
  int NewChannel();

 private:
  mutable std::mutex FLock;
  bool FArmed = false;
  int FChannel = 0;
  int64_t FFailAt = 0;
  bool FFired = false;
  std::vector<std::vector<TzkFaultKind>> FCalls;  // by channel
};

// `inner` with every call counted on `channel` of `injector` (which must outlive it and all
// it hands out). Statements, pipelines and readers it hands out are wrapped as well.
std::unique_ptr<TzkConnection> WrapWithFaults(std::unique_ptr<TzkConnection> inner,
                                                     TzkFaultInjector& injector, int channel = 0);

// Arms `injector` for as long as it lives (as Arm), then disarms it, also when the scope is
// left by an exception.
class TzkFaultScope {
 public:
  TzkFaultScope(TzkFaultInjector& injector, int channel, int64_t failAt) : FInjector(injector) {
    injector.Arm(channel, failAt);
  }
  ~TzkFaultScope() { FInjector.Disarm(); }
  TzkFaultScope(const TzkFaultScope&) = delete;
  TzkFaultScope& operator=(const TzkFaultScope&) = delete;

 private:
  TzkFaultInjector& FInjector;
};

}  // namespace zk
