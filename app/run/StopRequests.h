#pragma once

// A run of `zkhost print` stopped from outside (SIGINT, SIGTERM; Ctrl-C and the like on
// Windows) or by a broken pipe without leaving a file behind, and ended as such a request
// ends a program.
//
// From construction on the stop requests are taken by a thread of this object's. The first
// refuses every later commit of a file (TWholeFile::RefuseCommits) and cancels the run (its
// TRunControl), so the run ends within milliseconds and drops its files as it unwinds; the
// caller then ends the process by the signal (End). Should the run still go on after a grace
// period (a document being written out, which nothing interrupts) or a second request come,
// the thread itself removes the files not yet in their place (os::RemoveWhenStopped) and ends
// the process. A broken pipe ends the process at once, after removing those files too.

#include <atomic>
#include <chrono>
#include <thread>

#include "app/run/RunControl.h"

namespace zk {

class TStopRequests {
 public:
  // REQUIRES no other thread started yet (os::CatchStopSignals).
  TStopRequests();
  ~TStopRequests();  // wakes the thread and joins it
  TStopRequests(const TStopRequests&) = delete;
  TStopRequests& operator=(const TStopRequests&) = delete;

  // What the run is to be watched by (TReportRun::Open, TCancelPoint); lives as long as this.
  TRunControl& Control() { return FControl; }
  // The first stop request's signal; 0 while none came.
  int Signal() const { return FSignal.load(std::memory_order_acquire); }
  // REQUIRES Signal() != 0. Removes what the run had not put in place and ends the process as
  // that stop request does (os::EndByStopSignal).
  [[noreturn]] void End() const;

  // How long the run has to end by itself after a stop request.
  static constexpr std::chrono::milliseconds kGrace{2000};

 private:
  void Watch();

  TRunControl FControl;
  std::atomic<int> FSignal{0};
  std::atomic<bool> FEnding{false};
  std::thread FThread;
};

}  // namespace zk
