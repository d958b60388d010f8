#pragma once

// Batches passed from one thread to another: the one way two threads of the system hand work
// over (a renderer's events, a sheet's rows, a statement's rows, results run ahead, the SQL
// log's lines). One side, the producer, fills batches and hands them over in order; the other,
// the consumer, takes them oldest first, empties them and gives them back for reuse, so that
// a long hand-over allocates nothing once its batches have grown. One of the two is normally a
// helper thread started by THelperThread (platform/Parallel.h); where none can be had, the
// caller does the work itself and no hand-over is made.
//
// Bounds. At most Limits.Out batches are out at once (acquired by the producer and not yet
// given back: being filled, waiting, being emptied), which bounds memory; at most
// Limits.Waiting wait handed over and not taken, which bounds how far the producer runs ahead.
// Acquire waits for room under both. At most Limits.Spare batches given back are kept for
// reuse; the others are freed, so that a burst does not keep its memory.
//
// Wake-ups. A wake-up costs a system call on the thread that wakes the other, so each side
// wakes the other only when it sleeps and its wait is over: a sleeping consumer once
// Limits.WakeAfter batches wait (or at Close and Stop), a sleeping producer once there is room.
// Neither sleeps while the other could go on: a producer about to sleep for room wakes a
// consumer asleep with batches waiting (so a WakeAfter as large as the room never stalls the
// two), and a consumer about to sleep for a batch wakes a producer the batches it gave back
// made room for.
//
// Threads. One thread at a time produces (Acquire, Put, Close) and one at a time consumes
// (Take, TakeAll); GiveBack, Stop, Fail and Stopped may be called from either. Every member is
// guarded by one lock (FLock, below), held only to move pointers and counts, never while a
// batch is filled or emptied; the other side is woken after it is released, but by a side
// about to sleep. Whoever owns the hand-over stops and
// joins the other thread before destroying it.
//
// Stop. Stop (or Fail) ends the hand-over at once: waits return, Acquire and Take answer null,
// Put drops its batch, and the batches waiting or spare are freed. Close is the orderly end:
// the consumer takes every batch handed over, then Take answers null.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zk {

struct THandOverLimits {
  size_t Out = 1;                                       // acquired and not given back
  size_t Waiting = std::numeric_limits<size_t>::max();  // handed over and not taken
  size_t WakeAfter = 1;                                 // waiting that wakes a sleeping consumer
  size_t Spare = std::numeric_limits<size_t>::max();    // given back and kept for reuse
};

// The hand-over never clears a batch: a spare comes back to the producer as it was given back.
template <class TBatch>
class THandOver {
 public:
  using TPtr = std::unique_ptr<TBatch>;

  // REQUIRES limits.Out, limits.Waiting and limits.WakeAfter of at least 1.
  explicit THandOver(const THandOverLimits& limits) : FLimits(limits) {}
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  // ---- The producer's ---------------------------------------------------------------------

