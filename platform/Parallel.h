#pragma once

// Helper threads: the one policy that says how many a process may use, and the one way every
// part of the system starts one. A helper does work that could run on the calling thread
// (read ahead, step a result, lay out pages, sort a part of an index); the policy only says
// where it runs, never what it computes, so a run prints the same with any number of helpers.
//
// The policy is a number N of helper threads that may be at work at once beside the threads
// that asked for them: 0 means none at all (every piece of work runs on the thread that asks
// for it). Its default is the processor count less one, or the environment variable
// ZK_THREADS when it holds a number (a program may set it from its command line instead).

#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/Export.h"

namespace zk {

// The number of helper threads in force (0 or more).
ZK_API int HelperThreads();
// Sets the policy for what starts from now on; a negative count restores the default. Work
// already on a helper goes on there.
ZK_API void SetHelperThreads(int count);
// A policy text as ZK_THREADS and --threads take it: a decimal number from 0 to 1024 with
// optional blanks around it. Nothing for any other text.
ZK_API std::optional<int> ParseHelperThreads(std::string_view text);

// Sets the policy for as long as it lives, then puts back the one before (tests, a command).
class ZK_API THelperThreadsScope {
 public:
  explicit THelperThreadsScope(int count);
  ~THelperThreadsScope();
  THelperThreadsScope(const THelperThreadsScope&) = delete;
  THelperThreadsScope& operator=(const THelperThreadsScope&) = delete;

 private:
  int FBefore;
};

// One piece of work started on a helper thread, or run inline.
//
// The constructor runs work(true) on a new helper thread when the policy has a helper free
// and the thread starts; otherwise, a failed start included, it runs work(false) on the
// calling thread before it returns. A work that can only be done on another thread (wait for
// its caller, for instance) does its inline share when given false: typically nothing, the
// caller doing the work itself when it finds none done. The destructor waits for the work to
// end, so whatever the work reads must outlive this object, or be joined before.
class ZK_API THelperThread {
 public:
  // How a thread is started: a test passes one that fails, to prove the inline fallback.
  using TStarter = std::function<std::thread(std::function<void()>)>;

  explicit THelperThread(std::function<void(bool onHelper)> work);
  THelperThread(std::function<void(bool onHelper)> work, const TStarter& starter);
  ~THelperThread();
  THelperThread(const THelperThread&) = delete;
  THelperThread& operator=(const THelperThread&) = delete;

  // Whether the work went to a helper thread (false: it ran inline, in the constructor).
  bool OnHelper() const { return FOnHelper; }
  // Waits for the work to end (returns at once for work that ran inline or was joined).
  void Join();

 private:
  bool FOnHelper = false;
  std::thread FThread;
};

}  // namespace zk
