/*
 * Gives the tests small TCP peers on the loopback address: a one-shot request and answer, a server
 * that accepts connections but never reads or answers, and a client that sends and receives in
 * steps. Each of them starts Winsock before its first socket call. The server accepts on a thread
 * of its own, which shares its state with the owner until the destructor stops and joins it. The
 * client reports a failed connection through Connected, while the server throws when it cannot
 * listen.
 */
#include "tests/support/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zk::test {

namespace {

// call_once makes threads that arrive together wait until the one startup is done.
void StartWinsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

// Reads until the other side closes the connection, so a server that keeps it open holds this
// call. An empty result means either no connection or no answer.
std::string ExchangeOverTcp(int port, const std::string& request) {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return {};
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  int n;
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  closesocket(s);
  return answer;
}

// ---- TSilentServer ----

struct TSilentServer::TState {
  SOCKET Listener = INVALID_SOCKET;
  int Port = 0;
  std::atomic<bool> Stop{false};
  std::vector<SOCKET> Accepted;  // held open, never read
  std::thread Acceptor;
};

TSilentServer::TSilentServer() : FState(std::make_unique<TState>()) {
  StartWinsock();
  TState& state = *FState;
  state.Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // sin_port stays 0, so bind picks a free port and getsockname reads it back for Port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (state.Listener == INVALID_SOCKET ||
      bind(state.Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.Listener, 16) != 0 ||
      getsockname(state.Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (state.Listener != INVALID_SOCKET) closesocket(state.Listener);
    throw std::runtime_error("TSilentServer: cannot listen on 127.0.0.1");
  }
  state.Port = ntohs(address.sin_port);
  // The reference stays valid because the state lives on the heap and the destructor joins the
  // thread before releasing it.
  state.Acceptor = std::thread([&state] {
    while (!state.Stop.load()) {
      WSAPOLLFD waiting{state.Listener, POLLRDNORM, 0};
      // Waits at most 50 ms at a time, so that Stop is noticed even when nobody connects.
      if (WSAPoll(&waiting, 1, 50) <= 0) continue;
      const SOCKET s = accept(state.Listener, nullptr, nullptr);
      if (s != INVALID_SOCKET) state.Accepted.push_back(s);
    }
  });
}

TSilentServer::~TSilentServer() {
  FState->Stop.store(true);
  // Until this join the thread may still add to Accepted, which has no lock; the sockets can be
  // closed only after it.
  FState->Acceptor.join();
  for (SOCKET s : FState->Accepted) closesocket(s);
  closesocket(FState->Listener);
}

int TSilentServer::Port() const {
  return FState->Port;
}

// ---- TTcpClient ----

TTcpClient::TTcpClient(int port) {
  StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  // -1 stands for no connection, and the other methods test for it.
  FSocket = s == INVALID_SOCKET ? -1 : static_cast<long long>(s);
}

TTcpClient::~TTcpClient() {
  if (FSocket >= 0) closesocket(static_cast<SOCKET>(FSocket));
}

bool TTcpClient::Connected() const {
  return FSocket >= 0;
}

// Loops because send may take only part of the bytes. True means that the system took them all,
// not that the peer has read them; with nothing to send, it tells whether there is a connection.
bool TTcpClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (FSocket >= 0 && sent < bytes.size()) {
    const int n = send(static_cast<SOCKET>(FSocket), bytes.data() + sent,
                       static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return FSocket >= 0;
}

// Gathers bytes until the time is up or the connection ends, and does not return early when data
// comes: with 500, bytes arriving after 20 ms are returned at about 500 ms, or sooner if the peer
// closes.
std::string TTcpClient::Receive(int milliseconds) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char buffer[4096];
  while (FSocket >= 0 && !FClosed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    WSAPOLLFD waiting{static_cast<SOCKET>(FSocket), POLLRDNORM, 0};
    if (WSAPoll(&waiting, 1, static_cast<INT>(left)) <= 0) continue;
    const int n = recv(static_cast<SOCKET>(FSocket), buffer, sizeof buffer, 0);
    if (n <= 0) {
      FClosed = true;
    } else {
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  return out;
}

// Becomes true only when Receive meets the end of the connection, so a close by the peer goes
// unseen until then.
bool TTcpClient::Closed() const {
  return FClosed;
}

}  // namespace zk::test
