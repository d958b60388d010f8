// Who may use zkhost serve, over HTTP: every refusal (a foreign Host on each route, requests
// from another site's page, no session, a wrong token, an ended session, another person's run,
// a company outside the person's, the sign-in limit), each read back from the audit, and no
// secret in any answer or audit line; TLS with a certificate made here; the start refused
// where it would be unsafe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/serve/Secrets.h"
#include "app/serve/UsersFile.h"
#include "tests/app/ZkhostRun.h"
#include "tests/app/serve/ServeProcess.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Has no leading "?" or "&", so callers put it straight after the "?" and append further filters
// with "&".
const std::string kPeriod = "pDataInicial=01/01/2025&pDataFinal=30/06/2025";

// zkhost serve on a free port of 127.0.0.1 with `args`; its link, token and port.
class TServer : public TServeProcess {
 public:
  // The name becomes part of the server's directory, so each test passes a different one to keep
  // its files, the audit among them, apart.
  TServer(const std::string& name, const std::vector<std::string>& args)
      : TServeProcess(TempDir("serve-access-" + name), args) {}
};

std::string DemoDb() {
  // Built on the first call and shared by all later ones in this process, since filling a database
  // for each server would be slow. The lambda returns a value, so it can use EXPECT but not
  // ASSERT.
  static const std::string db = [] {
    const std::string file = TempDir("serve-access-db") + "/demo.sqlite";
    const TRun made = RunZkhost({"demo-db", file, "--bills", "400", "--quiet", "--force"});
    EXPECT_EQ(made.Status, 0) << made.Err;
    return file;
  }();
  return db;
}

// The session cookie of a Set-Cookie answer ("zk_session=..."), or "".
std::string SessionOf(const httplib::Result& answer) {
  // The answer must have arrived: callers check it first, since a failed request holds no response
  // to read.
  const std::string set = answer->get_header_value("Set-Cookie");
  // "zk_session=ab; HttpOnly" gives "zk_session=ab". With no ";" the whole value is returned, and
  // a missing header gives an empty string.
  return set.substr(0, set.find(';'));
}

// No answer carries a CORS header or the secrets given.
void ExpectNothingLeaks(const httplib::Result& answer, const std::vector<std::string>& secrets) {
  for (const auto& [name, value] : answer->headers) {
    EXPECT_THAT(name, Not(HasSubstr("Access-Control"))) << name;
  }
  for (const std::string& secret : secrets) {
    // An empty text is found in any body, so checking for one would fail each time.
    if (!secret.empty()) {
      EXPECT_THAT(answer->body, Not(HasSubstr(secret)));
    }
  }
}

