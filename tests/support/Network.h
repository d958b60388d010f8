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

// A client connection to 127.0.0.1 that sends what it is given when it is given: for a client
// slower, or larger, than any library would be.
class TTcpClient {
 public:
  explicit TTcpClient(int port);  // Connected() false when nothing listens there
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  bool Connected() const;
  // Sends all of `bytes`; false once the connection is closed or reset.
  bool Send(const std::string& bytes);
  // What arrives within `milliseconds`, until the server closes the connection (Closed() then
  // true) or the time passes.
  std::string Receive(int milliseconds);
  bool Closed() const;

 private:
  long long FSocket;
  bool FClosed = false;
};

// Connects to `port` of 127.0.0.1, sends `request`, and gives everything the server answered
// until it closed the connection; empty when nothing listens there.
std::string ExchangeOverTcp(int port, const std::string& request);

}  // namespace zk::test
