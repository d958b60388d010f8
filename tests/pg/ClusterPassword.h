#pragma once

// A password that the test cluster of with-postgres.sh takes, for tests of a password given in
// the connection text (it must be hidden wherever the text shows).

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace zk::test {

// The superuser's password of a cluster served over TCP (ZK_PG_TCP=1: the Windows build's
// run), from the first line of PGPASSFILE (host:port:database:user:password); nothing for a
// cluster on its Unix socket, which trusts its users and ignores a password given.
inline std::optional<std::string> ClusterPassword() {
  const char* file = std::getenv("PGPASSFILE");
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = line.find(':', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  return line.substr(at);
}

// `uri` with a password parameter the cluster takes: ClusterPassword(), else `fallback`.
// `secret` is set to the password put in.
inline std::string WithClusterPassword(const std::string& uri, const std::string& fallback,
                                       std::string& secret) {
  secret = ClusterPassword().value_or(fallback);
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "password=" + secret;
}

}  // namespace zk::test
