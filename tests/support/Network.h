#pragma once

// Bytes sent to a server as they stand, for tests of what a client library would not send.
// One implementation per operating system (posix/, win32/).

#include <string>

namespace zk::test {

// Connects to `port` of 127.0.0.1, sends `request`, and gives everything the server answered
// until it closed the connection; empty when nothing listens there.
std::string ExchangeOverTcp(int port, const std::string& request);

}  // namespace zk::test