TEST(ServeAccessTest, TheTokenLinkAloneLetsIn) {
  TServer server("token", {"--db", DemoDb()});
  // A server that did not start shows up here, with its error output in the message.
  ASSERT_EQ(server.Token().size(), 64u) << server.Url() << server.Err();
  httplib::Client client = server.Client();
  const httplib::Headers bearer = {{"Authorization", "Bearer " + server.Token()}};

  // The link's first visit: a session cookie, and the same address without the token.
  auto visit = client.Get("/?token=" + server.Token() + "&pModelo=2");
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->status, 303);
  // Only the token is taken out of the address; the report parameter stays.
  EXPECT_EQ(visit->get_header_value("Location"), "/?pModelo=2");
  const std::string setCookie = visit->get_header_value("Set-Cookie");
  EXPECT_THAT(setCookie, HasSubstr("; HttpOnly; SameSite=Strict; Path=/"));
  const std::string cookie = SessionOf(visit);
  // "zk_session=" is 11 characters, so the cookie has 75. The substr(11) calls below rely on that
  // to get the bare session id.
  ASSERT_EQ(cookie.size(), std::string("zk_session=").size() + 64) << setCookie;
  // Sec-Fetch-Site is what a browser adds by itself; this client does not, so the test sends it.
  const httplib::Headers session = {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}};

  // One request and the status it must get. The rows run in order against one server, and the
  // audit checks depend on that order.
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string report = "/report.txt?" + kPeriod;
  const std::string run = R"({"params":[["pDataInicial","01/01/2025"],["pDataFinal","30/06/2025"]]})";
  // Takes the headers by value, so `bearer` and `session` stay as they are for the other rows.
  // Headers is a multimap: insert adds a header and does not replace one of the same name.
  auto with = [](httplib::Headers h, std::initializer_list<std::pair<const std::string, std::string>> more) {
    for (const auto& m : more) h.insert(m);
    return h;
  };
  // The refused requests come first and the passing ones last. A refused row placed after the
  // first pass would land in the slice of the audit compared at the end.
  const Case cases[] = {
      // A foreign Host on each route, signed in or not (DNS rebinding).
      {"foreign host /", "GET", "/", with(session, {{"Host", "attacker.example"}}), 403},
      {"foreign host app.js", "GET", "/app.js", {{"Host", "attacker.example:80"}}, 403},
      {"foreign host definition", "GET", "/api/definition", with(bearer, {{"Host", "attacker.example"}}), 403},
      {"foreign host form", "POST", "/api/form", with(bearer, {{"Host", "127.0.0.1.attacker.example"}}), 403},
      {"foreign host runs", "POST", "/api/runs", with(bearer, {{"Host", "localhost.attacker.example"}}), 403},
      {"foreign host report", "GET", report, with(bearer, {{"Host", "attacker.example"}}), 403},
      {"foreign host token", "GET", "/?token=" + server.Token(), {{"Host", "attacker.example"}}, 403},
      // No session.
      {"no session /", "GET", "/", {}, 401},
      {"no session definition", "GET", "/api/definition", {}, 401},
      {"no session report", "GET", report, {}, 401},
      {"no session runs", "POST", "/api/runs", {}, 401},
      {"no session sign-in page", "GET", "/signin", {}, 404},
      // A wrong token or session.
      {"wrong token link", "GET", "/?token=" + std::string(64, 'a'), {}, 403},
      {"wrong bearer", "GET", report, {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"wrong cookie", "GET", report, {{"Cookie", "zk_session=" + std::string(64, 'a')}}, 401},
      // From another site's page, with the credentials a browser would add.
      {"cross-site POST by Origin", "POST", "/api/runs",
       with(bearer, {{"Origin", "http://attacker.example"}}), 403},
      {"cross-site POST by Sec-Fetch-Site", "POST", "/api/runs",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site POST (another port)", "POST", "/api/form",
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"cross-site report (an <img>)", "GET", report,
       {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cross-site report by Referer", "GET", report,
       with(bearer, {{"Referer", "http://attacker.example/page"}}), 403},
      {"cross-site sign-out", "POST", "/signout", {{"Cookie", cookie}, {"Origin", "null"}}, 403},
      // What passes.
      {"the page with the session", "GET", "/", session, 200},
      {"the script without a session", "GET", "/app.js", {}, 200},
      {"the report with the session", "GET", report, session, 200},
      {"the report with the bearer token (curl)", "GET", report, bearer, 200},
      {"a run with the session", "POST", "/api/runs", session, 202},
  };
  size_t passesFrom = 0;  // the audit's length when the first pass came
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set once, at the first row expected to pass. 0 can stand for "not yet" because the refusals
    // before it have already filled the audit.
    if (c.status < 400 && passesFrom == 0) passesFrom = server.Audit().size();
    // The same run body goes with each POST, so a refusal cannot be put down to a missing body.
    auto answer = std::string(c.method) == "GET"
                      ? client.Get(c.path, c.headers)
                      : client.Post(c.path, c.headers, run, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    ExpectNothingLeaks(answer, {server.Token(), cookie.substr(11)});
    // 404 is left out: it says that a token server has no sign-in page, which is not a refusal of
    // the person asking.
    if (c.status >= 400 && c.status != 404) {
      // Each refusal is in the audit, written before its answer.
      const json last = server.Audit().back();
      EXPECT_EQ(last["action"], "refused");
      EXPECT_EQ(last["outcome"], c.status);
      EXPECT_EQ(last["client"], "127.0.0.1");
      // The audit holds the path without its query: "/?token=..." is written as "/", which keeps
      // the token out of the line. A path with no "?" is compared whole.
      EXPECT_EQ(last["path"], c.path.substr(0, c.path.find('?')));
    }
  }
  const std::vector<json> audit = server.Audit();
  std::vector<std::string> actions;
  // Starting at the first pass also matters for the types: a refusal's outcome is a number, and
  // get<std::string>() would throw on it.
  for (size_t i = passesFrom; i < audit.size(); ++i) {
    if (audit[i]["action"] == "page view") continue;
    actions.push_back(audit[i]["action"].get<std::string>() + " " +
                      audit[i]["outcome"].get<std::string>());
  }
  // Each of the two report downloads leaves two lines, the run started and the download done, and
  // the POST to /api/runs leaves the fifth. Page views were skipped above.
  EXPECT_THAT(actions, ::testing::ElementsAre("run started", "download done", "run started",
                                              "download done", "run started"));
  // There are no named people with a token link, so the audit names the user "token".
  EXPECT_EQ(audit.back()["user"], "token");
  // No secret in any line.
  const std::string all = ReadFile(server.AuditFile());
  EXPECT_THAT(all, Not(HasSubstr(server.Token())));
  EXPECT_THAT(all, Not(HasSubstr(cookie.substr(11))));
}

// Writes one users file for the whole suite, as Argon2 hashing is slow by design, and each test
// starts its own server on it. Ana is bound to company 1 and rui may see all of them, which lets
// the tests set a limited person against an unlimited one.
class ServeUsersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Users() = TempDir("serve-access-usersfile") + "/users.json";
    TUsersFile users;
    TUser ana{"ana", false, {1}, HashPassword("ana-password")};
    users.Add(ana);
    users.Add({"rui", true, {}, HashPassword("rui-password")});
    users.Save(Users());
  }
  // Returns a reference so that SetUpTestSuite can set the path. The static inside the function
  // needs no definition outside the class.
  static std::string& Users() {
    static std::string file;
    return file;
  }
  // Signs `user` in; the session cookie.
  static std::string SignIn(httplib::Client& client, const std::string& user,
                            const std::string& password) {
    // The values go into the form body without URL encoding, so names and passwords used here must
    // not hold "&", "+" or "%".
    auto answer = client.Post("/signin", {{"Sec-Fetch-Site", "same-origin"}},
                              "user=" + user + "&password=" + password,
                              "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer);
    // ASSERT cannot be used in a function that returns a value, so a missing answer is reported
    // above and ends the call here, before it is read.
    if (!answer) return {};
    EXPECT_EQ(answer->status, 303) << answer->body;
    EXPECT_EQ(answer->get_header_value("Location"), "/");
    return SessionOf(answer);
  }
};

