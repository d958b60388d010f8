#pragma once

// The sessions of signed-in people, in memory only: a restart of the server signs everyone
// out. A session id is 256 bits from the system's random source (64 hex digits), given to the
// browser once as a cookie; the table keeps only its digest, so neither a look-up's time nor
// the memory of the process holds the id. A session ends after `idle` without a request, and
// at sign-out. Thread-safe.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zk {

class TSessions {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TSessions(std::chrono::seconds idle) : FIdle(idle) {}

  // A new session of `user`; gives its id.
  std::string Start(const std::string& user, TClock::time_point now = TClock::now());
  // The user of the session `id` when it is alive, which counts as a use (its idle time starts
  // again); nothing for an unknown or ended id.
  std::optional<std::string> Use(const std::string& id, TClock::time_point now = TClock::now());
  // Ends the session `id` (nothing when there is none).
  void End(const std::string& id);
  size_t Count() const;

 private:
  struct TSession {
    std::string User;
    TClock::time_point LastUse;
  };
  void DropIdle(TClock::time_point now);

  std::chrono::seconds FIdle;
  mutable std::mutex FLock;
  std::map<std::string, TSession> FByDigest;
};

}  // namespace zk
