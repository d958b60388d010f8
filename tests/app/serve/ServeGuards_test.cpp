// The pieces of zkhost serve that decide who may do what, on their own: the Host and site
// checks, the companies that bound a user's runs, sessions, the sign-in limit, password
// hashes and the users file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/AppError.h"
#include "app/serve/Audit.h"
#include "app/serve/CompanyScope.h"
#include "app/serve/HostCheck.h"
#include "app/serve/RateLimit.h"
#include "app/serve/Secrets.h"
#include "app/serve/Sessions.h"
#include "app/serve/UsersFile.h"
#include "platform/os/Process.h"

namespace zk {
namespace {

using namespace std::chrono_literals;

// Checks the Host header against two servers: one listening on all addresses with an extra allowed
// name, and one listening on a name of its own. Each row says which of the two it asks.
TEST(HostCheckTest, OnlyTheNamesOfThisServerPass) {
  const THostCheck check("0.0.0.0", {"reports.example.lan"});
  const THostCheck named("server.lan", {});
  struct Case {
    const THostCheck* check;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {&check, "127.0.0.1:8765", true},
      {&check, "127.9.8.7", true},
      {&check, "[::1]:8765", true},
      {&check, "LocalHost:1", true},
      {&check, "reports.example.lan:443", true},
      {&check, "REPORTS.example.lan", true},
      {&check, "0.0.0.0:8765", false},  // a wildcard is no name of the server
      {&check, "attacker.example", false},
      {&check, "127.0.0.1.attacker.example", false},
      {&check, "127.attacker.example", false},
      {&check, "localhost.attacker.example", false},
      {&check, "127.0.0.256", false},
      {&check, "127.0.0.1:80x", false},
      {&check, "", false},
      {&check, "a b", false},
      {&check, "[::1", false},
      {&named, "server.lan:8765", true},
      {&named, "other.lan:8765", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.check->Allows(c.host), c.allowed) << c.host;
  }
}

// The order is Sec-Fetch-Site, then Origin, then Referer, and a later header is not asked once an
// earlier one is there. With none of them the verdict is Unknown, which leaves the decision to the
// caller.
TEST(HostCheckTest, SiteIsJudgedByTheFirstHeaderPresent) {
  struct Case {
    const char* fetchSite;
    const char* origin;
    const char* referer;
    const char* scheme;
    TSiteVerdict verdict;
  };
  using V = TSiteVerdict;
  // In the third row Origin matches the server, yet "cross-site" wins. In the eighth a foreign
  // Origin wins over a matching Referer. Scheme, host and port must all agree, so 8766 or https is
  // another site.
  const Case cases[] = {
      {"same-origin", "", "", "http", V::SameOrigin},
      {"none", "", "", "http", V::SameOrigin},
      {"cross-site", "http://127.0.0.1:8765", "", "http", V::CrossSite},  // the browser's word
      {"same-site", "", "", "http", V::CrossSite},  // another port of this machine
      {"", "http://127.0.0.1:8765", "", "http", V::SameOrigin},
      {"", "http://127.0.0.1:8766", "", "http", V::CrossSite},
      {"", "https://127.0.0.1:8765", "", "http", V::CrossSite},
      {"", "http://attacker.example", "http://127.0.0.1:8765/", "http", V::CrossSite},
      {"", "null", "", "http", V::CrossSite},
      {"", "", "http://127.0.0.1:8765/x?y", "http", V::SameOrigin},
      {"", "", "http://evil@127.0.0.1:8765/", "http", V::CrossSite},
      {"", "", "http://attacker.example/", "http", V::CrossSite},
      {"", "", "", "http", V::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeSite(c.fetchSite, c.origin, c.referer, "127.0.0.1:8765", c.scheme), c.verdict)
        << c.fetchSite << " | " << c.origin << " | " << c.referer;
  }
  // The default port may be left out on either side.
  EXPECT_EQ(JudgeSite("", "https://r.example", "", "r.example:443", "https"), V::SameOrigin);
}

TEST(CompanyScopeTest, RunsAreBoundByTheUsersCompanies) {
  TUser ana;
  ParseCompanies("1;3;5..6", ana);
  EXPECT_EQ(CompaniesText(ana), "1;3;5;6");
  // An empty filter would mean all companies to the report, so it is replaced by the user's own
  // list. A filter that stays within the list is passed on as written, ranges included.
  EXPECT_EQ(BoundCompanyFilter(ana, ""), "1;3;5;6");
  EXPECT_EQ(BoundCompanyFilter(ana, " ; "), "1;3;5;6");
  EXPECT_EQ(BoundCompanyFilter(ana, "3"), "3");
  EXPECT_EQ(BoundCompanyFilter(ana, "1;5..6"), "1;5..6");
  // A backward range is kept here, while ParseCompanies below refuses "5..1" for the users file.
  EXPECT_EQ(BoundCompanyFilter(ana, "6..5"), "6..5");
  // Each filter with the first company in it that ana may not see. "1..3" stops at 2, and
  // "5..9000000000000" at 7, just past her 5 and 6, so a huge range must not be walked to its end.
  const std::pair<const char*, const char*> refused[] = {
      {"2", "2"}, {"1;2", "2"}, {"1..3", "2"}, {"5..9000000000000", "7"}, {"-1", "-1"},
      {"+2", "2"}, {"3..-4", "-4"}};
  for (const auto& [filter, code] : refused) {
    try {
      BoundCompanyFilter(ana, filter);
      ADD_FAILURE() << filter << " was not refused";
    } catch (const ECompanyRefused& e) {
      EXPECT_EQ(e.Code(), code) << filter;
      EXPECT_NE(e.Message().find("company " + std::string(code)), std::string::npos);
    }
  }
  // Text that is not a number is a usage error, told apart from a company that is refused.
  EXPECT_THROW(BoundCompanyFilter(ana, "1;x"), EUsageError);

  TUser all;
  ParseCompanies("all", all);
  // For a user with all companies there is nothing to bind, so the filter comes back unchanged,
  // even when empty.
  EXPECT_EQ(BoundCompanyFilter(all, ""), "");
  EXPECT_EQ(BoundCompanyFilter(all, "2..9"), "2..9");

  TUser none;
  // "1..20000" is well formed and ascending and is still refused, as are lists that name no
  // company.
  for (const char* bad : {"", ";", "x", "1..", "5..1", "1..20000"}) {
    EXPECT_THROW(ParseCompanies(bad, none), EUsageError) << bad;
  }
}

TEST(SessionsTest, SessionsEndWhenIdleOrSignedOut) {
  // The tests pass the time in, so 60 s of idling takes no real waiting.
  TSessions sessions(60s);
  const auto t0 = TSessions::TClock::now();
  const std::string a = sessions.Start("ana", t0);
  const std::string b = sessions.Start("rui", t0);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // The use at 59 s moves the end to 119 s, so 118 s still passes and moves it to 178 s. At
  // exactly 178 s the session is over: the limit itself is already too late.
  EXPECT_EQ(sessions.Use(a, t0 + 59s).value_or(""), "ana");
  // Each use starts the idle time again.
  EXPECT_EQ(sessions.Use(a, t0 + 118s).value_or(""), "ana");
  EXPECT_FALSE(sessions.Use(b, t0 + 118s));  // idle for 118 s
  EXPECT_FALSE(sessions.Use(a, t0 + 178s));
  const std::string c = sessions.Start("ana", t0);
  std::string wrong = c;
  // Picks a character that surely differs from the one there, so the id is wrong in just one
  // place.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(sessions.Use(wrong, t0));
  EXPECT_FALSE(sessions.Use(c.substr(1), t0));
  sessions.End(c);
  EXPECT_FALSE(sessions.Use(c, t0));
}

TEST(SecretsTest, RandomIdsDoNotRepeatAndPasswordsVerify) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.insert(RandomHex(32));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));

  const std::string hash = HashPassword("correct horse");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find("correct"), std::string::npos);
  // Two hashes of one password differ, so a password cannot be checked by hashing it again and
  // comparing; VerifyPassword has to read the stored hash.
  EXPECT_NE(HashPassword("correct horse"), hash);  // salted
  EXPECT_TRUE(VerifyPassword(hash, "correct horse"));
  EXPECT_FALSE(VerifyPassword(hash, "correct horsE"));
  EXPECT_FALSE(VerifyPassword(hash, ""));
  // A stored text that is not a hash does not verify, even when it equals the password given.
  EXPECT_FALSE(VerifyPassword("plain text", "plain text"));
}

