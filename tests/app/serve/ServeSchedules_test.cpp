// Saved reports and schedules of zkhost serve --state over HTTP, between two people: what each
// sees, every refusal (another's private report as missing, another's shared report not to be
// changed, another's schedule as missing, a bad schedule, a folder outside the delivery
// folder, a request from another site's page, no session), a delivery by "run now" to a
// folder, and the audit's lines of it all without a secret.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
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
#include "tests/support/Zip.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
namespace fs = std::filesystem;

// Runs one zkhost server per test over a demo database and plays two people against it by HTTP.
// SetUp writes the database, the users and the delivery folders first, since the server is started
// on them. SignIn gives a cookie, and the other helpers send it with a request, so the cookie
// decides who is asking. A schedule is made from a saved report's id and set off by its /run path;
// the 202 comes before the delivery is over, so the tests poll the schedule's latest occurrence
// and only then read the delivery folder.
class ServeSchedulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = TempDir("serve-schedules");
    const std::string db = FDir + "/demo.sqlite";
    const TRun made = RunZkhost({"demo-db", db, "--bills", "300", "--quiet", "--force"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    TUsersFile users;
    // Ana is held to company 1. The 403 for company 2 and the pCodigoEmpresa=1 of the comparison
    // with zkhost print both rest on this list.
    users.Add({"ana", false, {1}, HashPassword("ana-password")});
    users.Add({"rui", true, {}, HashPassword("rui-password")});
    users.Save(FDir + "/users.json");
    // Schedules name their folder relative to out, so "weekly" is delivered to FDir/out/weekly.
    // The folders are made here because the tests walk them with directory_iterator, which throws
    // on a folder that is not there.
    fs::create_directories(FDir + "/out/weekly");
    fs::create_directories(FDir + "/out/pdf-ageing");
    fs::create_directories(FDir + "/out/pdf-plain");
    // No mail settings are given, which the e-mail case of the refusals counts on.
    FProcess = std::make_unique<TServeProcess>(
        FDir, std::vector<std::string>{"--db", db, "--users", FDir + "/users.json", "--state",
                                       FDir + "/state.sqlite", "--delivery-folder",
                                       FDir + "/out"});
    FPort = FProcess->Port();
    // The port is read from the link the server prints first and stays 0 when that line holds
    // none; what was printed and the standard error then tell why.
    ASSERT_GT(FPort, 0) << FProcess->Url() << FProcess->Err();
  }
  void TearDown() override { FProcess->Stop(); }

  // A new client for each request: nothing of one person's session can pass to the next request,
  // whose cookie is given by hand.
  httplib::Client Client() const { return FProcess->Client(); }

  // The password is made from the name, as SetUp made the hashes: "ana" signs in with
  // "ana-password". Returns what a Cookie header needs, or an empty string when no answer came.
  std::string SignIn(const std::string& user) {
    auto client = Client();
    auto answer = client.Post("/signin", {{"Sec-Fetch-Site", "same-origin"}},
                              "user=" + user + "&password=" + user + "-password",
                              "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 303) << answer->body;
    const std::string set = answer->get_header_value("Set-Cookie");
    // Keeps the name=value pair and drops the attributes: "s=abc; Path=/" gives "s=abc". Without a
    // semicolon find gives npos and the whole header is kept.
    return set.substr(0, set.find(';'));
  }

  // Status stays 0 when no answer came, which equals no status a test expects.
  struct TAnswer {
    int Status = 0;
    json Body;
  };
  // `site` is sent as Sec-Fetch-Site, the header by which a browser tells where a request comes
  // from; "cross-site" plays a page of another site that uses the person's own cookie.
  TAnswer Post(const std::string& cookie, const std::string& path, const json& body,
               const std::string& site = "same-origin") {
    auto client = Client();
    auto answer = client.Post(path, {{"Cookie", cookie}, {"Sec-Fetch-Site", site}}, body.dump(),
                              "application/json");
    EXPECT_TRUE(answer) << path;
    if (!answer) return {};
    // With exceptions off, a body that is not JSON becomes a discarded value instead of a throw,
    // so the caller can still compare the status.
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }
  TAnswer Get(const std::string& cookie, const std::string& path) {
    auto client = Client();
    auto answer = client.Get(path, {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_TRUE(answer) << path;
    if (!answer) return {};
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }
  // The period is saved in words, the start and end of last month, not as dates. A delivery
  // therefore covers a whole month whenever the test runs, and the file name's first date ends in
  // -01, as the pattern in the run-now test requires.
  int64_t Save(const std::string& cookie, const std::string& name, bool shared) {
    const TAnswer saved =
        Post(cookie, "/api/reports",
             {{"name", name},
              {"shared", shared},
              {"params", json::array({json::array({"pDataInicial", "inicio do mes anterior"}),
                                      json::array({"pDataFinal", "fim do mes anterior"})})}});
    EXPECT_EQ(saved.Status, 201) << saved.Body;
    return saved.Body.value("id", int64_t{0});
  }
  // The states of the latest occurrences of `cookie`'s schedules once `count` of them have
  // ended (within 2 minutes; fewer if they did not).
  std::vector<std::string> EndedStates(const std::string& cookie, size_t count) {
    // 1200 rounds with a pause of 100 ms make the two minutes.
    std::vector<std::string> ended;
    for (int i = 0; i < 1200 && ended.size() < count; ++i) {
      // Each round counts afresh. Without this, one schedule that ended early would be counted
      // again in the next round and pass for two.
      ended.clear();
      // Held in a variable because the loop walks a reference into its Body; looping straight over
      // the call's result would leave that reference dangling before C++23.
      const TAnswer schedules = Get(cookie, "/api/schedules");
      for (const json& s : schedules.Body["schedules"]) {
        // A schedule that has not run yet has no occurrence to look at, so it is passed over like
        // a pending one.
        if (!s["recent"].empty() && s["recent"][0]["state"] != "pending") {
          ended.push_back(s["recent"][0]["state"]);
        }
      }
      if (ended.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ended;
  }
  // Names shared by two owners appear twice, and the order is the server's, so the tests compare
  // without order.
  std::vector<std::string> Names(const std::string& cookie) {
    std::vector<std::string> out;
    const TAnswer list = Get(cookie, "/api/reports");
    for (const json& r : list.Body["reports"]) out.push_back(r["name"]);
    return out;
  }

  // Holds the database, users.json, the server's state, the out folder, the audit and the standard
  // error.
  std::string FDir;
  // A pointer, because the server can start only after SetUp has written its files.
  std::unique_ptr<TServeProcess> FProcess;
  int FPort = 0;
};

TEST_F(ServeSchedulesTest, EachPersonSeesTheirOwnAndTheSharedAndChangesOnlyTheirOwn) {
  const std::string ana = SignIn("ana");
  const std::string rui = SignIn("rui");
  // The markup in the name must come back from the API exactly as it was sent.
  const int64_t anaPrivate = Save(ana, "Ana's <b>private</b>", false);
  const int64_t anaShared = Save(ana, "Receivables", true);
  const int64_t ruiOwn = Save(rui, "Receivables", false);  // a name is unique per owner only
  EXPECT_THAT(Names(ana), ::testing::UnorderedElementsAre("Ana's <b>private</b>", "Receivables"));
  EXPECT_THAT(Names(rui), ::testing::UnorderedElementsAre("Receivables", "Receivables"));

  // `What` is printed when a case fails, `Cookie` is the person asking, and `Status` is the answer
  // expected.
  struct TCase {
    const char* What;
    std::string Cookie;
    std::string Path;
    json Body;
    int Status;
  };
  const std::string privatePath = "/api/reports/" + std::to_string(anaPrivate);
  const std::string sharedPath = "/api/reports/" + std::to_string(anaShared);
  // Rui gets the same 404 for Ana's private report as for id 999999, so the answer does not tell
  // that it exists; her shared one, which he can see, gives 403. Ana's schedule cases use a report
  // she owns, so their 400 comes from the schedule's own fields: "monthly 32 07:00", for example,
  // has a day no month has.
  const TCase cases[] = {
      {"another's private report is missing", rui, privatePath, {{"name", "x"}}, 404},
      {"another's private report is not deleted", rui, privatePath + "/delete", json::object(), 404},
      {"a report that is not there", rui, "/api/reports/999999", {{"name", "x"}}, 404},
      {"another's shared report is not renamed", rui, sharedPath, {{"name", "mine"}}, 403},
      {"another's shared report is not deleted", rui, sharedPath + "/delete", json::object(), 403},
      {"another's shared report gets no schedule", rui, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "csv"}, {"folder", ""}}, 403},
      {"a name taken by the same owner", ana, sharedPath, {{"name", "Ana's <b>private</b>"}}, 400},
      {"an empty name", ana, "/api/reports", {{"name", "  "}, {"params", json::array()}}, 400},
      {"a name with a line break", ana, "/api/reports", {{"name", "a\nb"}, {"params", json::array()}}, 400},
      {"a company that is not ana's", ana, "/api/reports",
       {{"name", "c"}, {"params", json::array({json::array({"pCodigoEmpresa", "2"})})}}, 403},
      {"a rule that is none", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "hourly"}, {"format", "csv"}, {"folder", ""}}, 400},
      {"day 32", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "monthly 32 07:00"}, {"format", "csv"}, {"folder", ""}}, 400},
      {"a format a schedule does not send", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "trace"}, {"folder", ""}}, 400},
      {"no destination", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "csv"}}, 400},
      {"a folder above the delivery folder", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "csv"}, {"folder", "../"}}, 400},
      {"an absolute folder", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "csv"}, {"folder", "/tmp"}}, 400},
      {"e-mail on a server without mail settings", ana, "/api/schedules",
       {{"report", anaShared}, {"rule", "daily 07:00"}, {"format", "csv"}, {"emails", "a@b.example"}}, 400},
      {"a field of the wrong type", ana, "/api/reports", {{"name", "x"}, {"shared", "yes"}}, 400},
      {"no session", "", "/api/reports", {{"name", "x"}, {"params", json::array()}}, 401},
  };
  // The cases run one after another on the same state, so a refusal that saved something would
  // show in the lists compared afterwards.
  for (const TCase& c : cases) {
    const TAnswer answer = Post(c.Cookie, c.Path, c.Body);
    EXPECT_EQ(answer.Status, c.Status) << c.What << ": " << answer.Body;
    // The 401 is held to its status alone; the other refusals must also carry an error text.
    if (c.Status != 401) {
      EXPECT_TRUE(answer.Body.contains("error")) << c.What;
      // The page's language: the refusal is the catalogue's Portuguese, not the state's words.
      EXPECT_THAT(answer.Body.value("error", ""), Not(HasSubstr("saved report"))) << c.What;
    }
  }
  // A page of another site may not change anything, even with the person's session.
  EXPECT_EQ(Post(ana, "/api/reports", {{"name", "x"}, {"params", json::array()}}, "cross-site").Status,
            403);
  // Rui owns this report, so the 403 cannot come from ownership; only the site header differs from
  // a deletion that is allowed.
  EXPECT_EQ(Post(rui, "/api/reports/" + std::to_string(ruiOwn) + "/delete", json::object(),
                 "cross-site").Status,
            403);
  // Nothing refused changed anything.
  EXPECT_THAT(Names(ana), ::testing::UnorderedElementsAre("Ana's <b>private</b>", "Receivables"));
  // Rui's two are his own and Ana's shared one; a rename or deletion that got through would change
  // this list.
  EXPECT_THAT(Names(rui), ::testing::UnorderedElementsAre("Receivables", "Receivables"));

  // The owner renames, shares and deletes.
  EXPECT_EQ(Post(ana, privatePath, {{"name", "Renamed"}, {"shared", true}}).Status, 200);
  // One request both renamed and shared the report, so Rui sees it now, under its new name.
  EXPECT_THAT(Names(rui), ::testing::Contains("Renamed"));
  EXPECT_EQ(Post(ana, privatePath + "/delete", json::object()).Status, 200);
  EXPECT_THAT(Names(rui), Not(::testing::Contains("Renamed")));
}

