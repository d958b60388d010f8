#include "app/serve/HeadGuard.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/serve/ClientLink.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zk {

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "HeadGuard reaches two private members of cpp-httplib's Server; check them again");

namespace {

// cpp-httplib processes an accepted connection in Server::process_and_close_socket, private,
// and only while its listening socket svr_sock_ is valid; the answering server never listens
// itself. An explicit instantiation may name private members: these two are reached so.
using TProcess = bool (httplib::Server::*)(socket_t);
using TSocketMember = std::atomic<socket_t> httplib::Server::*;
TProcess gProcess = nullptr;
TSocketMember gListenSocket = nullptr;
template <TProcess P, TSocketMember S>
struct TReach {
  TReach() {
    gProcess = P;
    gListenSocket = S;
  }
  static TReach Instance;
};
template <TProcess P, TSocketMember S>
TReach<P, S> TReach<P, S>::Instance;
template struct TReach<&httplib::Server::process_and_close_socket, &httplib::Server::svr_sock_>;

void CloseSocket(socket_t sock) {
#ifdef _WIN32
  shutdown(sock, SD_BOTH);
  closesocket(sock);
#else
  shutdown(sock, SHUT_RDWR);
  close(sock);
#endif
}

void Answer(socket_t sock, const char* status) {
  const std::string text = std::string("HTTP/1.1 ") + status +
                           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  send(sock, text.data(), static_cast<int>(text.size()), 0);
  CloseSocket(sock);
}

// How much of `bytes` (what has arrived) makes the whole request: 0 while incomplete;
// SIZE_MAX when the head is too large.
size_t WholeRequest(std::string_view bytes, size_t maxBody) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return bytes.size() > THeadGuard::kMaxHead ? SIZE_MAX : 0;
  if (end + 4 > THeadGuard::kMaxHead) return SIZE_MAX;
  std::string head(bytes.substr(0, end + 2));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t body = 0;
  const size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) {
    size_t i = at + 17;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    size_t digits = 0;
    while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])) && digits < 12) {
      body = body * 10 + static_cast<size_t>(head[i++] - '0');
      ++digits;
    }
    // A body beyond the limit is refused by the answering server without being read.
    if (body > maxBody) body = 0;
  }
  return bytes.size() >= end + 4 + body ? end + 4 + body : 0;
}

// A TLS handshake record (type 22) whole: its 5-byte header and the length it gives.
size_t WholeHandshakeRecord(std::string_view bytes) {
  if (bytes.size() < 5) return 0;
  if (static_cast<unsigned char>(bytes[0]) != 22) return 1;  // not TLS: the server refuses it
  const size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
  return bytes.size() >= 5 + length ? 5 + length : 0;
}

// The server that listens: each accepted connection goes to the guard.
class TListening : public httplib::Server {
 public:
  explicit TListening(std::function<void(socket_t)> take) : FTake(std::move(take)) {
    // The guard takes a connection at once: the accepting thread does it itself.
    new_task_queue = [] { return new TInline; };
  }

 private:
  struct TInline : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };
  bool process_and_close_socket(socket_t sock) override {
    FTake(sock);
    return true;
  }
  std::function<void(socket_t)> FTake;
};

}  // namespace

struct THeadGuard::TImpl {
  using TClock = std::chrono::steady_clock;
  struct TWaiting {
    socket_t Sock;
    TClock::time_point Deadline;
    TClock::time_point NextLook;  // no look before: what has arrived was seen already
  };

  TImpl(httplib::Server& answering, bool tls, size_t maxBody, int workers)
      : Answering(answering),
        Tls(tls),
        MaxBody(maxBody),
        Workers(static_cast<size_t>(workers)),
        Listening([this](socket_t sock) { Take(sock); }) {
    Answering.set_keep_alive_max_count(1);
    Thread = std::thread([this] { Watch(); });
  }

  void Take(socket_t sock) {
    // Room for the whole head and body in the kernel, where the guard looks at them.
    int buffer = 256 * 1024;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    std::lock_guard<std::mutex> hold(Lock);
    if (Stopping) {
      CloseSocket(sock);
      return;
    }
    if (Waiting.size() >= kMaxWaiting) {
      Answer(Waiting.front().Sock, "408 Request Timeout");
      Waiting.erase(Waiting.begin());
    }
    const auto now = TClock::now();
    Waiting.push_back({sock, now + kHeadTime, now});
  }

