#pragma once

// How a run is stopped from outside it (the browser interface's Cancel, its time limit, the
// server shutting down). Cancel marks the run; from then on every statement the run starts
// fails at once, every statement it runs is interrupted (repeatedly, since an interrupt only
// reaches a statement that has started), and the next section or progress step it reports
// raises ERunCancelled. So the run ends within a few milliseconds of Cancel, also in the
// middle of a long statement on its main connection or on one of its snapshot readers;
// only work that neither reads the database nor prints (an in-memory sort) runs to its end.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/data/Connection.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"

namespace zk {

// A run stopped by TRunControl::Cancel; the message is the reason given.
class ERunCancelled : public Exception {
 public:
  using Exception::Exception;
};

// Why a run was stopped: asked to (a person's Cancel, a time limit), or because the program
// that runs it is stopping (which a browser is told to try again later).
enum class TCancelCause { Request, Shutdown };

class TRunControl {
 public:
  TRunControl() = default;
  ~TRunControl();  // ends the interrupting, as End does
  TRunControl(const TRunControl&) = delete;
  TRunControl& operator=(const TRunControl&) = delete;

  // Asks the run to stop; `reason` becomes the message of its ERunCancelled. Safe from any
  // thread and at any time; the first call's reason and cause hold, later calls change
  // nothing.
  void Cancel(const std::string& reason, TCancelCause cause = TCancelCause::Request);
  bool Cancelled() const { return FCancelled.load(std::memory_order_acquire); }
  // The reason given to Cancel; empty while not cancelled.
  std::string Reason() const;
  // The cause given to Cancel; Request while not cancelled.
  TCancelCause Cause() const;
  // Raises ERunCancelled once Cancel was called.
  void Check() const;

  // A connection of the run (borrowed): interrupted while the run is cancelled, until
  // Detach, which must come before it is destroyed. Safe from any thread.
  void Attach(TzkConnection& connection);
  void Detach(TzkConnection& connection);

  // The run has ended: no connection is interrupted from now on. Waits for the interrupting
  // to stop.
  void End();

 private:
  void Interrupting();

  std::atomic<bool> FCancelled{false};
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::string FReason;
  TCancelCause FCause = TCancelCause::Request;
  std::vector<TzkConnection*> FConnections;
  bool FEnded = false;
  std::thread FInterrupter;  // started by the first Cancel
};

// A report observer that raises ERunCancelled at the next section or progress step of a
// cancelled run, so that a run that no longer reads the database still stops at once.
class TCancelPoint final : public TzkReportObserver {
 public:
  explicit TCancelPoint(const TRunControl& control) : FControl(control) {}
  void PageStarted(int /*page*/) override { FControl.Check(); }
  void SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& /*s*/) override {
    FControl.Check();
  }
  void Progress(int /*done*/, int /*total*/) override { FControl.Check(); }

 private:
  const TRunControl& FControl;
};

}  // namespace zk
