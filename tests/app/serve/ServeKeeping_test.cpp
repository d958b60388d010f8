// How long zkhost serve waits for a run and keeps its result, over HTTP: a run whose page stops
// asking for it, and a download whose client hangs up, are cancelled and written to the audit
// as such, and their place serves the next run; a run still asked for is not; an ended preview
// is kept for its owner whatever other people run, until its keeping time has passed.
//
// A run is held up at will by a lock another connection holds on the database (the server
// waits for it without a limit, --timeout 0): its end comes when the test lets go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/serve/Secrets.h"
#include "app/serve/UsersFile.h"
#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"
#include "tests/app/serve/ServeProcess.h"
#include "tests/support/Network.h"

namespace zk::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using TClock = std::chrono::steady_clock;

const std::string kRun =
    R"({"params":[["pDataInicial","01/01/2025"],["pDataFinal","30/06/2025"]]})";

// zkhost serve on a free port of 127.0.0.1 with `args`, an audit, and the token of its link.
class TServer : public TServeProcess {
 public:
  TServer(const std::string& name, const std::vector<std::string>& args)
      : TServeProcess(TempDir("serve-keeping-" + name), args) {}
  ~TServer() { EXPECT_EQ(Stop(), 0) << Err(); }

  // The first audit line of `action` whose `key` is `value` and that tells of an end (or of a
  // start when `ended` is false), or null.
  json AuditOf(const std::string& action, const std::string& key, const json& value,
               bool ended = true) const {
    for (const json& line : Audit()) {
      if (line["action"] == action && line.value(key, json()) == value &&
          (line["outcome"] != "started") == ended) {
        return line;
      }
    }
    return nullptr;
  }
  // A client signed in by the link's token (no users file), in place of the plain one.
  httplib::Client Client() const {
    httplib::Client client = TServeProcess::Client();
    if (!Token().empty()) client.set_bearer_token_auth(Token().c_str());
    return client;
  }
  std::string Auth() const { return "Authorization: Bearer " + Token() + "\r\n"; }
};

std::string FixtureDb() {
  static const std::string db = [] {
    const std::string file = TempDir("serve-keeping-db") + "/fixture.sqlite";
    MakeDatabase(file, {"reports/schema.sql", "tests/app/fixture.sql"});
    return file;
  }();
  return db;
}

// A writer's lock on `db` until destroyed: every run of the server waits for it.
std::unique_ptr<TzkConnection> HoldLock(const std::string& db) {
  TzkOpenOptions writer;
  writer.ReadOnly = false;
  std::unique_ptr<TzkConnection> holder = OpenConnection(db, writer);
  holder->Prepare("BEGIN EXCLUSIVE")->ExecuteCommand({});
  return holder;
}

std::string Started(httplib::Client& client, const httplib::Headers& who = {}) {
  auto answer = client.Post("/api/runs", who, kRun, "application/json");
  EXPECT_TRUE(answer);
  if (!answer) return {};
  EXPECT_EQ(answer->status, 202) << answer->body;
  return answer->status == 202 ? json::parse(answer->body)["id"].get<std::string>() : "";
}

json StatusOf(httplib::Client& client, const std::string& id, const httplib::Headers& who = {}) {
  auto answer = client.Get("/api/runs/" + id, who);
  if (!answer) return {{"state", "(no answer)"}};
  if (answer->status != 200) return {{"state", std::to_string(answer->status)}};
  return json::parse(answer->body);
}