// The delivered file is checked against a run of zkhost print for the same period and company, so
// the test needs no expected figures of its own.
TEST_F(ServeSchedulesTest, RunNowDeliversToTheFolderAndOnlyTheOwnerSeesTheSchedule) {
  const std::string ana = SignIn("ana");
  const std::string rui = SignIn("rui");
  const int64_t report = Save(ana, "Weekly", true);
  const TAnswer added = Post(ana, "/api/schedules",
                             {{"report", report},
                              {"rule", "weekly mon,fri 07:30"},
                              {"format", "csv"},
                              {"folder", "weekly"}});
  // Fatal, because the id for the later paths is read from this body.
  ASSERT_EQ(added.Status, 201) << added.Body;
  const int64_t id = added.Body["id"];
  const std::string path = "/api/schedules/" + std::to_string(id);
  // Rui sees the shared report but not its schedule, and cannot run or delete it.
  EXPECT_TRUE(Get(rui, "/api/schedules").Body["schedules"].empty());
  // These refused attempts also give the audit the "rui refused 404" line looked for at the end.
  EXPECT_EQ(Post(rui, path + "/run", json::object()).Status, 404);
  EXPECT_EQ(Post(rui, path + "/delete", json::object()).Status, 404);

  ASSERT_EQ(Post(ana, path + "/run", json::object()).Status, 202);
  json schedule;
  // Waits up to 600 times 100 ms, one minute. If the time runs out the loop just ends, and the
  // check for "done" fails and prints the schedule.
  for (int i = 0; i < 600; ++i) {
    schedule = Get(ana, "/api/schedules").Body["schedules"][0];
    if (!schedule["recent"].empty() && schedule["recent"][0]["state"] != "pending") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(schedule["rule"], "weekly mon,fri 07:30");
  EXPECT_EQ(schedule["destinations"][0]["target"], "weekly");  // shown inside the folder
  ASSERT_EQ(schedule["recent"][0]["state"], "done") << schedule;
  EXPECT_TRUE(schedule["recent"][0]["manual"]);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(FDir + "/out/weekly")) {
    files.push_back(entry.path().filename().string());
  }
  // Fatal, since files[0] is used from here on; it also shows that one run delivered one file.
  ASSERT_EQ(files.size(), 1u);
  // A name that fits is Weekly_2026-12-01_2026-12-31_run-7.csv: the report's name, the first and
  // last day of the period, and the run.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(Weekly_\d{4}-\d\d-01_\d{4}-\d\d-\d\d_run-.*\.csv)")))
      << files[0];
  // The file is what zkhost print writes of the period it names, bound to Ana's company 1.
  const std::string csv = ReadFile(FDir + "/out/weekly/" + files[0]);
  // For "2026-12-01" the pieces are "01", "12" and "2026", giving "01/12/2026", the form the
  // parameters take.
  const auto date = [&](size_t at) {  // "2026-12-01" at `at` of the name, as dd/MM/yyyy
    const std::string iso = files[0].substr(at, 10);
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
  };
  // "Weekly_" is 7 characters, so the first date starts at 7 and, after its 10 characters and an
  // underscore, the second at 18. Reading the period from the name keeps the comparison right even
  // if the month turns between the delivery and this line.
  const TRun print = RunZkhost({"print", "--db", FDir + "/demo.sqlite", "--quiet", "--format", "csv",
                                "-p", "pDataInicial=" + date(7), "-p", "pDataFinal=" + date(18),
                                "-p", "pCodigoEmpresa=1"});
  ASSERT_EQ(print.Status, 0) << print.Err;
  EXPECT_EQ(csv, print.Out);

  EXPECT_EQ(Post(ana, path + "/delete", json::object()).Status, 200);
  EXPECT_TRUE(Get(ana, "/api/schedules").Body["schedules"].empty());

  // The audit: the changes and refusals as the person's, the delivery as the owner's.
  std::vector<std::string> actions;
  for (const json& entry : FProcess->Audit()) {
    if (entry["action"] == "sign-in") continue;
    // dump() keeps the JSON form of the outcome: a text stays in quotes, as in "saved", while a
    // status is a bare number, as in 404.
    actions.push_back(entry["user"].get<std::string>() + " " + entry["action"].get<std::string>() +
                      " " + entry["outcome"].dump());
  }
  // Only the presence of these lines is checked; their order and further lines do not matter.
  EXPECT_THAT(actions, ::testing::IsSupersetOf({"ana saved report \"saved\"",
                                                "ana schedule \"added\"",
                                                "rui refused 404",
                                                "ana schedule \"run now\"",
                                                "ana delivery \"delivered\"",
                                                "ana schedule \"deleted\""}));
  // Searched as raw text, so a secret would be found in whatever field it was written.
  const std::string all = ReadFile(FProcess->AuditFile());
  EXPECT_THAT(all, Not(HasSubstr("ana-password")));
  // The cookie is sought without its first 11 characters, so a line that holds just the rest of it
  // fails too.
  EXPECT_THAT(all, Not(HasSubstr(ana.substr(11))));
}

