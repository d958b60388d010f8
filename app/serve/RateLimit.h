#pragma once

// How often a key (a client address, a user name) may fail: at most `failures` failures in
// any `window`; beyond that, every attempt of that key is refused until the oldest failure
// of the window has aged out. Successes are not counted. Thread-safe; the keys kept are those
// with a failure in the last window.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zk {

class TRateLimit {
 public:
  using TClock = std::chrono::steady_clock;

  TRateLimit(int failures, std::chrono::seconds window) : FFailures(failures), FWindow(window) {}

  // 0 when `key` may try now; otherwise the whole seconds to wait (at least 1).
  int RetryAfter(const std::string& key, TClock::time_point now = TClock::now());
  // Counts a failure of `key`.
  void Fail(const std::string& key, TClock::time_point now = TClock::now());

 private:
  void Age(TClock::time_point now);

  int FFailures;
  std::chrono::seconds FWindow;
  std::mutex FLock;
  std::map<std::string, std::deque<TClock::time_point>> FFails;
};

}  // namespace zk
