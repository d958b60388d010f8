// zkhost serve against slow and oversized clients, on loopback and bounded in time: many
// connections that send their head a byte at a time hold no worker (a normal request is still
// answered within a second) and are closed when their head has taken too long; a head too
// large, a chunked body that never ends and a compressed body are refused before they are
// read, and the server's memory stays where it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/app/ZkhostRun.h"
#include "tests/support/Network.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using TClock = std::chrono::steady_clock;

// How far the server's memory may grow in a test. Under AddressSanitizer freed memory stays
// in its quarantine (up to 256 MiB), so growth there says little.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMemoryGrowth = 320u * 1024 * 1024;
#else
constexpr size_t kMemoryGrowth = 32u * 1024 * 1024;
#endif

class ServeSlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = TempDir("serve-slow");
    const std::string db = dir + "/demo.sqlite";
    const TRun made = RunZkhost({"demo-db", db, "--bills", "200", "--quiet", "--force"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    FServer = std::make_unique<TBackgroundProcess>(
        ZkhostPath(), std::vector<std::string>{"serve", "--db", db, "--listen", "127.0.0.1:0"},
        std::vector<std::string>{"LSAN_OPTIONS=suppressions=" + SourcePath("tests/app/lsan.supp")},
        dir + "/stderr");
    const std::string url = FServer->ReadLine();
    FPort = std::atoi(url.c_str() + url.rfind(':') + 1);
    FToken = url.substr(url.find("?token=") + 7);
    ASSERT_GT(FPort, 0) << ReadFile(dir + "/stderr");
  }
  void TearDown() override { EXPECT_EQ(FServer->Stop(), 0); }

  // The seconds a normal request takes, and its status.
  std::pair<double, int> NormalRequest() const {
    httplib::Client client("127.0.0.1", FPort);
    client.set_bearer_token_auth(FToken.c_str());
    client.set_read_timeout(15);
    const auto start = TClock::now();
    auto answer = client.Get("/api/definition");
    return {std::chrono::duration<double>(TClock::now() - start).count(),
            answer ? answer->status : -1};
  }

  // The server's resident memory in bytes (0 where the system does not say).
  size_t ServerMemory() const {
#ifdef __linux__
    std::ifstream status("/proc/" + std::to_string(FServer->Id()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
#endif
    return 0;
  }

  std::string Head(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + FToken +
           "\r\n";
  }

  std::unique_ptr<TBackgroundProcess> FServer;
  int FPort = 0;
  std::string FToken;
};

TEST_F(ServeSlowClientsTest, SlowHeadsHoldNoWorkerAndEndInTime) {
  const size_t before = ServerMemory();
  std::vector<std::unique_ptr<TTcpClient>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<TTcpClient>(FPort));
    ASSERT_TRUE(slow.back()->Connected());
    ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  const auto started = TClock::now();
  // A header byte every 2 s from each, while normal requests come.
  for (int round = 0; round < 4; ++round) {
    for (auto& client : slow)
      client->Send("X");
    const auto [seconds, status] = NormalRequest();
    EXPECT_EQ(status, 200);
    EXPECT_LT(seconds, 1.0) << "round " << round;
    std::this_thread::sleep_for(std::chrono::seconds(2) - std::chrono::duration<double>(seconds));
  }
  if (before > 0) {
    const size_t after = ServerMemory();
    RecordProperty("memory_growth_kib", std::to_string((after - std::min(after, before)) / 1024));
    EXPECT_LT(after, before + kMemoryGrowth);
  }
  // Their heads have 10 s in all, whatever they send: then 408 and closed.
  int timedOut = 0;
  for (auto& client : slow) {
    client->Send("X");
    const std::string answer = client->Receive(14000);
    if (answer.rfind("HTTP/1.1 408", 0) == 0 && client->Closed()) ++timedOut;
  }
  EXPECT_EQ(timedOut, 300);
  const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
  EXPECT_LT(seconds, 13.0);
  EXPECT_EQ(NormalRequest().second, 200);
}

TEST_F(ServeSlowClientsTest, OversizedHeadsAndBodiesAreRefusedUnread) {
  const size_t before = ServerMemory();
  struct Case {
    const char* name;
    std::string request;
    std::string status;
    bool endless;  // the client would go on sending: it tries 40 MiB more
  };
  std::string manyLines = Head("GET", "/");
  for (int i = 0; manyLines.size() < 200 * 1024; ++i)
    manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'x') + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const Case cases[] = {
      {"200 KiB of header lines", manyLines, "HTTP/1.1 431", true},
      {"a chunked body without its last chunk",
       Head("POST", "/api/form") + json + "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
       "HTTP/1.1 411", true},
      {"a gzip body",
       Head("POST", "/api/form") + json + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" +
           std::string(20, '\x1f'),
       "HTTP/1.1 415", false},
      {"a body beyond 64 KiB",
       Head("POST", "/api/form") + json + "Content-Length: 52428800\r\n\r\n", "HTTP/1.1 413",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = TClock::now();
    TTcpClient client(FPort);
    client.Send(c.request);
    // The answer comes without waiting for the rest.
    const std::string answer = client.Receive(5000);
    EXPECT_THAT(answer, StartsWith(c.status));
    EXPECT_TRUE(client.Closed());
    EXPECT_LT(std::chrono::duration<double>(TClock::now() - start).count(), 5.0);
#ifndef _WIN32
    // (Not under Wine, whose sockets do not fail a send to a peer that closed: the test
    // client would wait; the Windows server closes as this one does, checked by hand.)
    if (c.endless) {
      // What the client goes on sending goes nowhere: the connection is closed.
      const std::string mib(1024 * 1024, 'x');
      int sent = 0;
      while (sent < 40 && client.Send(mib)) ++sent;
      EXPECT_LT(sent, 40);
    }
#endif
  }
  if (before > 0) {
    const size_t after = ServerMemory();
    RecordProperty("memory_growth_kib", std::to_string((after - std::min(after, before)) / 1024));
    EXPECT_LT(after, before + kMemoryGrowth);
  }
  EXPECT_EQ(NormalRequest().second, 200);
}

}  // namespace
}  // namespace zk::test