TEST(RateLimitTest, FailuresBeyondTheLimitWaitForTheWindow) {
  TRateLimit limit(3, 60s);
  const auto t0 = TRateLimit::TClock::now();
  // Three failures at 0, 1 and 2 s. Before each of them there is no wait yet, as fewer than three
  // have been counted.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(limit.RetryAfter("10.0.0.1", t0 + i * 1s), 0);
    limit.Fail("10.0.0.1", t0 + i * 1s);
  }
  // The oldest failure, at 0 s, leaves the window at 60 s, so at 10 s there are 50 s to wait.
  EXPECT_EQ(limit.RetryAfter("10.0.0.1", t0 + 10s), 50);
  EXPECT_EQ(limit.RetryAfter("10.0.0.2", t0 + 10s), 0);  // another key
  EXPECT_EQ(limit.RetryAfter("10.0.0.1", t0 + 60s), 0);  // the first failure aged out
  limit.Fail("10.0.0.1", t0 + 60s);
  // The failures at 1, 2 and 60 s count now; the oldest leaves at 61 s, so the wait is 1 s.
  EXPECT_EQ(limit.RetryAfter("10.0.0.1", t0 + 60s), 1);
}

class UsersFileTest : public ::testing::Test {
 protected:
  // A new directory for each test, removed with all it holds, so the users and audit files of
  // different tests do not meet.
  void SetUp() override { FDir = os::MakeTempDirectory("zk-users-"); }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(UsersFileTest, SavedWholeOwnersOnlyAndReadBack) {
  const auto path = FDir / "users.json";
  // With true, a file that does not exist gives an empty list, as for a first user; without it,
  // loading a missing file throws, as the end of this test checks.
  TUsersFile users = TUsersFile::Load(path, true);
  EXPECT_TRUE(users.Users().empty());
  TUser ana{"ana", false, {}, HashPassword("pw-ana")};
  // Commas separate as well as semicolons, and the list is put in order: "3,1" reads back as
  // "1;3".
  ParseCompanies("3,1", ana);
  users.Add(ana);
  users.Add({"rui", true, {}, HashPassword("pw-rui")});
  users.Save(path);
#ifndef _WIN32
  // The file holds password hashes, so only its owner may read or write it. Windows has no such
  // permission bits to compare.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  const TUsersFile back = TUsersFile::Load(path);
  ASSERT_EQ(back.Users().size(), 2u);
  EXPECT_EQ(CompaniesText(*back.Find("ana")), "1;3");
  EXPECT_TRUE(back.Find("rui")->AllCompanies);
  EXPECT_TRUE(VerifyPassword(back.Find("ana")->PasswordHash, "pw-ana"));
  EXPECT_EQ(back.Find("nobody"), nullptr);

  // Each broken file with a part of the message it must give, so that a file refused for another
  // reason does not pass.
  const std::pair<const char*, const char*> broken[] = {
      {"not json", "expected a JSON object"},
      {R"({"users":[{"name":"a b","companies":"all","password":"x"}]})", "not valid"},
      {R"({"users":[{"name":"a","companies":[],"password":"x"}]})", "neither"},
      {R"({"users":[{"name":"a","companies":"all"}]})", "password hash"},
  };
  for (const auto& [text, why] : broken) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before Load reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
      TUsersFile::Load(path);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(why), std::string::npos) << e.Message();
    }
  }
  EXPECT_THROW(TUsersFile::Load(FDir / "missing.json"), Exception);
}

TEST_F(UsersFileTest, AuditLinesAreWholeJsonInOrder) {
  const auto path = FDir / "audit.jsonl";
  {
    // The scope closes the first audit before the second opens the same file; the three lines
    // found at the end show that opening it again keeps what was there.
    TAudit audit(path);
    audit.Write("ana", "127.0.0.1", "sign-in", {{"outcome", "ok"}});
    // The message holds a line break. It must be escaped in the JSON, or this entry would take two
    // lines and the parsing below would fail.
    audit.Write("", "127.0.0.1", "sign-in", {{"outcome", "refused"}, {"message", "x\ny"}});
  }
  {
    TAudit again(path);  // appends
    again.Write("ana", "127.0.0.1", "download", {{"bytes", 10}});
  }
  std::ifstream in(path);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line))
    lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["action"], "sign-in");
  EXPECT_EQ(lines[1]["message"], "x\ny");
  EXPECT_EQ(lines[2]["bytes"], 10);
  // The final Z marks the time as UTC, so lines compare without knowing the server's time zone.
  EXPECT_EQ(lines[2]["time"].get<std::string>().back(), 'Z');
}

}  // namespace
}  // namespace zk
