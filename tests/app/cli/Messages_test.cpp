// Every message zkhost writes about a value it was given shows that value escaped: a control
// character of a command-line value, a file name or an environment variable never reaches the
// person's terminal as a command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A window-title sequence, a bell and a clear-screen sequence.
const std::string kHostile = "\x1b]0;t\x07\x1b[2J";
const std::string kShown = "\\x1b]0;t\\x07\\x1b[2J";

// The first control character of `text` other than a newline, or -1.
int FirstControl(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) return c;
  }
  return -1;
}

TEST(MessagesTest, EveryEchoedValueIsEscaped) {
  const std::string dir = TempDir("messages");
  const std::string db = dir + "/fixture.sqlite";
  {
    TzkOpenOptions options;
    options.ReadOnly = false;
    options.Create = true;
    fs::remove(db);
    OpenConnection(db, options)
        ->ExecuteScript(ReadFile(std::string(ZK_SOURCE_DIR) + "/reports/schema.sql"));
  }
  const std::vector<std::string> period = {"-p", "pDataInicial=01/01/2025", "-p",
                                           "pDataFinal=30/06/2025"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shown = kShown;  // how the value appears in the message
  };
  const std::vector<Case> cases = {
      {"a date", {"print", "--db", db, "-p", "pDataInicial=01/01/2025" + kHostile}, {}},
      // (";" separates codes: this value's pieces are checked one by one)
      {"a code of a filter",
       {"print", "--db", db, "-p", "pCodigoPessoa=1;7" + kHostile},
       {},
       "\"7\\x1b]0\""},
      {"a choice", {"print", "--db", db, "-p", "pTipo=Sai" + kHostile}, {}},
      {"a parameter's name", {"print", "--db", db, "-p", "p" + kHostile + "=1"}, {}},
      {"a parameter without a value", {"print", "--db", db, "-p", "p" + kHostile}, {}},
      {"the form's date", {"form", "--db", db, "-p", "pDataFinal=" + kHostile}, {}},
      {"a missing database", {"print", "--db", dir + "/" + kHostile + ".sqlite"}, {}},
      {"an output that cannot be made", {"print", "--db", db, "-o", dir + "/none/" + kHostile}, {}},
      {"a SQL log that cannot be made",
       {"print", "--db", db, "--sql-log", dir + "/none/" + kHostile},
       {}},
      {"a locale", {"print", "--db", db, "--locale", "pt" + kHostile}, {}},
      {"a missing module", {"print", "--db", db, "--module", dir + "/" + kHostile + ".so"}, {}},
      {"a missing definition",
       {"print", "--db", db, "--definition", dir + "/" + kHostile + ".json"},
       {}},
      {"a format", {"print", "--db", db, "--format", kHostile}, {}},
      {"an unknown option", {"print", "--db", db, "--" + kHostile}, {}},
      {"ZK_THREADS", {"print", "--db", db}, {"ZK_THREADS=" + kHostile}},
      {"a demo database where no folder is",
       {"demo-db", dir + "/none/" + kHostile + ".sqlite", "--bills", "1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    if (args[0] != "demo-db") args.insert(args.end(), period.begin(), period.end());
    const TRun run = RunZkhost(args, c.env);
    EXPECT_NE(run.Status, 0) << run.Err;
    EXPECT_EQ(FirstControl(run.Err), -1) << run.Err;
    EXPECT_EQ(FirstControl(run.Out), -1) << run.Out;
    EXPECT_THAT(run.Err, HasSubstr(c.shown));
  }
}

}  // namespace
}  // namespace zk::test