  void Watch() {
    std::vector<char> peek(kMaxHead + MaxBody + 1);
    std::vector<TWaiting> mine;
    while (true) {
      {
        std::lock_guard<std::mutex> hold(Lock);
        if (Stopping) break;
        mine.swap(Waiting);
        Waiting.clear();
      }
      const auto now = TClock::now();
      std::vector<pollfd> fds;
      std::vector<size_t> which;
      for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].NextLook <= now) {
          fds.push_back({mine[i].Sock, POLLIN, 0});
          which.push_back(i);
        }
      }
#ifdef _WIN32
      if (!fds.empty()) WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 10);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
      if (!fds.empty()) poll(fds.data(), fds.size(), 10);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
      if (Tls) ShutDownLateRequests();
      std::vector<TWaiting> still;
      std::vector<bool> done(mine.size(), false);
      const auto after = TClock::now();
      for (size_t k = 0; k < fds.size(); ++k) {
        TWaiting& w = mine[which[k]];
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int got = static_cast<int>(
            recv(w.Sock, peek.data(), static_cast<int>(peek.size()), MSG_PEEK));
        if (got <= 0) {
          CloseSocket(w.Sock);
          done[which[k]] = true;
          continue;
        }
        const std::string_view bytes(peek.data(), static_cast<size_t>(got));
        const size_t whole = Tls ? WholeHandshakeRecord(bytes) : WholeRequest(bytes, MaxBody);
        if (whole == SIZE_MAX) {
          Answer(w.Sock, "431 Request Header Fields Too Large");
          done[which[k]] = true;
        } else if (whole > 0) {
          const socket_t sock = w.Sock;
          Workers.enqueue([this, sock] {
            // Under TLS the worker reads the head itself: within kHeadTime, or it is let go.
            const TAnsweredConnection answering(
                static_cast<std::uintptr_t>(sock),
                Tls ? std::optional(TClock::now() + kHeadTime) : std::nullopt);
            (Answering.*gProcess)(sock);
          });
          done[which[k]] = true;
        } else {
          // More is needed: look again once more may have come, not at once (what is there
          // keeps the socket readable).
          w.NextLook = after + std::chrono::milliseconds(50);
        }
      }
      for (size_t i = 0; i < mine.size(); ++i) {
        if (done[i]) continue;
        if (mine[i].Deadline <= after) {
          Answer(mine[i].Sock, "408 Request Timeout");
        } else {
          still.push_back(mine[i]);
        }
      }
      std::lock_guard<std::mutex> hold(Lock);
      still.insert(still.end(), Waiting.begin(), Waiting.end());
      // Over the limit after new arrivals: the longest waiting go first.
      while (still.size() > kMaxWaiting) {
        Answer(still.front().Sock, "408 Request Timeout");
        still.erase(still.begin());
      }
      Waiting.swap(still);
      mine.clear();
    }
    for (const TWaiting& w : mine) CloseSocket(w.Sock);
    std::lock_guard<std::mutex> hold(Lock);
    for (const TWaiting& w : Waiting) CloseSocket(w.Sock);
    Waiting.clear();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(Lock);
      if (Stopping) return;
      Stopping = true;
    }
    Listening.stop();
    if (Thread.joinable()) Thread.join();
    // The answers under way end after their request; then the workers end.
    Answering.*gListenSocket = INVALID_SOCKET;
    Workers.shutdown();
  }

  httplib::Server& Answering;
  bool Tls;
  size_t MaxBody;
  httplib::ThreadPool Workers;
  TListening Listening;
  std::mutex Lock;
  bool Stopping = false;
  std::vector<TWaiting> Waiting;
  std::thread Thread;
};

THeadGuard::THeadGuard(httplib::Server& answering, bool tls, size_t maxBody, int workers)
    : FImpl(std::make_unique<TImpl>(answering, tls, maxBody, workers)) {}

THeadGuard::~THeadGuard() {
  FImpl->Stop();
}

httplib::Server& THeadGuard::Listening() {
  return FImpl->Listening;
}

void THeadGuard::Serve() {
  // The answering server processes connections only while it seems to listen.
  FImpl->Answering.*gListenSocket = (FImpl->Listening.*gListenSocket).load();
  FImpl->Listening.listen_after_bind();
}

void THeadGuard::Stop() {
  FImpl->Stop();
}

}  // namespace zk
