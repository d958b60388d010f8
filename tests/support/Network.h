#pragma once

// Bytes sent to a server as they stand, for tests of what a client library would not send.
// One implementation per operating system (posix/, win32/).

#include <memory>
#include <string>

namespace zk::test {

// A server on 127.0.0.1 that takes every connection and never answers: what a client that
// waits for an answer meets when a server hangs. Listens from construction to destruction.
class TSilentServer {
 public:
  TSilentServer();  // on a free port; a failure to listen throws std::runtime_error
  ~TSilentServer();
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  int Port() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Connects to `port` of 127.0.0.1, sends `request`, and gives everything the server answered
// until it closed the connection; empty when nothing listens there.
std::string ExchangeOverTcp(int port, const std::string& request);

}  // namespace zk::test
