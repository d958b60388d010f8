#pragma once

// One piece of a run's work done beside it, on the run's snapshot (see this folder's README):
// the bills fill, the date check and the select run ahead each hand their work to one.
//
// REQUIRES `connection` in the run's read-only transaction, alive until this object is gone.
//
// Where it runs. The constructor opens a second connection that reads the run's snapshot
// (TzkConnection::OpenSnapshotReader) and starts work(reader) on a helper thread
// (THelperThread, platform/Parallel.h). Nothing runs (Started() false) when the policy gives no
// helper, or when the connection gives no reader or it fails to open: the caller then does the
// work itself, on its own connection. Where the thread cannot start, the work runs on the
// reader at once, in the constructor.
//
// Threads and ownership. The job owns the reader; the work alone uses it, and whatever the
// work writes (the caller's target, its own fields) is the work's until Wait or Stop has
// returned, and the caller's from then on: both join the thread. The work is done once.
//
// Failure. An error the work raises is kept from the caller: Wait answers false, and the
// caller does the work again on the run's connection, so that the error it sees (or the
// result, where the reader alone failed) is that connection's own.
//
// Stop. Stop, and the destructor, interrupt a work still running (its statement fails,
// TzkConnection::Interrupt), wait for it to end and close the reader.

#include <atomic>
#include <functional>
#include <memory>

#include "host/data/Connection.h"
#include "platform/Export.h"
#include "platform/Parallel.h"

namespace zk {

class ZK_API TzkSnapshotJob {
 public:
  using TWork = std::function<void(TzkConnection& reader)>;

  TzkSnapshotJob(TzkConnection& connection, TWork work);
  ~TzkSnapshotJob();  // Stop
  TzkSnapshotJob(const TzkSnapshotJob&) = delete;
  TzkSnapshotJob& operator=(const TzkSnapshotJob&) = delete;

  // Whether the work was started on a reader (false: the caller does it itself).
  bool Started() const { return FStarted; }

  // Waits for the work to end and closes the reader. True when the work ran to its end
  // without raising; false when it raised, was stopped, or never started. Any number of times.
  bool Wait();
  // Interrupts the work, then waits as Wait does. True when the work had ended well before the
  // interrupt reached it.
  bool Stop();

  // How long the work took, in milliseconds. REQUIRES Wait or Stop answered true.
  double Milliseconds() const { return FMilliseconds; }

 private:
  void Run(TzkConnection& reader);

  TWork FWork;
  std::unique_ptr<TzkConnection> FReader;
  bool FStarted = false;
  // Written by the work, read once it has been joined.
  bool FSucceeded = false;
  double FMilliseconds = 0.0;
  std::atomic<bool> FFinished{false};  // the work has ended (InterruptUntil's signal)
  std::unique_ptr<THelperThread> FThread;
};

}  // namespace zk
