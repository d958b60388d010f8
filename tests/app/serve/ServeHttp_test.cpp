// The plain HTTP interface of zkhost serve, without a browser: each format is what zkhost print
// writes, usage errors and failed runs answer as the command line does, no request reaches a
// file, oversized requests are refused, runs stop at their time limit, and a PostgreSQL
// password shows nowhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"
#include "tests/pg/ClusterPassword.h"
#include "tests/support/Network.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};

// zkhost serve on a free port of 127.0.0.1, stopped with a stop request (SIGTERM) by Stop or
// the destructor.
class TServe {
 public:
  // Each server has a folder of its own: a folder that holds a running program's open file
  // cannot be removed on Windows.
  explicit TServe(const std::vector<std::string>& args)
      : FErrFile(TempDir("serve-err-" + std::to_string(++Count())) + "/stderr") {
    std::vector<std::string> argv = {"serve", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = kFixedTime;
    env.push_back("LSAN_OPTIONS=suppressions=" + SourcePath("tests/app/lsan.supp"));
    FProcess = std::make_unique<TBackgroundProcess>(ZkhostPath(), argv, env, FErrFile);
    const std::string line = FProcess->ReadLine();
    FUrl = line;
    // The printed link carries the token that signs a client in.
    if (const auto mark = line.find("?token="); mark != std::string::npos) {
      FToken = line.substr(mark + 7);
    }
    const auto colon = line.rfind(':');
    if (line.rfind("http://127.0.0.1:", 0) == 0 && colon != std::string::npos) {
      FPort = std::atoi(line.c_str() + colon + 1);
    }
  }

  int Port() const { return FPort; }
  const std::string& Url() const { return FUrl; }
  std::string Err() const { return ReadFile(FErrFile); }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", FPort);
    client.set_read_timeout(300);
    client.set_bearer_token_auth(FToken.c_str());
    return client;
  }
  // The header line that signs a raw request in.
  std::string Auth() const { return "Authorization: Bearer " + FToken + "\r\n"; }
  // The exit status after the stop request.
  int Stop() { return FProcess->Stop(); }

 private:
  static int& Count() {
    static int count = 0;
    return count;
  }

  std::string FErrFile;
  std::unique_ptr<TBackgroundProcess> FProcess;
  int FPort = 0;
  std::string FUrl;
  std::string FToken;
};

// Sends `request` as it stands (no client rewrites its path) and returns the whole answer.
std::string RawRequest(int port, const std::string& request) {
  return ExchangeOverTcp(port, request);
}

std::string Encoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

std::string Query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    out += out.empty() ? "" : "&";
    out += Encoded(name) + "=" + Encoded(value);
  }
  return out;
}

std::vector<std::string> PrintArgs(const std::string& db,
                                   const std::vector<std::pair<std::string, std::string>>& params,
                                   const std::string& format) {
  std::vector<std::string> args = {"print", "--db", db, "--quiet", "--format", format};
  for (const auto& [name, value] : params) {
    args.push_back("-p");
    args.push_back(name + "=" + value);
  }
  return args;
}

// The message of a command line that failed, as zkhost writes it: its last line less
// "zkhost: ".
std::string CliMessage(const TRun& run) {
  std::string err = run.Err;
  while (!err.empty() && err.back() == '\n')
    err.pop_back();
  err = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
  return err.rfind("zkhost: ", 0) == 0 ? err.substr(8) : err;
}

// The formats of /report.EXT: PDF only in a build with its renderer.
struct TFormat {
  const char* extension;
  const char* name;
  const char* type;
};
std::vector<TFormat> Formats() {
  std::vector<TFormat> formats = {{"txt", "text", "text/plain"},
                                  {"trace", "trace", "application/x-ndjson"},
                                  {"html", "html", "text/html"}};
  if (ZK_WITH_PDF) formats.push_back({"pdf", "pdf", "application/pdf"});
  return formats;
}

class ServeHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = TempDir("serve-http");
    Db() = dir + "/fixture.sqlite";
    MakeDatabase(Db(), {"reports/schema.sql", "tests/app/fixture.sql"});
    Server() = std::make_unique<TServe>(std::vector<std::string>{"--db", Db(), "--max-runs", "3"});
    ASSERT_GT(Server()->Port(), 0) << Server()->Err();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(Server()->Stop(), 0) << Server()->Err();
    Server().reset();
  }
  static std::string& Db() {
    static std::string db;
    return db;
  }
  static std::unique_ptr<TServe>& Server() {
    static std::unique_ptr<TServe> server;
    return server;
  }
};

TEST_F(ServeHttpTest, EachFormatIsWhatPrintWrites) {
  using TParams = std::vector<std::pair<std::string, std::string>>;
  const TParams period = {{"pDataInicial", "01/01/2025"}, {"pDataFinal", "30/06/2025"}};
  struct Case {
    const char* name;
    TParams params;
  } cases[] = {
      {"analytical", period},
      {"synthetic of payables, zero balances",
       {{"pTipo", "Ent"},
        {"pModelo", "2"},
        {"pDataInicial", "01/01/2025"},
        {"pDataFinal", "30/06/2025"},
        {"pListarSaldoZero", "1"}}},
      {"super-synthetic by name, the order of the command line",
       {{"pDataFinal", "30/06/2025"},
        {"oStep_1", "2"},
        {"pModelo", "3"},
        {"pDataInicial", "01/01/2025"}}},
      {"bill numbers rewritten by the form",
       {{"pNumeroDuplicataSai", "1001;1003"},
        {"pDataInicial", "01/01/2025"},
        {"pDataFinal", "30/06/2025"}}},
      {"nothing matches",
       {{"pCodigoEmpresa", "99"}, {"pDataInicial", "01/01/2025"}, {"pDataFinal", "30/06/2025"}}},
  };
  httplib::Client client = Server()->Client();
  for (const Case& c : cases) {
    for (const TFormat& f : Formats()) {
      SCOPED_TRACE(std::string(c.name) + " as " + f.name);
      const TRun cli = RunZkhost(PrintArgs(Db(), c.params, f.name), kFixedTime);
      ASSERT_EQ(cli.Status, 0) << cli.Err;
      auto answer = client.Get("/report." + std::string(f.extension) + "?" + Query(c.params));
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200) << answer->body;
      EXPECT_THAT(answer->get_header_value("Content-Type"), StartsWith(f.type));
      EXPECT_TRUE(answer->body == cli.Out) << "the answer differs from zkhost print's output";
    }
  }
}

#if !ZK_WITH_PDF
// Built without the PDF renderer: the page offers no PDF, and a PDF asked for names the build
// option that left it out, as print does.
TEST_F(ServeHttpTest, NoPdfWithoutTheRenderer) {
  httplib::Client client = Server()->Client();
  auto answer = client.Get("/report.pdf?pDataInicial=01/01/2025&pDataFinal=30/06/2025");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body,
            "pdf: this zkhost was built without its PDF renderer (build option ZK_WITH_PDF=OFF)\n");
  auto definition = client.Get("/api/definition");
  ASSERT_TRUE(definition);
  EXPECT_THAT(definition->body, HasSubstr("\"extension\":\"txt\""));
  EXPECT_THAT(definition->body, Not(HasSubstr("\"extension\":\"pdf\"")));
}
#endif

