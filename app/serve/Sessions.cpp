/*
 * Keeps the signed-in sessions in a map keyed by the digest of each id, with one mutex around
 * every access. Ids are generated and hashed before the lock is taken.
 */
#include "app/serve/Sessions.h"

#include "app/serve/Secrets.h"

namespace zk {

std::string TSessions::Start(const std::string& user, TClock::time_point now) {
  const std::string id = RandomHex(32);
  std::lock_guard<std::mutex> hold(FLock);
  DropIdle(now);
  FByDigest[SecretDigest(id)] = {user, now};
  return id;
}

std::optional<std::string> TSessions::Use(const std::string& id, TClock::time_point now) {
  if (id.size() != 64) return std::nullopt;
  const std::string digest = SecretDigest(id);
  std::lock_guard<std::mutex> hold(FLock);
  auto found = FByDigest.find(digest);
  if (found == FByDigest.end()) return std::nullopt;
  // An idle time equal to FIdle already ends the session, as in DropIdle; the check is needed here
  // because only Start sweeps the table.
  if (now - found->second.LastUse >= FIdle) {
    FByDigest.erase(found);
    return std::nullopt;
  }
  found->second.LastUse = now;
  return found->second.User;
}

void TSessions::End(const std::string& id) {
  const std::string digest = SecretDigest(id);
  std::lock_guard<std::mutex> hold(FLock);
  FByDigest.erase(digest);
}

size_t TSessions::Count() const {
  std::lock_guard<std::mutex> hold(FLock);
  return FByDigest.size();
}

// The caller must hold FLock.
void TSessions::DropIdle(TClock::time_point now) {
  for (auto it = FByDigest.begin(); it != FByDigest.end();) {
    it = now - it->second.LastUse >= FIdle ? FByDigest.erase(it) : std::next(it);
  }
}

}  // namespace zk