TEST_F(ServeUsersTest, EachPersonSeesTheirCompaniesAndTheirRuns) {
  TServer server("users", {"--db", DemoDb(), "--users", Users()});
  // With a users file the printed link carries no token; people come in through the sign-in page.
  EXPECT_EQ(server.Url().find("token"), std::string::npos) << server.Url();
  httplib::Client client = server.Client();
  auto first = client.Get("/");
  ASSERT_TRUE(first);
  // A first visit without a session is sent to the sign-in page, where the token server answers
  // 401.
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/signin");
  auto page = client.Get("/signin");
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("<form method=\"post\" action=\"/signin\""));
  EXPECT_THAT(page->body, HasSubstr("Senha"));

  // One client serves both people: it keeps no cookies of its own, so the headers given with each
  // request decide who is asking.
  const std::string ana = SignIn(client, "ana", "ana-password");
  const std::string rui = SignIn(client, "rui", "rui-password");
  ASSERT_FALSE(ana.empty());
  const httplib::Headers asAna = {{"Cookie", ana}};
  const httplib::Headers asRui = {{"Cookie", rui}};

  // Ana's downloads hold company 1 alone; Rui's both.
  auto companiesOf = [&](const httplib::Headers& who, const std::string& filter) {
    auto answer = client.Get("/report.csv?" + kPeriod + filter, who);
    EXPECT_TRUE(answer);
    std::set<std::string> companies;
    std::istringstream lines(answer ? answer->body : "");
    std::string line;
    // The first line holds the column names and is dropped.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      // The company is the second field. In "x;1;y" the separators are at 1 and 3, so one
      // character is taken from position 2: "1".
      const size_t a = line.find(';');
      const std::string company = line.substr(a + 1, line.find(';', a + 1) - a - 1);
      if (!company.empty()) companies.insert(company);
    }
    return companies;
  };
  // With no filter at all, ana's download must still be cut down to her company.
  EXPECT_EQ(companiesOf(asAna, ""), (std::set<std::string>{"1"}));
  EXPECT_EQ(companiesOf(asAna, "&pCodigoEmpresa=1"), (std::set<std::string>{"1"}));
  EXPECT_EQ(companiesOf(asRui, ""), (std::set<std::string>{"1", "2"}));

  // A filter that names another company is refused, naming it.
  for (const std::string filter : {"2", "1;2", "1..2"}) {
    SCOPED_TRACE(filter);
    auto answer = client.Get("/report.txt?" + kPeriod + "&pCodigoEmpresa=" + filter, asAna);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_THAT(answer->body, HasSubstr("A empresa 2 não está entre as suas"));
    EXPECT_EQ(server.Audit().back()["outcome"], 403);
    // The same filter goes through the run API too, since a download and a run are separate ways
    // in and both must hold the bound.
    auto run = client.Post("/api/runs", asAna,
                           R"({"params":[["pCodigoEmpresa",")" + filter +
                               R"("],["pDataInicial","01/01/2025"],["pDataFinal","30/06/2025"]]})",
                           "application/json");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 403);
  }

  // A run is its starter's: another person's id answers as one that is not there.
  auto started = client.Post(
      "/api/runs", asAna, R"({"params":[["pDataInicial","01/01/2025"],["pDataFinal","30/06/2025"]]})",
      "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  const std::string id = json::parse(started->body)["id"];
  json status;
  // Waits up to 600 times 50 ms, 30 seconds in all, for the run to leave the queue and finish. If
  // it does not, the state check after the loop fails with the state last seen.
  for (int i = 0; i < 600; ++i) {
    auto answer = client.Get("/api/runs/" + id, asAna);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    status = json::parse(answer->body);
    if (status["state"] != "queued" && status["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status["state"], "done");
  // The command shown has the filter the run used.
  EXPECT_THAT(status["command"].get<std::string>(), HasSubstr("pCodigoEmpresa=1"));
  // Each path is also read by ana, whose 200 shows that the run and its page exist and that rui's
  // 404 comes from who he is.
  for (const std::string& path : {"/api/runs/" + id, "/api/runs/" + id + "/pages/1"}) {
    auto other = client.Get(path, asRui);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404) << path;
    auto own = client.Get(path, asAna);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << path;
  }
  auto cancel = client.Post("/api/runs/" + id + "/cancel", asRui, "", "application/json");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 404);

  // Sign-out ends the session.
  auto out = client.Post("/signout", asAna, "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // Sends the old cookie again. The 401 shows that the session has ended on the server, not just
  // that the browser was told to drop its cookie.
  auto after = client.Get("/api/definition", asAna);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);

  // The audit: who did what, and never a password or session id.
  std::vector<std::string> seen;
  for (const json& line : server.Audit()) {
    seen.push_back(line["user"].get<std::string>() + " " + line["action"].get<std::string>());
  }
  // Looks for each pair anywhere in the audit, so further lines do not break the test. The line
  // "rui refused" comes from his requests for ana's run, the only ones of his that are turned
  // down.
  for (const std::string expected :
       {"ana sign-in", "rui sign-in", "ana download", "rui download", "ana run", "ana page view",
        "rui refused", "ana sign-out"}) {
    EXPECT_THAT(seen, ::testing::Contains(expected));
  }
  const std::string all = ReadFile(server.AuditFile());
  // The cookies are cut after "zk_session=", so the bare session ids are searched for.
  for (const std::string& secret :
       std::vector<std::string>{"ana-password", "rui-password", ana.substr(11), rui.substr(11)}) {
    EXPECT_THAT(all, Not(HasSubstr(secret)));
  }
}

TEST_F(ServeUsersTest, FailedSignInsAnswerAlikeAndAreLimited) {
  // The short idle time lets the test wait for a session to end; the sessions of the other tests
  // keep the default.
  TServer server("limit", {"--db", DemoDb(), "--users", Users(), "--session-idle", "2s"});
  httplib::Client client = server.Client();
  auto attempt = [&](const std::string& user, const std::string& password) {
    auto answer = client.Post("/signin", "user=" + user + "&password=" + password,
                              "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer);
    return answer;
  };
  // A session ends when idle.
  const std::string rui = SignIn(client, "rui", "rui-password");
  auto alive = client.Get("/api/definition", {{"Cookie", rui}});
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  // Half a second more than the idle limit of 2 s, counted from the request just made, which was
  // itself a use of the session.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto idle = client.Get("/api/definition", {{"Cookie", rui}});
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->status, 401);
  EXPECT_EQ(server.Audit().back()["outcome"], 401);

  // These two failures count towards the limit below, so adding or removing an attempt here shifts
  // the point where 429 comes.
  auto wrong = attempt("ana", "not-her-password");
  auto unknown = attempt("nobody", "not-her-password");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(unknown->status, wrong->status);
  // A different text for an unknown name would tell a stranger which names exist.
  EXPECT_EQ(wrong->body, unknown->body);  // whether or not the user exists
  EXPECT_EQ(wrong->get_header_value("Set-Cookie"), "");
  // With the two above this makes five failures from one address, each still answered 401. One of
  // them was for "nobody", so failures are counted by client and not by user name.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(attempt("ana", "guess" + std::to_string(i))->status, 401);
  // The sixth failure of this client in a minute waits, even with the right password.
  auto limited = attempt("ana", "ana-password");
  EXPECT_EQ(limited->status, 429);
  // A missing header reads as 0 here and fails the next check. The upper bound is the window of
  // one minute.
  const int retry = std::atoi(limited->get_header_value("Retry-After").c_str());
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 60);
  const std::vector<json> audit = server.Audit();
  EXPECT_EQ(audit.back()["action"], "sign-in");
  EXPECT_EQ(audit.back()["outcome"], "refused");
  EXPECT_EQ(audit[audit.size() - 2]["user"], "ana");
  // The tried passwords were "guess0" to "guess2"; what people type wrongly is often close to
  // their real password, so it stays out of the audit too.
  EXPECT_THAT(ReadFile(server.AuditFile()), Not(HasSubstr("guess")));
}

