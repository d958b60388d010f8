/*
 * Carries a cancel from any thread to the run's attached connections, with one mutex guarding the
 * reason, the cause, the connection list and the ended flag. The first Cancel interrupts them and
 * starts a thread that repeats this until End.
 */
#include "app/run/RunControl.h"

#include <algorithm>
#include <chrono>

namespace zk {

TRunControl::~TRunControl() {
  End();
}

void TRunControl::Cancel(const std::string& reason, TCancelCause cause) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FCancelled.load(std::memory_order_relaxed)) return;
  FReason = reason;
  FCause = cause;
  FCancelled.store(true, std::memory_order_release);
  if (FEnded) return;
  for (TzkConnection* connection : FConnections)
    connection->Interrupt();
  FInterrupter = std::thread([this] { Interrupting(); });
}

std::string TRunControl::Reason() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FReason;
}

TCancelCause TRunControl::Cause() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCause;
}

void TRunControl::Check() const {
  if (!Cancelled()) return;
  throw ERunCancelled(Reason());
}

void TRunControl::Attach(TzkConnection& connection) {
  std::lock_guard<std::mutex> lock(FLock);
  FConnections.push_back(&connection);
  // A connection attached after the cancel is interrupted here, without waiting for the thread's
  // next round.
  if (FCancelled.load(std::memory_order_relaxed) && !FEnded) connection.Interrupt();
}

void TRunControl::Detach(TzkConnection& connection) {
  std::lock_guard<std::mutex> lock(FLock);
  FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), &connection),
                     FConnections.end());
}

void TRunControl::End() {
  {
    // The lock is released before the join: Interrupting must retake it to see FEnded, so joining
    // while holding it would deadlock.
    std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
  }
  FWake.notify_all();
  if (FInterrupter.joinable()) FInterrupter.join();
}

void TRunControl::Interrupting() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FEnded) {
    for (TzkConnection* connection : FConnections)
      connection->Interrupt();
    // Waiting releases the lock, which lets Attach, Detach and End in between rounds.
    FWake.wait_for(lock, std::chrono::milliseconds(5));
  }
}

}  // namespace zk
