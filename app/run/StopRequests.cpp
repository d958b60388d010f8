/*
 * Ends a run on a stop signal through one watcher thread. Watch first waits for a signal, then
 * publishes it, refuses commits, cancels the shared control and waits again, this time against a
 * deadline. FEnding is how the destructor tells the thread to leave either wait.
 */
#include "app/run/StopRequests.h"

#include <csignal>
#include <string>

#include "app/common/WholeFile.h"
#include "platform/os/StopSignals.h"

namespace zk {

namespace {

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

TStopRequests::TStopRequests() {
  os::CatchStopSignals();
  os::EndOnBrokenPipe();
  FThread = std::thread([this] { Watch(); });
}

TStopRequests::~TStopRequests() {
  // The flag goes up before the wake-up. In the other order the thread could wake, find it unset
  // and sleep again, holding up the join for as long as a minute.
  FEnding.store(true, std::memory_order_release);
  os::WakeStopWait();
  FThread.join();
}

void TStopRequests::End() const {
  os::EndByStopSignal(Signal());
}

void TStopRequests::Watch() {
  int signal = 0;
  while (signal == 0) {
    signal = os::WaitStopSignal(60 * 1000);
    if (signal == 0 && FEnding.load(std::memory_order_acquire)) return;
  }
  // The signal first: a commit refused from here on is seen as the stop it is.
  FSignal.store(signal, std::memory_order_release);
  TWholeFile::RefuseCommits();
  FControl.Cancel("stopped by " + SignalName(signal));
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  for (;;) {
    // The time left is worked out afresh, so an early return does not restart the grace period.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (os::WaitStopSignal(static_cast<int>(left.count())) != 0) break;  // asked again
    if (FEnding.load(std::memory_order_acquire)) return;
  }
  os::EndByStopSignal(signal);
}

}  // namespace zk
