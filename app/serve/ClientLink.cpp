#include "app/serve/ClientLink.h"

#include <httplib.h>

#ifndef _WIN32
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#endif

namespace zk {

namespace {

thread_local bool tAnswering = false;
thread_local socket_t tSocket = INVALID_SOCKET;

}  // namespace

TAnsweredConnection::TAnsweredConnection(std::uintptr_t sock) {
  tSocket = static_cast<socket_t>(sock);
  tAnswering = true;
}

TAnsweredConnection::~TAnsweredConnection() {
  tAnswering = false;
  tSocket = INVALID_SOCKET;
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
