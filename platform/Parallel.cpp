#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ParallelFor.h"

namespace zk {

// ---- The policy ---------------------------------------------------------------------------

namespace {

constexpr int kMaxHelpers = 1024;
constexpr int kDefault = -1;

int DefaultHelpers() {
  if (const char* text = std::getenv("ZK_THREADS")) {
    if (std::optional<int> count = ParseHelperThreads(text)) return *count;
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? static_cast<int>(std::min<unsigned>(processors - 1, kMaxHelpers)) : 0;
}

std::atomic<int> gPolicy{kDefault};
std::atomic<int> gAtWork{0};  // helper threads at work now

// Takes one helper of the policy's, when one is free.
bool TakeHelper() {
  const int limit = HelperThreads();
  int atWork = gAtWork.load(std::memory_order_relaxed);
  while (atWork < limit) {
    if (gAtWork.compare_exchange_weak(atWork, atWork + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void GiveBackHelper() {
  gAtWork.fetch_sub(1, std::memory_order_relaxed);
}

std::thread StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

int HelperThreads() {
  int policy = gPolicy.load(std::memory_order_relaxed);
  if (policy == kDefault) {
    static const int defaultHelpers = DefaultHelpers();
    policy = defaultHelpers;
  }
  return policy;
}

void SetHelperThreads(int count) {
  gPolicy.store(count < 0 ? kDefault : std::min(count, kMaxHelpers), std::memory_order_relaxed);
}

THelperThreadsScope::THelperThreadsScope(int count) : FBefore(gPolicy.load()) {
  SetHelperThreads(count);
}

THelperThreadsScope::~THelperThreadsScope() {
  gPolicy.store(FBefore);
}

std::optional<int> ParseHelperThreads(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 4) return std::nullopt;
  int count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  if (count > kMaxHelpers) return std::nullopt;
  return count;
}

// ---- One helper thread --------------------------------------------------------------------

THelperThread::THelperThread(std::function<void(bool onHelper)> work)
    : THelperThread(std::move(work), StartThread) {}

THelperThread::THelperThread(std::function<void(bool onHelper)> work, const TStarter& starter) {
  if (TakeHelper()) {
    try {
      FThread = starter([work] {
        work(true);
        GiveBackHelper();
      });
      FOnHelper = true;
      return;
    } catch (const std::system_error&) {
      GiveBackHelper();  // no thread: the work runs here
    }
  }
  work(false);
}

THelperThread::~THelperThread() {
  Join();
}

void THelperThread::Join() {
  if (FThread.joinable()) FThread.join();
}

}  // namespace zk

// ---- Jobs split in pieces -----------------------------------------------------------------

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

  // Runs the job on the caller and the helpers the policy has free (at most kHelpers, and
  // no more than the job has pieces beyond the caller's); false, with nothing run, when the
  // pool is busy with another job or no helper is free.
  bool Run(TJob& job) {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    const int wanted = static_cast<int>(std::min<size_t>(kHelpers, job.Pieces - 1));
    int taken = 0;
    while (taken < wanted && TakeHelper()) ++taken;
    if (taken == 0) return false;
    const int serving = StartThreads(taken);
    for (; taken > serving; --taken) GiveBackHelper();
    if (serving == 0) return false;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FJob = &job;
      FSeats = serving;
      ++FGeneration;
    }
    FPosted.notify_all();
    job.Work();
    {
      std::unique_lock<std::mutex> lock(FLock);
      FJob = nullptr;  // no helper joins the job from now on
      FLeft.wait(lock, [this] { return FWorking == 0; });
    }
    for (; taken > 0; --taken) GiveBackHelper();
    return true;
  }

 private:
  // A pass of the dataset is split into at most 16 pieces: with the caller, 15 helpers run
  // them all at once. The policy bounds them first (a machine of two processors gets one).
  // The printout's index at 10M bills took 2.05 s with 3 helpers, 1.15 s with 7 and 0.78 s
  // with 15 (one run each, on 15 processors).
  static constexpr int kHelpers = 15;

  TPool() = default;

  // Starts threads up to `wanted` (they live until the process ends); how many there are.
  int StartThreads(int wanted) {
    try {
      while (static_cast<int>(FThreads.size()) < wanted)
        FThreads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the ones started serve.
    }
    return std::min(wanted, static_cast<int>(FThreads.size()));
  }

  // A pooled thread: takes a seat in each job posted while seats are left.
  void Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FPosted.wait(lock, [&] { return FJob != nullptr && FGeneration != seen && FSeats > 0; });
      seen = FGeneration;
      --FSeats;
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
  int FSeats = 0;  // helpers the posted job may still take
  int FWorking = 0;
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
