/*
 * Numbers the calls that reach an injection point while armed and throws at the chosen one. Arm
 * resets the shared state and sets an atomic flag, which FaultPoint reads without the lock to
 * decide whether to enter Hit. Hit appends the kind under the mutex, and the list's new length is
 * the call's number. Disarm clears only the flag, so the record outlives it.
 */
#include "host/data/FaultInjection.h"

#include <mutex>

#include "platform/Exception.h"

namespace zk {
namespace internal {
std::atomic<bool> gFaultArmed{false};
}  // namespace internal

namespace {

struct TFaultState {
  std::mutex Lock;
  int64_t FailAt = 0;
  bool Fired = false;
  std::vector<TzkFaultKind> Calls;
};

// Built on first use, so it is ready even for a call made during static initialisation.
TFaultState& State() {
  static TFaultState state;
  return state;
}

}  // namespace

const char* FaultKindName(TzkFaultKind kind) {
  switch (kind) {
    case TzkFaultKind::ExecutarSQL:
      return "ExecutarSQL";
    case TzkFaultKind::RefreshSQL:
      return "RefreshSQL";
    case TzkFaultKind::Fetch:
      return "fetch";
  }
  return "?";
}

void TzkFaultInjector::Arm(int64_t failAt) {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.FailAt = failAt;
  state.Fired = false;
  state.Calls.clear();
  // Relaxed order is enough because the mutex guards the other fields and Hit tests the flag again
  // under it.
  internal::gFaultArmed.store(true, std::memory_order_relaxed);
}

void TzkFaultInjector::Disarm() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  internal::gFaultArmed.store(false, std::memory_order_relaxed);
}

bool TzkFaultInjector::Armed() {
  return internal::gFaultArmed.load(std::memory_order_relaxed);
}

int64_t TzkFaultInjector::Calls() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return static_cast<int64_t>(state.Calls.size());
}

std::vector<TzkFaultKind> TzkFaultInjector::CallKinds() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Calls;
}

bool TzkFaultInjector::Fired() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Fired;
}

std::string TzkFaultInjector::Message(int64_t k, TzkFaultKind kind) {
  return "Falha injetada na chamada " + std::to_string(k) + " (" + FaultKindName(kind) + ")";
}

void TzkFaultInjector::Hit(TzkFaultKind kind) {
  TFaultState& state = State();
  int64_t call = 0;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    // Disarmed between the caller's check and here: nothing to count.
    if (!internal::gFaultArmed.load(std::memory_order_relaxed)) return;
    state.Calls.push_back(kind);
    call = static_cast<int64_t>(state.Calls.size());
    // Numbers start at 1, so a FailAt of 0 never matches. With FailAt 2, call 1 returns here, call
    // 2 throws and call 3 returns again.
    if (call != state.FailAt) return;
    state.Fired = true;
  }
  // The block above has already released the mutex, so a handler can call Calls or Fired.
  throw EDatabaseError(Message(call, kind));
}

TzkFaultScope::TzkFaultScope(int64_t failAt) {
  TzkFaultInjector::Arm(failAt);
}

TzkFaultScope::~TzkFaultScope() {
  TzkFaultInjector::Disarm();
}

}  // namespace zk