// A workbook's list of sheets (its workbook.xml).
std::string SheetsOf(const std::string& file) {
  // An xlsx file is a zip; this part of it names the sheets in name="..." attributes, which the
  // test looks for as plain text.
  return UnzippedFiles(file)["xl/workbook.xml"];
}

// Two reports with the same parameters, one saved with an ageing and one without, go out as
// workbooks; the sheet that only the first has must then come from the saved ageing.
TEST_F(ServeSchedulesTest, ASavedReportKeepsItsAgeingForTheScheduledWorkbook) {
  const std::string rui = SignIn("rui");
  const json params = json::array({json::array({"pModelo", "1"}),
                                   json::array({"pDataInicial", "inicio do ano anterior"}),
                                   json::array({"pDataFinal", "fim do mes"})});
  // The ranges must rise: "60,30" is refused here, while "30,60" is accepted below.
  EXPECT_EQ(Post(rui, "/api/reports", {{"name", "bad"}, {"params", params},
                                       {"ageing", {{"ranges", "60,30"}, {"order", ""}}}}).Status, 400);
  // "idade" is no order the server knows; "nome" is accepted below.
  EXPECT_EQ(Post(rui, "/api/reports", {{"name", "bad"}, {"params", params},
                                       {"ageing", {{"ranges", ""}, {"order", "idade"}}}}).Status, 400);
  // An ageing has a field of its own and cannot be slipped in as a parameter.
  EXPECT_EQ(Post(rui, "/api/reports",
                 {{"name", "bad"}, {"params", json::array({json::array({"--ageing", "30"})})}}).Status,
            400);
  const TAnswer saved = Post(rui, "/api/reports", {{"name", "Ageing"}, {"params", params},
                                                   {"ageing", {{"ranges", "30,60"}, {"order", "nome"}}}});
  ASSERT_EQ(saved.Status, 201) << saved.Body;
  const TAnswer list = Get(rui, "/api/reports");
  // Index 0 is the right report only if the three refused ones above were not saved.
  EXPECT_EQ(list.Body["reports"][0]["ageing"], json({{"ranges", "30,60"}, {"order", "nome"}}));
  // The period comes back in the words it was saved with, not as the dates they stand for today.
  EXPECT_EQ(list.Body["reports"][0]["params"], params);
  const TAnswer plain = Post(rui, "/api/reports", {{"name", "Plain"}, {"params", params}});
  // The folder "." is the delivery folder itself, so the two workbooks land in different places
  // and can be told apart.
  for (const auto& [report, folder] : {std::pair{saved.Body["id"], "weekly"}, std::pair{plain.Body["id"], "."}}) {
    const TAnswer added = Post(rui, "/api/schedules", {{"report", report}, {"rule", "daily 07:00"},
                                                       {"format", "xlsx"}, {"folder", folder}});
    ASSERT_EQ(added.Status, 201) << added.Body;
    ASSERT_EQ(Post(rui, "/api/schedules/" + added.Body["id"].dump() + "/run", json::object()).Status, 202);
  }
  // Both deliveries must have ended before the folders are read, or a workbook might be missing.
  ASSERT_EQ(EndedStates(rui, 2), (std::vector<std::string>{"done", "done"}));
  std::vector<std::string> sheets;
  // The order matters: weekly is read first, so sheets[0] is the workbook with the ageing and
  // sheets[1] the plain one.
  for (const char* folder : {"/out/weekly", "/out"}) {
    for (const auto& entry : fs::directory_iterator(FDir + folder)) {
      // The walk does not go into subfolders, but out lists weekly and the PDF folders as entries,
      // which are not files to unzip.
      if (entry.is_regular_file()) sheets.push_back(SheetsOf(entry.path().string()));
    }
  }
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_THAT(sheets[0], HasSubstr("name=\"Vencimentos\""));       // the saved ageing
  EXPECT_THAT(sheets[1], Not(HasSubstr("name=\"Vencimentos\"")));  // none saved
}

