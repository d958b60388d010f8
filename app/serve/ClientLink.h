#pragma once

// The connection a worker thread answers, for a handler that waits long before it answers (a
// download waits for its run) to learn that its client has hung up meanwhile, and for a TLS
// connection's request to be read in bounded time: THeadGuard sees only the handshake's first
// record of such a connection, its worker reads the rest, and a client that sends its head a
// byte at a time would otherwise hold that worker for as long as it likes. THeadGuard names
// the connection for as long as its worker answers it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace httplib {
struct Request;
}

namespace zk {

// While it lives, the calling thread answers the connection `sock` (a socket_t). With
// `readBy`: when its request has not been read by then (RequestRead), the connection is shut
// down (ShutDownLateRequests), which ends its worker's reading.
class TAnsweredConnection {
 public:
  explicit TAnsweredConnection(std::uintptr_t sock,
                               std::optional<std::chrono::steady_clock::time_point> readBy = {});
  ~TAnsweredConnection();
  TAnsweredConnection(const TAnsweredConnection&) = delete;
  TAnsweredConnection& operator=(const TAnsweredConnection&) = delete;
};

// The head of `req`, the calling thread's request, has been read: without a body the request
// is whole and its time limit ends; a body is read after the head, so with one the limit holds
// until the connection has been answered.
void RequestRead(const httplib::Request& req);
// Shuts down each connection whose request has not been read by its time. Called often.
void ShutDownLateRequests();

// Whether the client of the connection the calling thread answers has closed it or reset it.
// A connection carries one request, read whole before its handler runs, so the end of what it
// sends is its client's hang-up (on Linux also when bytes it sent are still unread, as a TLS
// client's closing alert). A client that closes only its sending half after its request counts
// as gone. False on a thread that answers no connection.
bool ClientHungUp();

}  // namespace zk