// Polls `id` every 50 ms until it has ended (at most `bound`); its last status. `each` sees
// every status on the way.
json PollToEnd(httplib::Client& client, const std::string& id, const httplib::Headers& who = {},
               std::chrono::seconds bound = std::chrono::seconds(60),
               const std::function<void(const json&)>& each = {}) {
  json status;
  const auto until = TClock::now() + bound;
  while (TClock::now() < until) {
    status = StatusOf(client, id, who);
    if (each) each(status);
    if (status["state"] != "queued" && status["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

// With one run at a time and the database locked: run A, left alone, is abandoned after 1 s,
// while run B behind it, polled, waits as long as it takes; once the lock goes, B runs in the
// place A held and ends done, and A's end (cancelled, abandoned) is in the audit, written by
// the server although nobody asked for it.
TEST(ServeKeepingTest, ARunNobodyFollowsIsCancelledAndOneFollowedIsNot) {
  TServer server("abandon", {"--db", FixtureDb(), "--timeout", "0", "--max-runs", "1",
                             "--abandon-after", "1s"});
  ASSERT_GT(server.Port(), 0) << server.Err();
  httplib::Client client = server.Client();
  auto lock = HoldLock(FixtureDb());
  const std::string a = Started(client);
  const std::string b = Started(client);
  ASSERT_FALSE(a.empty() || b.empty());
  // Four times A's allowance, B followed all along.
  const auto followed = TClock::now() + std::chrono::seconds(4);
  while (TClock::now() < followed) {
    const json status = StatusOf(client, b);
    ASSERT_EQ(status["state"], "queued") << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  lock.reset();
  const json ended = PollToEnd(client, b);
  EXPECT_EQ(ended["state"], "done") << ended;

  const std::string why = "execução abandonada: ninguém a acompanhou por 1 s";
  const json line = server.AuditOf("run", "id", a);
  ASSERT_FALSE(line.is_null()) << ReadFile(server.AuditFile());
  EXPECT_EQ(line["outcome"], "cancelled");
  EXPECT_EQ(line["message"], why);
  EXPECT_EQ(line["user"], "token");
  EXPECT_EQ(line["client"], "127.0.0.1");
  const json a_status = StatusOf(client, a);
  EXPECT_EQ(a_status["state"], "cancelled") << a_status;
  EXPECT_EQ(a_status["error"], why);
  // The owner's late look writes no second end.
  int ends = 0;
  for (const json& l : server.Audit())
    ends += l["action"] == "run" && l.value("id", "") == a && l["outcome"] != "started";
  EXPECT_EQ(ends, 1);
}

// A download whose client hangs up while its run waits is cancelled: the run ends cancelled,
// not done, once the lock goes, the audit says why, and the next run has its place.
TEST(ServeKeepingTest, ADownloadWhoseClientHangsUpIsCancelled) {
  TServer server("hangup", {"--db", FixtureDb(), "--timeout", "0", "--max-runs", "1"});
  ASSERT_GT(server.Port(), 0) << server.Err();
  httplib::Client client = server.Client();
  auto lock = HoldLock(FixtureDb());
  const std::string query = "/report.txt?pDataInicial=01/01/2025&pDataFinal=30/06/2025";
  {
    TTcpClient download(server.Port());
    ASSERT_TRUE(download.Connected());
    ASSERT_TRUE(download.Send("GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + server.Auth() +
                              "\r\n"));
    // Its run is queued (the audit says so) ...
    const auto until = TClock::now() + std::chrono::seconds(30);
    while (server.AuditOf("run", "format", "text", false).is_null() && TClock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(server.AuditOf("run", "format", "text", false).is_null());
    // ... and waits behind the lock when its client goes.
  }
  const std::string next = Started(client);
  // The hang-up is seen within 100 ms; the lock is let go well after.
  const auto waited = TClock::now() + std::chrono::seconds(2);
  while (TClock::now() < waited) {
    ASSERT_EQ(StatusOf(client, next)["state"], "queued");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  lock.reset();
  EXPECT_EQ(PollToEnd(client, next)["state"], "done");
  const json line = server.AuditOf("download", "format", "text");
  ASSERT_FALSE(line.is_null()) << ReadFile(server.AuditFile());
  EXPECT_EQ(line["outcome"], "cancelled");
  EXPECT_EQ(line["message"], "execução cancelada: o cliente desligou antes de receber o documento");
  EXPECT_FALSE(line.contains("bytes"));
  // A client that stays gets its document.
  auto whole = client.Get(query);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
}

// A client that hangs up while its document is on its way: the audit, which said the run was
// done, says then that the download was cut short.
TEST(ServeKeepingTest, ADownloadCutShortIsInTheAudit) {
  const std::string db = TempDir("serve-keeping-long-db") + "/long.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "300000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  TServer server("cut", {"--db", db});
  ASSERT_GT(server.Port(), 0) << server.Err();
  {
    // Tens of MB, of which the client reads nothing: more than the connection's buffers hold.
    TTcpClient download(server.Port());
    ASSERT_TRUE(download.Send(
        "GET /report.txt?pListarSaldoZero=1&pDataInicial=01/01/2024&pDataFinal=31/12/2025 "
        "HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        server.Auth() + "\r\n"));
    const auto until = TClock::now() + std::chrono::seconds(120);
    while (server.AuditOf("download", "outcome", "done").is_null() && TClock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const json done = server.AuditOf("download", "outcome", "done");
    ASSERT_FALSE(done.is_null()) << ReadFile(server.AuditFile());
    ASSERT_GT(done["bytes"].get<uint64_t>(), uint64_t{16} << 20);
  }
  const auto until = TClock::now() + std::chrono::seconds(30);
  while (server.AuditOf("download", "outcome", "cancelled").is_null() && TClock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const json cut = server.AuditOf("download", "outcome", "cancelled");
  ASSERT_FALSE(cut.is_null()) << ReadFile(server.AuditFile());
  EXPECT_EQ(cut["format"], "text");
  EXPECT_EQ(cut["message"], "o cliente desligou antes de receber o documento inteiro");
}

// Ended previews kept within --preview-memory 1 (MiB), which one preview of this database
// fills: another person's runs are refused (503, Retry-After) rather than evict Ana's, which
// she reads all along; a person's own newer run replaces their older one; once nobody has
// looked at Ana's for --keep-finished (3 s) it is gone (404) and the others run again.
TEST(ServeKeepingTest, AKeptPreviewOutlivesOtherPeoplesRunsUntilItsTime) {
  const std::string dir = TempDir("serve-keeping-users");
  const std::string db = dir + "/demo.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "6000", "--quiet", "--force"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  TUsersFile users;
  users.Add({"ana", true, {}, HashPassword("ana-password")});
  users.Add({"rui", true, {}, HashPassword("rui-password")});
  users.Save(dir + "/users.json");
  TServer server("keep", {"--db", db, "--users", dir + "/users.json", "--preview-memory", "1",
                          "--keep-finished", "3s", "--max-runs", "2"});
  ASSERT_GT(server.Port(), 0) << server.Err();
  httplib::Client client = server.Client();
  const auto signIn = [&](const std::string& user) {
    auto answer = client.Post("/signin", {{"Sec-Fetch-Site", "same-origin"}},
                              "user=" + user + "&password=" + user + "-password",
                              "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer && answer->status == 303);
    const std::string set = answer ? answer->get_header_value("Set-Cookie") : "";
    return httplib::Headers{{"Cookie", set.substr(0, set.find(';'))}};
  };
  const httplib::Headers ana = signIn("ana"), rui = signIn("rui");
  const auto page = [&](const std::string& id, const httplib::Headers& who) {
    auto answer = client.Get("/api/runs/" + id + "/pages/1", who);
    return answer ? answer->status : -1;
  };

  const std::string kept = Started(client, ana);
  ASSERT_EQ(PollToEnd(client, kept, ana)["state"], "done");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto refused = client.Post("/api/runs", rui, kRun, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    const int retry = std::atoi(refused->get_header_value("Retry-After").c_str());
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 4);
    EXPECT_THAT(json::parse(refused->body).value("error", ""),
                HasSubstr("as prévias guardadas para seus donos ocupam a memória"));
    EXPECT_EQ(page(kept, ana), 200);
  }
  // Ana's newer run takes the place of her older one.
  const std::string newer = Started(client, ana);
  ASSERT_EQ(PollToEnd(client, newer, ana)["state"], "done");
  EXPECT_EQ(page(kept, ana), 404);
  EXPECT_EQ(page(newer, ana), 200);

  // Left alone, Ana's goes after its time, and Rui's run is taken then.
  const auto left = TClock::now();
  std::string ruis;
  while (ruis.empty() && TClock::now() - left < std::chrono::seconds(60)) {
    auto answer = client.Post("/api/runs", rui, kRun, "application/json");
    ASSERT_TRUE(answer);
    if (answer->status == 202) {
      ruis = json::parse(answer->body)["id"];
    } else {
      ASSERT_EQ(answer->status, 503) << answer->body;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_FALSE(ruis.empty());
  EXPECT_GE(TClock::now() - left, std::chrono::milliseconds(2900));
  EXPECT_EQ(PollToEnd(client, ruis, rui)["state"], "done");
  auto gone = client.Get("/api/runs/" + newer, ana);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(json::parse(gone->body)["error"],
            "Esta execução não está mais guardada; execute o relatório de novo.");
}

}  // namespace
}  // namespace zk::test
