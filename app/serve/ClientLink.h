#pragma once

// The connection a worker thread answers, for a handler that waits long before it answers (a
// download waits for its run) to learn that its client has hung up meanwhile. THeadGuard names
// the connection for as long as its worker answers it.

#include <cstdint>

namespace zk {

// While it lives, the calling thread answers the connection `sock` (a socket_t).
class TAnsweredConnection {
 public:
  explicit TAnsweredConnection(std::uintptr_t sock);
  ~TAnsweredConnection();
  TAnsweredConnection(const TAnsweredConnection&) = delete;
  TAnsweredConnection& operator=(const TAnsweredConnection&) = delete;
};

// Whether the client of the connection the calling thread answers has closed it or reset it.
// A connection carries one request, read whole before its handler runs, so the end of what it
// sends is its client's hang-up (on Linux also when bytes it sent are still unread, as a TLS
// client's closing alert). A client that closes only its sending half after its request counts
// as gone. False on a thread that answers no connection.
bool ClientHungUp();

}  // namespace zk