  // A batch to fill: waits for room (see Bounds), then gives a spare one, or else make()'s
  // (called outside the lock; the one without `make` default-constructs). Null once stopped.
  // The batch counts as out until given back.
  TPtr Acquire() {
    return Acquire([] { return std::make_unique<TBatch>(); });
  }
  template <class TMake>
  TPtr Acquire(TMake&& make) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (!FStopped && !HasRoom()) {
        if (FConsumerWaits && !FWaiting.empty()) {
          FConsumerWaits = false;  // woken now: it sleeps no more for this wait
          FFilled.notify_one();
        }
        FProducerWaits = true;
        FRoom.wait(lock, [this] { return FStopped || HasRoom(); });
        FProducerWaits = false;
      }
      if (FStopped) return nullptr;
      ++FOut;
      if (!FSpare.empty()) {
        TPtr spare = std::move(FSpare.back());
        FSpare.pop_back();
        return spare;
      }
    }
    return make();
  }

  // Hands `batch` (acquired, filled) over, after every batch handed over before it. Never
  // waits. Dropped (and given back) once stopped.
  void Put(TPtr batch) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FStopped) {
        --FOut;
        return;  // `batch` is freed outside the lock
      }
      FWaiting.push_back(std::move(batch));
      wake = FConsumerWaits && FWaiting.size() >= FLimits.WakeAfter;
      if (wake) FConsumerWaits = false;
    }
    if (wake) FFilled.notify_one();
  }

  // No batch follows: once the consumer has taken every batch handed over, Take answers null.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FClosed = true;
      FConsumerWaits = false;
    }
    FFilled.notify_one();
  }

  // Rethrows, on the producer's thread, the consumer's failure (Fail) the first time it is
  // called after one; does nothing otherwise.
  void RaiseFailure() {
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FFailure || FFailureRaised) return;
      FFailureRaised = true;
      failure = FFailure;
    }
    std::rethrow_exception(failure);
  }

  // ---- The consumer's ---------------------------------------------------------------------

  // Gives back `used` (when not null) and takes the oldest batch handed over, waiting for
  // one. Null once closed with every batch taken, or stopped. The batch stays out until it
  // is given back (GiveBack, or the next Take).
  TPtr Take(TPtr used = nullptr) {
    TPtr batch;
    bool wakeProducer = false;
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (used) Return(std::move(used));
      WaitFilled(lock);  // wakes a producer the batch given back made room for
      if (!FStopped && !FWaiting.empty()) {
        batch = std::move(FWaiting.front());
        FWaiting.pop_front();
      }
      wakeProducer = RoomForProducer();
    }
    if (wakeProducer) FRoom.notify_one();
    return batch;
  }

  // Gives back every batch of `used` (leaving it empty) and moves every batch handed over to
  // the end of `into`, oldest first, waiting for one. False when none came (closed with every
  // batch taken, or stopped).
  bool TakeAll(std::deque<TPtr>& into, std::vector<TPtr>& used) {
    bool wakeProducer = false;
    bool took = false;
    {
      std::unique_lock<std::mutex> lock(FLock);
      for (TPtr& batch : used) Return(std::move(batch));
      used.clear();
      WaitFilled(lock);  // wakes a producer the batches given back made room for
      if (!FStopped && !FWaiting.empty()) {
        took = true;
        if (into.empty()) {
          std::swap(into, FWaiting);
        } else {
          for (TPtr& batch : FWaiting) into.push_back(std::move(batch));
          FWaiting.clear();
        }
      }
      wakeProducer = RoomForProducer();
    }
    if (wakeProducer) FRoom.notify_one();
    return took;
  }

  // ---- Either side's ----------------------------------------------------------------------

  // Gives back a batch that is out (taken and emptied, or acquired and not handed over), for
  // the producer to reuse. Freed instead once stopped.
  void GiveBack(TPtr batch) {
    bool wakeProducer = false;
    {
      std::lock_guard<std::mutex> lock(FLock);
      Return(std::move(batch));
      wakeProducer = RoomForProducer();
    }
    if (wakeProducer) FRoom.notify_one();
  }

  // Ends the hand-over now (see Stop at the top).
  void Stop() { End(nullptr); }
  // Stop for a failure the producer is to see (RaiseFailure); the first failure is kept.
  void Fail(std::exception_ptr failure) { End(std::move(failure)); }

  // Whether Stop or Fail was called.
  bool Stopped() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStopped;
  }

 private:
  // REQUIRES FLock held, for all of these.
  bool HasRoom() const { return FOut < FLimits.Out && FWaiting.size() < FLimits.Waiting; }
  void Return(TPtr batch) {
    --FOut;
    if (!FStopped && FSpare.size() < FLimits.Spare) FSpare.push_back(std::move(batch));
  }
  // Whether the producer sleeps and may go on now; it then sleeps no more for this wait.
  bool RoomForProducer() {
    if (!FProducerWaits || !HasRoom()) return false;
    FProducerWaits = false;
    return true;
  }
  // Before it sleeps, the consumer wakes a producer that has room now: the producer cannot
  // wake it before it has room.
  void WaitFilled(std::unique_lock<std::mutex>& lock) {
    if (FStopped || FClosed || !FWaiting.empty()) return;
    if (RoomForProducer()) FRoom.notify_one();
    FConsumerWaits = true;
    FFilled.wait(lock, [this] { return FStopped || FClosed || !FWaiting.empty(); });
    FConsumerWaits = false;
  }

  void End(std::exception_ptr failure) {
    std::deque<TPtr> waiting;
    std::vector<TPtr> spare;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (failure && !FFailure) FFailure = std::move(failure);
      FStopped = true;
      FOut -= FWaiting.size();
      std::swap(waiting, FWaiting);
      std::swap(spare, FSpare);
      FConsumerWaits = false;
      FProducerWaits = false;
    }
    FFilled.notify_one();
    FRoom.notify_one();
  }  // the batches are freed here, outside the lock

  const THandOverLimits FLimits;

  mutable std::mutex FLock;  // guards every member below
  std::condition_variable FFilled;  // the consumer sleeps on it (FConsumerWaits)
  std::condition_variable FRoom;    // the producer sleeps on it (FProducerWaits)
  std::deque<TPtr> FWaiting;        // handed over, not taken; oldest first
  std::vector<TPtr> FSpare;         // given back, for Acquire
  size_t FOut = 0;                  // acquired and not given back (FWaiting's included)
  bool FClosed = false;
  bool FStopped = false;
  bool FConsumerWaits = false;      // the consumer sleeps and has not been woken yet
  bool FProducerWaits = false;      // the producer sleeps and has not been woken yet
  std::exception_ptr FFailure;
  bool FFailureRaised = false;
};

}  // namespace zk