TEST_F(ServeHttpTest, UsageErrorsAnswer400WithTheCommandLinesMessage) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> cli;  // the same mistake on the command line, "" when it has none
  } cases[] = {
      {"no period", "pModelo=2", {"-p", "pModelo=2"}},
      {"a date that is none",
       "pDataInicial=32/13/2025&pDataFinal=30/06/2025",
       {"-p", "pDataInicial=32/13/2025", "-p", "pDataFinal=30/06/2025"}},
      {"a model that is none",
       "pModelo=4&pDataInicial=01/01/2025&pDataFinal=30/06/2025",
       {"-p", "pModelo=4", "-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"}},
      {"a parameter the form lacks",
       "R1=x&pDataInicial=01/01/2025&pDataFinal=30/06/2025",
       {"-p", "R1=x", "-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"}},
      {"codes that are none",
       "pCodigoEmpresa=1%3Bdois&pDataInicial=01/01/2025&pDataFinal=30/06/2025",
       {"-p", "pCodigoEmpresa=1;dois", "-p", "pDataInicial=01/01/2025", "-p",
        "pDataFinal=30/06/2025"}},
      {"a period backwards",
       "pDataInicial=01/07/2025&pDataFinal=30/06/2025",
       {"-p", "pDataInicial=01/07/2025", "-p", "pDataFinal=30/06/2025"}},
      {"a date with a terminal's control sequence",
       "pDataInicial=01/01/2025%1B%5B2J&pDataFinal=30/06/2025",
       {"-p", "pDataInicial=01/01/2025\x1b[2J", "-p", "pDataFinal=30/06/2025"}},
      {"a piece without a value", "pModelo", {}},
      {"a malformed escape", "pModelo=%G1", {}},
  };
  httplib::Client client = Server()->Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.Get("/report.txt?" + c.query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_THAT(answer->get_header_value("Content-Type"), StartsWith("text/plain"));
    ASSERT_FALSE(answer->body.empty());
    EXPECT_EQ(answer->body.find('\n'), answer->body.size() - 1) << "one line: " << answer->body;
    EXPECT_EQ(answer->body.find('\x1b'), std::string::npos) << answer->body;
    if (c.cli.empty()) continue;
    std::vector<std::string> args = {"print", "--db", Db()};
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    const TRun cli = RunZkhost(args, kFixedTime);
    EXPECT_EQ(cli.Status, 2);
    EXPECT_EQ(answer->body, CliMessage(cli) + "\n");
  }
}

TEST_F(ServeHttpTest, AFailedRunAnswers500WithItsMessage) {
  const std::string empty = TempDir("serve-http-empty") + "/empty.sqlite";
  MakeDatabase(empty, {});
  TServe server({"--db", empty});
  ASSERT_GT(server.Port(), 0) << server.Err();
  const std::string query = "pDataInicial=01/01/2025&pDataFinal=30/06/2025";
  const TRun cli = RunZkhost(
      {"print", "--db", empty, "-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"},
      kFixedTime);
  ASSERT_EQ(cli.Status, 1);
  for (const TFormat& format : Formats()) {
    SCOPED_TRACE(format.extension);
    auto answer = server.Client().Get("/report." + std::string(format.extension) + "?" + query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, CliMessage(cli) + "\n");
    EXPECT_THAT(answer->body, HasSubstr("is not a database of this report"));
  }
  EXPECT_EQ(server.Stop(), 0) << server.Err();
}

TEST_F(ServeHttpTest, NoPathReachesTheFilesystem) {
  const char* targets[] = {
      "/../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/..%2f..%2f..%2fetc%2fpasswd",
      "/app.js/../../etc/passwd",
      "/report.txt/../../../etc/passwd",
      "//etc/passwd",
      "/etc/passwd",
      "/index.html",
      "/api/runs/../../../../etc/passwd",
      "/%2fetc%2fpasswd",
      "/report.passwd?x=1",
      "/CMakeLists.txt",
      "/app.css%00.js",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const std::string answer = RawRequest(
        Server()->Port(),
        "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Server()->Auth() +
            "Connection: close\r\n\r\n");
    ASSERT_FALSE(answer.empty());
    const std::string status = answer.substr(0, answer.find("\r\n"));
    EXPECT_THAT(status, StartsWith("HTTP/1.1 4"));
    EXPECT_TRUE(status.size() > 13 && std::isdigit(static_cast<unsigned char>(status[10])) &&
                std::isdigit(static_cast<unsigned char>(status[11])) && status[12] == ' ')
        << status;
    EXPECT_THAT(answer, Not(HasSubstr("root:")));
    EXPECT_THAT(answer, Not(HasSubstr("cmake_minimum_required")));
  }
  // What the application does serve, it serves from itself.
  auto page = Server()->Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<script src=\"/app.js\""));
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"));
}

