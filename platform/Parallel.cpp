#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zk::internal {

namespace {

struct TJob {
  const std::function<void(size_t, size_t)>* Piece = nullptr;
  size_t Count = 0;
  size_t Grain = 1;
  size_t Pieces = 0;
  std::atomic<size_t> Next{0};
  std::mutex ErrorLock;
  std::exception_ptr Error;

  // Takes pieces until none is left.
  void Work() {
    for (;;) {
      const size_t p = Next.fetch_add(1, std::memory_order_relaxed);
      if (p >= Pieces) return;
      const size_t begin = p * Grain;
      const size_t end = std::min(Count, begin + Grain);
      try {
        (*Piece)(begin, end);
      } catch (...) {
        std::lock_guard<std::mutex> lock(ErrorLock);
        if (!Error) Error = std::current_exception();
      }
    }
  }
};

// Helper threads that sleep until a job is posted, take pieces of it, and sleep again. They
// are started at the first job and end with the process. The pool is never destroyed: on
// Windows the threads are gone by the time a DLL's static objects are destroyed at process
// exit, and joining them there would wait forever.
class TPool {
 public:
  static TPool& Instance() {
    static TPool& pool = *new TPool;
    return pool;
  }

  // Runs the job on the caller and the helpers; false, with nothing run, when the pool is
  // busy with another job or has no helper.
  bool Run(TJob& job) {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    if (!StartThreads()) return false;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FJob = &job;
      ++FGeneration;
    }
    FPosted.notify_all();
    job.Work();
    std::unique_lock<std::mutex> lock(FLock);
    FJob = nullptr;  // no helper joins the job from now on
    FLeft.wait(lock, [this] { return FWorking == 0; });
    return true;
  }

 private:
  TPool() = default;

  bool StartThreads() {
    if (FStarted) return !FThreads.empty();
    FStarted = true;
    const unsigned processors = std::thread::hardware_concurrency();
    const unsigned helpers = processors > 1 ? std::min(processors - 1, 3u) : 0u;
    try {
      for (unsigned i = 0; i < helpers; ++i)
        FThreads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Fewer helpers than asked for: the ones started serve.
    }
    return !FThreads.empty();
  }

  void Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FPosted.wait(lock, [&] { return FJob != nullptr && FGeneration != seen; });
      seen = FGeneration;
      TJob* job = FJob;
      ++FWorking;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--FWorking == 0) FLeft.notify_all();
    }
  }

  std::mutex FBusy;  // held by the caller of a job
  std::mutex FLock;
  std::condition_variable FPosted, FLeft;
  TJob* FJob = nullptr;
  uint64_t FGeneration = 0;
  int FWorking = 0;
  bool FStarted = false;
  std::vector<std::thread> FThreads;
};

}  // namespace

void ParallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& piece) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  TJob job;
  job.Piece = &piece;
  job.Count = count;
  job.Grain = grain;
  job.Pieces = count / grain + (count % grain != 0 ? 1 : 0);
  if (job.Pieces < 2 || !TPool::Instance().Run(job)) job.Work();
  if (job.Error) std::rethrow_exception(job.Error);
}

}  // namespace zk::internal
