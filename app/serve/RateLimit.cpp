/*
 * Keeps, per key, the times of recent failures, oldest first, and derives the waiting time from
 * the oldest. Both public calls age the whole map under the lock before using it.
 */
#include "app/serve/RateLimit.h"

namespace zk {

void TRateLimit::Age(TClock::time_point now) {
  for (auto it = FFails.begin(); it != FFails.end();) {
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= FWindow)
      times.pop_front();
    it = times.empty() ? FFails.erase(it) : std::next(it);
  }
}

int TRateLimit::RetryAfter(const std::string& key, TClock::time_point now) {
  std::lock_guard<std::mutex> hold(FLock);
  Age(now);
  auto found = FFails.find(key);
  if (found == FFails.end() || static_cast<int>(found->second.size()) < FFailures) return 0;
  // With a 60 s window and the oldest failure 49.5 s ago, 10.5 s remain and are rounded up to 11.
  const auto wait = FWindow - (now - found->second.front());
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return seconds < 1 ? 1 : static_cast<int>(seconds);
}

void TRateLimit::Fail(const std::string& key, TClock::time_point now) {
  std::lock_guard<std::mutex> hold(FLock);
  Age(now);
  FFails[key].push_back(now);
}

}  // namespace zk