TEST_F(ServeHttpTest, OversizedRequestsAreRefused) {
  const std::string period = "pDataInicial=01/01/2025&pDataFinal=30/06/2025";
  httplib::Client client = Server()->Client();
  struct Case {
    const char* name;
    std::string target;
    int status;
    const char* message;
  } cases[] = {
      {"a value too long", "/report.txt?pCodigoEmpresa=" + std::string(3000, '1') + "&" + period,
       400, "longer than 2048 bytes"},
      {"too many parameters",
       "/report.txt?" +
           [&] {
             std::string q = period;
             for (int i = 0; i < 70; ++i)
               q += "&pModelo=1";
             return q;
           }(),
       400, "too many parameters"},
      {"an address too long", "/report.txt?pCodigoEmpresa=" + std::string(9000, '1'), 414, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.Get(c.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_THAT(answer->body, HasSubstr(c.message));
  }
  const std::string header = RawRequest(
      Server()->Port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Server()->Auth() + "X-Big: " + std::string(10000, 'x') +
                            "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(header.substr(0, 12), StartsWith("HTTP/1.1 4"));
  auto body = client.Post("/api/form", std::string(200 * 1024, ' '), "application/json");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 413);
  auto json = client.Post("/api/runs", "{\"params\":[[\"pModelo\",\"2\"]]}", "text/plain");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 415) << "a post of another type than JSON";
  // The server still serves after all of them.
  auto after = client.Get("/report.txt?" + period);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST(ServeHttpLongRunTest, ARunStopsAtItsTimeLimit) {
  const std::string db = TempDir("serve-http-long") + "/long.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "300000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  TServe server({"--db", db, "--run-timeout", "1"});
  ASSERT_GT(server.Port(), 0) << server.Err();
  httplib::Client client = server.Client();
  // A long run: the PDF of every installment of two years, or its text without the renderer.
  const auto started = std::chrono::steady_clock::now();
  auto answer =
      client.Get(std::string("/report.") + (ZK_WITH_PDF ? "pdf" : "txt") +
                 "?pListarSaldoZero=1&pDataInicial=01/01/2024&pDataFinal=31/12/2025");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body,
            "the run took longer than its time limit of 1 s (--run-timeout) and was stopped\n");
  // The answer says the run was stopped; the time says it ran its limit first, and a bound
  // that only a run left going (this one takes minutes to its end) trips.
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 30.0);
  EXPECT_EQ(server.Stop(), 0) << server.Err();
}