TEST(ServeStartTest, BeyondLoopbackNeedsUsersAndTls) {
  const std::string dir = TempDir("serve-access-start");
  TUsersFile users;
  users.Add({"rui", true, {}, HashPassword("rui-password")});
  users.Save(dir + "/users.json");
  // A set of arguments with which serve must end at once, its exit status and a part of its
  // message. RunZkhost reports an exit status, so a row that starts a server does not belong here.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The first two rows take the needs in turn: an open address without users is told to give them,
  // and with users it is told to give a certificate and key. Port 0 asks for any free port, so no
  // row depends on one being open.
  const Case cases[] = {
      {{"--listen", "0.0.0.0:0"}, 2, "give --users FILE"},
      {{"--listen", "0.0.0.0:0", "--users", dir + "/users.json"}, 2, "--tls-cert FILE --tls-key FILE"},
      {{"--tls-cert", dir + "/users.json"}, 2, "--tls-cert and --tls-key go together"},
      {{"--allow-host", "a.example:80"}, 2, "expected a host name without port"},
      {{"--session-idle", "0"}, 2, "expected a duration"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--db", DemoDb()};
    // The row's arguments follow a valid database, so the refusal can only come from them.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = RunZkhost(args);
    EXPECT_EQ(run.Status, c.status) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr(c.message));
  }
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// A certificate for 127.0.0.1 and its key, written to `cert` and `key`.
void MakeCertificate(const std::string& cert, const std::string& key) {
  // -nodes leaves the key without a passphrase, so the server can read it unattended. The address
  // is also given as subjectAltName, because that is where clients look for an IP address when
  // they verify.
  const TRun made =
      RunProgram("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                      "-subj", "/CN=127.0.0.1", "-addext",
                                      "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  // ASSERT leaves this helper only, not the test that called it; the test goes on, and its own
  // checks of the server follow.
  ASSERT_EQ(made.Status, 0) << made.Err;
}
#endif

TEST(ServeTlsTest, AClientThatTrustsTheCertificateReadsThePage) {
  const std::string dir = TempDir("serve-access-cert");
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  // The TLS library writes to sockets without the flag that keeps a closed one from raising
  // SIGPIPE; the refused handshakes below close theirs.
  std::signal(SIGPIPE, SIG_IGN);
  MakeCertificate(cert, key);
  TServer server("tls", {"--db", DemoDb(), "--tls-cert", cert, "--tls-key", key});
  // rfind with position 0 matches at the start only, so this is a test for the prefix.
  ASSERT_EQ(server.Url().rfind("https://127.0.0.1:", 0), 0u) << server.Url() << server.Err();

  httplib::SSLClient trusting("127.0.0.1", server.Port());
  // The certificate is self-signed, so it acts as its own authority: giving it as the CA file is
  // enough to verify the server.
  trusting.set_ca_cert_path(cert.c_str());
  trusting.enable_server_certificate_verification(true);
  auto visit = trusting.Get("/?token=" + server.Token());
  ASSERT_TRUE(visit) << httplib::to_string(visit.error());
  EXPECT_EQ(visit->status, 303);
  // Over TLS the cookie is marked Secure, so a browser will not send it over plain HTTP.
  EXPECT_THAT(visit->get_header_value("Set-Cookie"), HasSubstr("; Secure"));
  auto page = trusting.Get("/", {{"Cookie", SessionOf(visit)}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<script src=\"/app.js\""));
  // The site check compares with https origins now.
  auto crossScheme = trusting.Post("/api/form", {{"Cookie", SessionOf(visit)},
                                                 {"Origin", "http://127.0.0.1:" + std::to_string(server.Port())}},
                                   "{}", "application/json");
  ASSERT_TRUE(crossScheme);
  // Host and port match and only the scheme differs, so "http" against "https" alone makes it
  // another site.
  EXPECT_EQ(crossScheme->status, 403);

  // A client that does not trust it gets nothing; plain HTTP to the port gets no answer.
  httplib::SSLClient wary("127.0.0.1", server.Port());
  wary.enable_server_certificate_verification(true);
  // The file does not exist, so this client has no authority to check the certificate against.
  wary.set_ca_cert_path((dir + "/none.pem").c_str());
  // An empty result means that no HTTP answer came at all, as opposed to an answer with an error
  // status.
  EXPECT_FALSE(wary.Get("/app.js"));
  httplib::Client plain("127.0.0.1", server.Port());
  // Bounds the wait if the server holds the connection open while it expects a TLS handshake.
  plain.set_read_timeout(5);
  auto answer = plain.Get("/app.js");
  // Either outcome will do, no answer or an error status; what must not come back is the script
  // itself, which the next check looks for.
  EXPECT_TRUE(!answer || answer->status >= 400);
  if (answer) {
    EXPECT_THAT(answer->body, Not(HasSubstr("use strict")));
  }
#else
  // The files exist, so the refusal is about the build and not about a missing file.
  WriteFile(cert, "not used");
  WriteFile(key, "not used");
  const TRun run = RunZkhost({"serve", "--db", DemoDb(), "--tls-cert", cert, "--tls-key", key});
  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, HasSubstr("this build of zkhost has no TLS"));
#endif
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// The server sees a TLS connection's head only once its worker has decrypted it: a client that
// completes the handshake and then sends its head a line a second is let go when the head's
// time (10 s from its worker taking it) has passed, instead of holding that worker for as long
// as it goes on.
TEST(ServeTlsTest, AClientSlowAfterTheHandshakeIsLetGoInTime) {
  const std::string dir = TempDir("serve-access-slow-tls");
  MakeCertificate(dir + "/cert.pem", dir + "/key.pem");
  TServer server("tls-slow", {"--db", DemoDb(), "--tls-cert", dir + "/cert.pem", "--tls-key",
                              dir + "/key.pem"});
  // The port goes into the raw connect below, so a server that failed to start must stop the test
  // here.
  ASSERT_GT(server.Port(), 0) << server.Err();
  // The loop below ends by writing to a connection the server has closed; without this, SIGPIPE
  // could kill the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  // Uses the socket and OpenSSL directly, because the HTTP client sends a request's head in one go
  // and cannot be slowed down line by line.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, sock);
  ASSERT_EQ(SSL_connect(tls), 1);
  // There is no blank line at the end, so the head stays unfinished however many headers follow.
  const std::string line = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_GT(SSL_write(tls, line.data(), static_cast<int>(line.size())), 0);
  const auto start = std::chrono::steady_clock::now();
  // 0 stands for "still connected". If the server does not close within 40 s it stays 0, and the
  // lower bound at the end fails.
  double letGo = 0;
  while (letGo == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string more = "X-Slow: 1\r\n";
    // The first write after the server closes may still succeed, as it only reaches the local
    // socket buffer. The failure can therefore show a step or so late.
    if (SSL_write(tls, more.data(), static_cast<int>(more.size())) <= 0) {
      letGo = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  SSL_free(tls);
  SSL_CTX_free(context);
  // SSL_set_fd does not hand over the socket, so SSL_free leaves it open and it is closed here.
  close(sock);
  // With a limit of 10 s and steps of one second, the close is expected soon after 10. The lower
  // bound catches a server that hangs up for another reason, the upper one a limit that starts
  // again with each line.
  EXPECT_GT(letGo, 8.0);
  EXPECT_LT(letGo, 20.0);
}
#endif

}  // namespace
}  // namespace zk::test