#if ZK_WITH_PDF
// A scheduled PDF of a saved report with its ageing has the ageing's pages after the report's.
TEST_F(ServeSchedulesTest, AScheduledPdfOfASavedAgeingHasItsSummaryPages) {
  const std::string rui = SignIn("rui");
  // The demo database's bills are of 2025: the report has pages of its own.
  const json params = json::array({json::array({"pModelo", "1"}),
                                   json::array({"pDataInicial", "01/01/2025"}),
                                   json::array({"pDataFinal", "30/06/2025"})});
  const TAnswer saved = Post(rui, "/api/reports", {{"name", "Ageing"}, {"params", params},
                                                   {"ageing", {{"ranges", "30,60"}, {"order", ""}}}});
  const TAnswer plain = Post(rui, "/api/reports", {{"name", "Plain"}, {"params", params}});
  ASSERT_EQ(saved.Status, 201) << saved.Body;
  ASSERT_EQ(plain.Status, 201) << plain.Body;
  // Each PDF has a folder of its own, so the page counts can be matched to their reports without
  // relying on file names.
  for (const auto& [report, folder] :
       {std::pair{saved.Body["id"], "pdf-ageing"}, std::pair{plain.Body["id"], "pdf-plain"}}) {
    const TAnswer added = Post(rui, "/api/schedules", {{"report", report}, {"rule", "daily 07:00"},
                                                       {"format", "pdf"}, {"folder", folder}});
    ASSERT_EQ(added.Status, 201) << added.Body;
    ASSERT_EQ(Post(rui, "/api/schedules/" + added.Body["id"].dump() + "/run", json::object()).Status, 202);
  }
  ASSERT_EQ(EndedStates(rui, 2), (std::vector<std::string>{"done", "done"}));
  // The page count of the one PDF delivered to `folder` (its page tree's /Count).
  const auto pages = [&](const char* folder) {
    std::vector<int> counts;
    for (const auto& entry : fs::directory_iterator(FDir + "/out/" + folder)) {
      std::smatch m;
      const std::string bytes = ReadFile(entry.path().string());
      // Looks for the text in the raw bytes: "/Type/Pages/Count 12" gives 12. A file without it
      // adds no count, and the size check below then fails.
      if (std::regex_search(bytes, m, std::regex("/Type/Pages/Count ([0-9]+)"))) {
        counts.push_back(std::stoi(m[1]));
      }
    }
    return counts;
  };
  const std::vector<int> ageing = pages("pdf-ageing"), report = pages("pdf-plain");
  ASSERT_EQ(ageing.size(), 1u);
  ASSERT_EQ(report.size(), 1u);
  // Only more pages are asked for, not a number, so the layout may change without breaking the
  // test.
  EXPECT_GT(ageing[0], report[0]);  // the report's pages, then the ageing's
}
#endif

// Uses no fixture, as the server must refuse to start: RunZkhost waits for the process to end and
// gives its status and standard error.
TEST(ServeSchedulesStartTest, TheSchedulesOptionsAreRefusedWithoutAState) {
  const std::string db = TempDir("serve-schedules-start") + "/demo.sqlite";
  // The database must be good, so that the refusal cannot be put down to a missing one.
  ASSERT_EQ(RunZkhost({"demo-db", db, "--bills", "10", "--quiet", "--force"}).Status, 0);
  // The folder "." exists, which leaves the missing --state as the reason, and the message must
  // name that option.
  const TRun run = RunZkhost({"serve", "--db", db, "--delivery-folder", "."});
  EXPECT_NE(run.Status, 0);
  EXPECT_THAT(run.Err, HasSubstr("--state"));
}

}  // namespace
}  // namespace zk::test
