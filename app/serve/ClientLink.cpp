#include "app/serve/ClientLink.h"

#include <httplib.h>

#include <map>
#include <mutex>

#ifndef _WIN32
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zk {

namespace {

thread_local bool tAnswering = false;
thread_local socket_t tSocket = INVALID_SOCKET;
thread_local const TAnsweredConnection* tConnection = nullptr;

// The connections whose request is still to be read by a time, each with a descriptor of its
// own for the socket: the worker closes the socket's own descriptor when it is done, after
// which that number may name another connection, while this one stays valid until the entry
// goes (under the lock).
struct TLate {
  int Descriptor;
  std::chrono::steady_clock::time_point By;
};
std::mutex gLateLock;
std::map<const TAnsweredConnection*, TLate> gLate;

void Release(const TAnsweredConnection* connection) {
  std::lock_guard<std::mutex> hold(gLateLock);
  const auto found = gLate.find(connection);
  if (found == gLate.end()) return;
#ifndef _WIN32
  close(found->second.Descriptor);
#endif
  gLate.erase(found);
}

}  // namespace

TAnsweredConnection::TAnsweredConnection(
    std::uintptr_t sock, std::optional<std::chrono::steady_clock::time_point> readBy) {
  tSocket = static_cast<socket_t>(sock);
  tAnswering = true;
  tConnection = this;
#ifndef _WIN32  // the Windows build serves no TLS
  if (readBy) {
    const int descriptor = dup(tSocket);
    if (descriptor >= 0) {
      std::lock_guard<std::mutex> hold(gLateLock);
      gLate[this] = {descriptor, *readBy};
    }
  }
#else
  (void)readBy;
#endif
}

TAnsweredConnection::~TAnsweredConnection() {
  Release(this);
  tAnswering = false;
  tSocket = INVALID_SOCKET;
  tConnection = nullptr;
}

void RequestRead(const httplib::Request& req) {
  if (!tAnswering) return;
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty() || length == "0") Release(tConnection);
}

void ShutDownLateRequests() {
#ifndef _WIN32
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(gLateLock);
  for (auto it = gLate.begin(); it != gLate.end();) {
    if (it->second.By > now) {
      ++it;
      continue;
    }
    shutdown(it->second.Descriptor, SHUT_RDWR);
    close(it->second.Descriptor);
    it = gLate.erase(it);
  }
#endif
}

bool ClientHungUp() {
  if (!tAnswering) return false;
  char byte = 0;
#ifdef _WIN32
  WSAPOLLFD look{tSocket, POLLRDNORM, 0};
  if (WSAPoll(&look, 1, 0) <= 0) return false;
  if ((look.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable: a byte that waits (the client is there) or the end of the stream.
  const int got = recv(tSocket, &byte, 1, MSG_PEEK);
  return got == 0 || (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
#else
  pollfd look{tSocket, POLLIN | POLLRDHUP, 0};
  if (poll(&look, 1, 0) <= 0) return false;
  if ((look.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  const ssize_t got = recv(tSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}

}  // namespace zk
