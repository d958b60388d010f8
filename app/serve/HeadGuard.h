#pragma once

// What stands between the network and the HTTP library (cpp-httplib 0.11.4, which reads a
// request's head on a worker thread, with a time limit per read and none in total, and no
// limit on the number of header lines): the server that listens hands each accepted
// connection to the guard, which waits for all of them on one thread until the request's head
// has arrived whole — and its body, when it gives a Content-Length of at most kMaxBody —
// within kHeadTime of the connection's start and kMaxHead bytes. Only then does a worker
// thread of the server that answers take the connection, and it reads what is already there.
// A connection too slow is answered 408 and closed, a head too large 431, on the guard's
// thread; at most kMaxWaiting connections wait, and beyond that the one that has waited
// longest is closed. So slow clients hold no worker, and what they make the server hold is
// bounded (kMaxWaiting sockets and the kernel's buffers).
//
// Each connection carries one request (the answering server keeps none alive), so that every
// request's head passes the guard. Under TLS the guard can see no head: it waits for the
// client's first handshake record only, and the worker that then reads the head shuts the
// connection when the request has not been read within kHeadTime of its taking it
// (ClientLink.h): a slow TLS client holds a worker for at most that long.

#include <chrono>
#include <memory>

namespace httplib {
class Server;
}

namespace zk {

class THeadGuard {
 public:
  static constexpr size_t kMaxHead = 32 * 1024;
  static constexpr size_t kMaxWaiting = 1024;
  static constexpr std::chrono::seconds kHeadTime{10};

  // `answering` answers the requests (its routes and settings); `tls`: it is a TLS server.
  // The guard makes `answering` keep no connection alive. Borrowed; outlives the guard.
  THeadGuard(httplib::Server& answering, bool tls, size_t maxBody, int workers);
  ~THeadGuard();
  THeadGuard(const THeadGuard&) = delete;
  THeadGuard& operator=(const THeadGuard&) = delete;

  // The server that listens: bind it, then Serve. Its connections go to the guard.
  httplib::Server& Listening();
  // Accepts connections until Stop. REQUIRES Listening() bound.
  void Serve();
  // Stops listening, closes the waiting connections, lets the answers under way end.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace zk
