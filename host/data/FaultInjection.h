#pragma once

// Fault injection for tests: the data-access layer counts its calls and can be told to fail
// the k-th one, so that a test proves every failure path of a report run (the error reaches
// the caller, nothing leaks, the report object is left clean).
//
// Injection points, one per call:
//   ExecutarSQL  entry of ExecutarSQL, before the statement is prepared;
//   RefreshSQL   entry of RefreshSQL, before the statement is re-executed;
//   fetch        a driver filling a dataset from an execution (one per execution, or one per
//                chunk for a driver that fetches in chunks), before the first row goes in.
// A call of ExecutarSQL that runs its statement thus counts twice: ExecutarSQL, then fetch.
//
// Nothing is armed in a normal run; a point then costs one relaxed atomic load. Meant for
// one test thread: arming while another thread runs statements is not supported.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zk {

enum class TzkFaultKind : uint8_t { ExecutarSQL, RefreshSQL, Fetch };

// "ExecutarSQL", "RefreshSQL", "fetch": the name the injected message carries.
ZK_API const char* FaultKindName(TzkFaultKind kind);

// The process-wide injector.
class ZK_API TzkFaultInjector {
 public:
  // Starts counting every injection point from zero. With failAt > 0 the failAt-th call
  // raises EDatabaseError "Falha injetada na chamada <failAt> (<kind>)"; every call after it
  // goes through (one fault per arming). failAt 0 only counts.
  static void Arm(int64_t failAt);
  // Stops counting and failing; the counts of the last arming stay readable.
  static void Disarm();
  static bool Armed();

  // The calls counted since the last Arm, in order, and how many there were.
  static int64_t Calls();
  static std::vector<TzkFaultKind> CallKinds();
  // Whether the armed fault has been raised.
  static bool Fired();

  // The message of the fault injected at call k of `kind`.
  static std::string Message(int64_t k, TzkFaultKind kind);

  // Called by FaultPoint when armed: counts the call and raises when it is the one.
  static void Hit(TzkFaultKind kind);
};

// Arms the injector for as long as it lives (failAt as in Arm), then disarms it, also when
// the scope is left by an exception.
class ZK_API TzkFaultScope {
 public:
  explicit TzkFaultScope(int64_t failAt);
  ~TzkFaultScope();
  TzkFaultScope(const TzkFaultScope&) = delete;
  TzkFaultScope& operator=(const TzkFaultScope&) = delete;
};

namespace internal {
ZK_API extern std::atomic<bool> gFaultArmed;
}  // namespace internal

// An injection point of the data-access layer. Raises only while the injector is armed.
inline void FaultPoint(TzkFaultKind kind) {
  if (internal::gFaultArmed.load(std::memory_order_relaxed)) TzkFaultInjector::Hit(kind);
}

}  // namespace zk