// A run that the server's own stop ends is no failure of the request: the answer says to try
// again (503), by the run's cause, while a run stopped for its time limit answers 500 (above).
TEST(ServeHttpLongRunTest, ARunEndedByTheServersStopAnswers503) {
  const std::string db = TempDir("serve-http-stop") + "/long.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "300000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  TServe server({"--db", db});
  ASSERT_GT(server.Port(), 0) << server.Err();
  int status = 0;
  std::string body;
  std::thread request([&] {
    httplib::Client client = server.Client();
    auto answer = client.Get(std::string("/report.") + (ZK_WITH_PDF ? "pdf" : "txt") +
                             "?pListarSaldoZero=1&pDataInicial=01/01/2024&pDataFinal=31/12/2025");
    if (answer) {
      status = answer->status;
      body = answer->body;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server.Stop(), 0) << server.Err();
  request.join();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, "o servidor está parando\n");  // the server's own message, in pt_BR
}

// With --max-runs 2, three long runs asked at once: two run side by side while the third
// waits with nobody ahead of it, never three at once, and the third runs once a place is free
// (here: the first one's, cancelled).
TEST(ServeHttpLongRunTest, AtMostMaxRunsRunAtOnce) {
  const std::string db = TempDir("serve-http-max-runs") + "/long.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "300000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  TServe server({"--db", db, "--max-runs", "2"});
  ASSERT_GT(server.Port(), 0) << server.Err();
  httplib::Client client = server.Client();
  const std::string body =
      "{\"params\":[[\"pListarSaldoZero\",\"1\"],[\"pDataInicial\",\"01/01/2024\"],"
      "[\"pDataFinal\",\"31/12/2025\"]]}";
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto started = client.Post("/api/runs", body, "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202) << started->body;
    ids.push_back(started->body.substr(started->body.find("\"id\":\"") + 6, 16));
  }
  const auto state = [&](const std::string& id) {
    auto status = client.Get("/api/runs/" + id);
    return status ? status->body : std::string("(no answer)");
  };
  const auto is = [](const std::string& status, const char* name) {
    return status.find(std::string("\"state\":\"") + name + "\"") != std::string::npos;
  };
  // Until the first two have both been seen running with the third queued, and then until
  // all three ended: never three running at once.
  bool sideBySide = false, cancelled = false;
  const auto polled = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - polled < std::chrono::seconds(300)) {
    const std::string a = state(ids[0]), b = state(ids[1]), c = state(ids[2]);
    const int running = is(a, "running") + is(b, "running") + is(c, "running");
    ASSERT_LE(running, 2) << a << "\n" << b << "\n" << c;
    if (!sideBySide && running == 2 && is(c, "queued")) {
      sideBySide = true;
      EXPECT_THAT(c, HasSubstr("\"ahead\":0"));
      auto cancel = client.Post("/api/runs/" + ids[0] + "/cancel", "", "application/json");
      ASSERT_TRUE(cancel);
      cancelled = true;
      // The cancel takes a few ms to end the run, after which the third takes its place: the
      // first is seen ended before the three are counted again, or a poll of the first just
      // before its end and of the third just after its start would count three.
      for (int i = 0; i < 2000 && is(state(ids[0]), "running"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ended = [&](const std::string& s) { return !is(s, "running") && !is(s, "queued"); };
    if (cancelled && ended(a) && ended(b) && ended(c)) {
      EXPECT_TRUE(is(a, "cancelled")) << a;
      EXPECT_TRUE(is(b, "done")) << b;
      EXPECT_TRUE(is(c, "done")) << c;
      break;
    }
    if (!sideBySide && !is(c, "queued")) {
      FAIL() << "the third run did not wait for a place: " << c;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(sideBySide) << "two never ran side by side";
  EXPECT_EQ(server.Stop(), 0) << server.Err();
}

// An address other machines can reach is served with a warning on standard error that the
// interface has no authentication; one of the loopback's is served without a word.
TEST(ServeHttpStartTest, ListeningBeyondTheLoopbackNeedsUsers) {
  const std::string db = TempDir("serve-listen") + "/fixture.sqlite";
  MakeDatabase(db, {"reports/schema.sql", "tests/app/fixture.sql"});
  struct Case {
    const char* listen;
    bool refused;
  };
  const Case cases[] = {{"127.0.0.1:0", false}, {"localhost:0", false}, {"0.0.0.0:0", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    const std::string errFile = TempDir("serve-listen-" + std::to_string(++n)) + "/stderr";
    TBackgroundProcess serve(ZkhostPath(), {"serve", "--db", db, "--listen", c.listen}, kFixedTime,
                             errFile);
    const std::string url = serve.ReadLine();
    if (c.refused) {
      // Other machines could reach it: without users it does not start.
      EXPECT_EQ(url, "");
      EXPECT_EQ(serve.Wait(), 2);
      EXPECT_THAT(ReadFile(errFile), HasSubstr("can be reached from other machines: give --users FILE"));
    } else {
      EXPECT_THAT(url, StartsWith("http://"));
      EXPECT_EQ(serve.Stop(), 0);
      EXPECT_EQ(ReadFile(errFile), "");
    }
  }
}

#ifndef _WIN32
// Ctrl-C in the terminal that started it (SIGINT) ends the server as a stop request does:
// cleanly, status 0.
TEST(ServeHttpStartTest, SigintStopsTheServerCleanly) {
  const std::string dir = TempDir("serve-sigint");
  const std::string db = dir + "/fixture.sqlite";
  MakeDatabase(db, {"reports/schema.sql", "tests/app/fixture.sql"});
  TBackgroundProcess serve(ZkhostPath(), {"serve", "--db", db, "--listen", "127.0.0.1:0"},
                           kFixedTime, dir + "/stderr");
  const std::string url = serve.ReadLine();
  ASSERT_THAT(url, StartsWith("http://127.0.0.1:"));
  httplib::Client client("127.0.0.1", std::atoi(url.c_str() + url.rfind(':') + 1));
  client.set_bearer_token_auth(url.substr(url.find("?token=") + 7).c_str());
  auto answer = client.Get("/report.txt?pDataInicial=01/01/2025&pDataFinal=30/06/2025");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(kill(static_cast<pid_t>(serve.Id()), SIGINT), 0);
  EXPECT_EQ(serve.Wait(), 0) << ReadFile(dir + "/stderr");
}
#endif

#ifndef _WIN32
// A database that is no regular file is refused before anything reads it, by print and serve
// at their start and by a run whose file was replaced after the start: opening a named pipe
// waits for a writer, and a device reads without end, past any limit or stop.
TEST(ServeHttpStartTest, ADatabaseThatIsNoRegularFileIsRefused) {
  const std::string dir = TempDir("serve-db-kind");
  const std::string fifo = dir + "/pipe.sqlite";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string db;
    const char* says;
  } cases[] = {{fifo, "is not a regular file"},
               {"/dev/zero", "is not a regular file"},
               {dir, "is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    for (const char* command : {"print", "serve"}) {
      SCOPED_TRACE(command);
      const auto started = std::chrono::steady_clock::now();
      std::vector<std::string> args = {command, "--db", c.db};
      if (std::string(command) == "serve") {
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
      } else {
        args.insert(args.end(), {"-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"});
      }
      const TRun run = RunZkhost(args);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
      EXPECT_EQ(run.Status, 2);
      EXPECT_THAT(run.Err, HasSubstr("--db " + c.db + ": " + c.says));
      EXPECT_EQ(run.Out, "");
    }
  }
  // Replaced by a named pipe once the server runs: the run is refused, and the server stops.
  const std::string db = dir + "/fixture.sqlite";
  MakeDatabase(db, {"reports/schema.sql", "tests/app/fixture.sql"});
  TServe server({"--db", db});
  ASSERT_GT(server.Port(), 0) << server.Err();
  ASSERT_EQ(std::rename(db.c_str(), (db + ".moved").c_str()), 0);
  ASSERT_EQ(mkfifo(db.c_str(), 0600), 0);
  httplib::Client client = server.Client();
  auto answer = client.Get("/report.txt?pDataInicial=01/01/2025&pDataFinal=30/06/2025");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->status, 200);
  EXPECT_THAT(answer->body, HasSubstr("is not a regular file"));
  EXPECT_EQ(server.Stop(), 0) << server.Err();
}
#endif

// A stop request ends the server within its bound (10 s) whatever is going on: here runs in
// progress, clients that send their request a byte at a time, and a run that waits, without a
// limit (--timeout 0), for a lock that another program holds on the database, which no cancel
// reaches. The server says it stopped with work in progress and ends with status 1; without
// the held lock the same stop is clean (status 0) and takes a fraction of the bound.
TEST(ServeHttpLongRunTest, AStopEndsTheServerWithinItsBound) {
  const std::string db = TempDir("serve-http-bound") + "/long.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "300000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "a run waits for a lock" : "runs in progress");
    TServe server({"--db", db, "--timeout", "0", "--max-runs", "2"});
    ASSERT_GT(server.Port(), 0) << server.Err();
    std::unique_ptr<TzkConnection> holder;
    if (locked) {
      TzkOpenOptions writer;
      writer.ReadOnly = false;
      holder = OpenConnection(db, writer);
      holder->Prepare("BEGIN EXCLUSIVE")->ExecuteCommand({});
    }
    httplib::Client client = server.Client();
    const std::string body =
        "{\"params\":[[\"pListarSaldoZero\",\"1\"],[\"pDataInicial\",\"01/01/2024\"],"
        "[\"pDataFinal\",\"31/12/2025\"]]}";
    for (int i = 0; i < 2; ++i) {
      auto started = client.Post("/api/runs", body, "application/json");
      ASSERT_TRUE(started);
      ASSERT_EQ(started->status, 202) << started->body;
    }
    // Clients that began a request and send nothing more.
    std::vector<std::unique_ptr<TTcpClient>> slow;
    for (int i = 0; i < 20; ++i) {
      slow.push_back(std::make_unique<TTcpClient>(server.Port()));
      slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = std::chrono::steady_clock::now();
    const int status = server.Stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_LT(seconds, 15.0);
    if (locked) {
      EXPECT_EQ(status, 1);
      EXPECT_THAT(server.Err(), HasSubstr("stopped with work still in progress: it had not "
                                          "ended 10 s after the stop request"));
    } else {
      EXPECT_EQ(status, 0) << server.Err();
      EXPECT_LT(seconds, 5.0);
    }
    std::printf("stop with %s: %.2f s, status %d\n", locked ? "a held lock" : "runs in progress",
                seconds, status);
  }
}

TEST(ServeHttpStartTest, ThePostgresPasswordShowsNowhere) {
  // A server that cannot be reached: the start fails, and its message keeps the secret.
  const TRun refused =
      RunZkhost({"serve", "--db", "postgresql://zk:Segr3d0Forte@127.0.0.1:1/zk?connect_timeout=2",
                 "--listen", "127.0.0.1:0"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_THAT(refused.Err, HasSubstr("127.0.0.1"));
  EXPECT_THAT(refused.Err + refused.Out, Not(HasSubstr("Segr3d0Forte")));

  const char* uri = std::getenv("ZK_PG_URI");
  if (uri == nullptr)
    GTEST_SKIP() << "no PostgreSQL server (ZK_PG_URI; tests/pg/with-postgres.sh starts one)";
  // The test cluster trusts its socket, so a password in the text is given and ignored; over
  // TCP (ZK_PG_TCP=1, the Windows build's run) the password is needed: the superuser's, from the
  // cluster's password file.
  std::string secret;
  const std::string withPassword = WithClusterPassword(uri, "Segr3d0Forte", secret);
  // The text in spellings libpq reads alike: as given, and with the scheme in capitals after a
  // blank and the password's key percent-encoded (which a reading of the raw text missed).
  const std::string encodedKey =
      withPassword.substr(0, withPassword.rfind("password=")) + "%70assword=" + secret;
  const std::string spellings[] = {
      withPassword, "  POSTGRESQL" + encodedKey.substr(std::string("postgresql").size())};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling.substr(0, 14));
    const std::string audit = TempDir("serve-pg-audit") + "/audit.jsonl";
    TServe server({"--db", spelling, "--audit", audit});
    ASSERT_GT(server.Port(), 0) << server.Err();
    httplib::Client client = server.Client();
    std::string seen;
    for (const char* path : {"/", "/app.js", "/api/definition"}) {
      auto answer = client.Get(path);
      ASSERT_TRUE(answer);
      seen += answer->body;
    }
    auto form = client.Post("/api/form", "{\"params\":[[\"pModelo\",\"2\"]]}", "application/json");
    ASSERT_TRUE(form);
    seen += form->body;
    auto run = client.Post(
        "/api/runs",
        "{\"params\":[[\"pDataInicial\",\"01/01/2025\"],[\"pDataFinal\",\"30/06/2025\"]]}",
        "application/json");
    ASSERT_TRUE(run);
    seen += run->body;
    const std::string id = run->body.substr(run->body.find("\"id\":\"") + 6, 16);
    // The run's status is polled to its end (it fails: the cluster's database holds no report's
    // tables, and its message names the database); a run that never ends within a bound that
    // only a hang trips fails the test.
    std::string last;
    const auto polled = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - polled < std::chrono::seconds(120)) {
      auto status = client.Get("/api/runs/" + id);
      ASSERT_TRUE(status);
      seen += status->body;
      last = status->body;
      if (last.find("\"state\":\"running\"") == std::string::npos &&
          last.find("\"state\":\"queued\"") == std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(last, HasSubstr("\"state\":\"failed\"")) << "the run never ended";
    EXPECT_THAT(last, HasSubstr("is not a database of this report"));
    auto text = client.Get("/report.txt?pDataInicial=01/01/2025&pDataFinal=30/06/2025");
    ASSERT_TRUE(text);
    seen += text->body;
    EXPECT_THAT(seen, HasSubstr("zkhost print --db"));
    EXPECT_THAT(seen, HasSubstr("********"));
    EXPECT_THAT(seen, Not(HasSubstr(secret)));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_THAT(server.Err(), Not(HasSubstr(secret)));
    EXPECT_THAT(ReadFile(audit), HasSubstr("\"action\":\"run\""));
    EXPECT_THAT(ReadFile(audit), Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace zk::test
