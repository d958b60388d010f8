/*
 * Blocking IPv4 sockets on the loopback address, used directly so that a test controls which bytes
 * leave and when. The one-shot exchange and the client report a failed connection through their
 * results, while the silent server throws if it cannot listen. That server runs a thread of its
 * own, which collects connections until the destructor stops it.
 */
#include "tests/support/Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zk::test {

std::string ExchangeOverTcp(int port, const std::string& request) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return {};
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // Reading still follows a failed send, because the server may have answered and closed before
    // taking the whole request.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  ssize_t n;
  // There is no time limit: the loop ends when the server closes or the connection fails, so the
  // request must lead the server to close.
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  close(s);
  return answer;
}

// ---- TSilentServer ----

struct TSilentServer::TState {
  int Listener = -1;
  int Port = 0;
  std::atomic<bool> Stop{false};
  std::vector<int> Accepted;  // held open, never read
  std::thread Acceptor;
};

TSilentServer::TSilentServer() : FState(std::make_unique<TState>()) {
  TState& state = *FState;
  state.Listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads back which it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state.Listener < 0 ||
      bind(state.Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.Listener, 16) != 0 ||
      getsockname(state.Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (state.Listener >= 0) close(state.Listener);
    throw std::runtime_error("TSilentServer: cannot listen on 127.0.0.1");
  }
  state.Port = ntohs(address.sin_port);
  // The reference stays valid because the state lives on the heap and is destroyed only after the
  // thread is joined.
  state.Acceptor = std::thread([&state] {
    while (!state.Stop.load()) {
      pollfd waiting{state.Listener, POLLIN, 0};
      // The 50 ms limit lets the loop look at Stop regularly; a plain accept could block forever
      // and hang the join.
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int s = accept(state.Listener, nullptr, nullptr);
      if (s >= 0) state.Accepted.push_back(s);
    }
  });
}

TSilentServer::~TSilentServer() {
  FState->Stop.store(true);
  // Join before closing: until then the thread may still poll the listener or add to Accepted.
  FState->Acceptor.join();
  for (int s : FState->Accepted) close(s);
  close(FState->Listener);
}

int TSilentServer::Port() const {
  return FState->Port;
}

// ---- TTcpClient ----

TTcpClient::TTcpClient(int port) : FSocket(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (FSocket >= 0 &&
      connect(static_cast<int>(FSocket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(static_cast<int>(FSocket));
    FSocket = -1;
  }
}

TTcpClient::~TTcpClient() {
  if (FSocket >= 0) close(static_cast<int>(FSocket));
}

bool TTcpClient::Connected() const {
  return FSocket >= 0;
}

bool TTcpClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (FSocket >= 0 && sent < bytes.size()) {
    const ssize_t n =
        send(static_cast<int>(FSocket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // The socket stays open after a failed send, so Receive can still collect what the server sent
    // before closing.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return FSocket >= 0;
}

std::string TTcpClient::Receive(int milliseconds) {
  std::string out;
  // The deadline is fixed once and the remaining time recomputed each round, so a server that
  // trickles bytes cannot extend the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char buffer[4096];
  while (FSocket >= 0 && !FClosed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd waiting{static_cast<int>(FSocket), POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = recv(static_cast<int>(FSocket), buffer, sizeof buffer, 0);
    // A reset counts as closed too. FClosed is not cleared again, so later calls return empty at
    // once.
    if (n <= 0) {
      FClosed = true;
    } else {
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  return out;
}

bool TTcpClient::Closed() const {
  return FClosed;
}

}  // namespace zk::test
