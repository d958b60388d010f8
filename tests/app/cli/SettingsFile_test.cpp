// Settings files (--config FILE): zkhost run as a person runs it, with the file written by the
// test; what wins, and the message of each kind of mistake, naming the file's line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/ZkhostRun.h"

namespace zk::test {
namespace {

using ::testing::HasSubstr;

class SettingsFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new std::string(TempDir("settings-file"));
    Db = new std::string(*Dir + "/demo.sqlite");
    const TRun made = RunZkhost({"demo-db", *Db, "--bills", "40", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  static void TearDownTestSuite() {
    delete Dir;
    delete Db;
  }
  static std::string Settings(const std::string& name, const std::string& text) {
    const std::string path = *Dir + "/" + name;
    WriteFile(path, text);
    return path;
  }
  static std::string* Dir;
  static std::string* Db;
};
std::string* SettingsFileTest::Dir = nullptr;
std::string* SettingsFileTest::Db = nullptr;

// What the file gives is taken; what the command line gives wins over it, a list of several
// values included; a section of another command is not read.
TEST_F(SettingsFileTest, TheFileGivesWhatTheCommandLineDoesNot) {
  const std::string file = Settings("print.conf",
                                    "# the report of the first half\n"
                                    "db = " + *Db + "\n"
                                    "param = [\"pDataInicial=01/01/2025\", 'pDataFinal=30/06/2025', \"pModelo=2\"]\n"
                                    "format = trace\n"
                                    "quiet = true\n"
                                    "[serve]\n"
                                    "listen = not an address\n"
                                    "unknown-to-print = 1\n");
  const TRun fromFile = RunZkhost({"print", "--config", file});
  ASSERT_EQ(fromFile.Status, 0) << fromFile.Err;
  EXPECT_THAT(fromFile.Out, HasSubstr("{\"event\":\"section\""));
  EXPECT_EQ(fromFile.Err, "");

  const TRun direct = RunZkhost({"print", "--db", *Db, "-p", "pDataInicial=01/01/2025", "-p",
                                 "pDataFinal=30/06/2025", "-p", "pModelo=2", "--format", "trace",
                                 "--quiet"});
  ASSERT_EQ(direct.Status, 0) << direct.Err;
  EXPECT_EQ(fromFile.Out, direct.Out);

  // The command line's format and its own -p list replace the file's wholly (the file's
  // pModelo=2 is not added to them).
  const TRun overridden = RunZkhost({"print", "--config=" + file, "--format", "text", "-p",
                                     "pDataInicial=01/01/2025", "-p", "pDataFinal=31/01/2025"});
  ASSERT_EQ(overridden.Status, 0) << overridden.Err;
  EXPECT_THAT(overridden.Out, HasSubstr("Modelo analítico"));
  EXPECT_THAT(overridden.Out, HasSubstr("01/01/2025 a 31/01/2025"));

  // A database of the file that does not exist is never read when the command line gives one.
  const std::string wrongDb = Settings("wrong-db.conf", "db = " + *Dir + "/none.sqlite\n");
  const TRun wins = RunZkhost({"print", "--config", wrongDb, "--db", *Db, "-p",
                               "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025", "--quiet"});
  EXPECT_EQ(wins.Status, 0) << wins.Err;
}

// Each mistake is a usage error (status 2) whose message names the file's line and says what
// is wrong; nothing runs.
TEST_F(SettingsFileTest, MistakesNameTheLine) {
  struct Case {
    const char* name;
    const char* command;
    std::string text;
    std::string message;  // after "zkhost: FILE"
  };
  const std::string db = "db = " + *Db + "\n";
  const std::vector<Case> cases = {
      {"unknown key", "serve", db + "lissten = 127.0.0.1:0\n",
       ":2: unknown setting 'lissten': zkhost serve has no option --lissten"},
      {"the file's own option", "serve", db + "config = other.conf\n",
       ":2: unknown setting 'config': zkhost serve has no option --config"},
      {"bad number", "serve", db + "max-runs = 0\n",
       ":2: max-runs: expected a whole number of at least 1, found \"0\""},
      {"bad database", "print", "\n\ndb = " + *Dir + "/none.sqlite\n",
       ":3: db: --db " + *Dir + "/none.sqlite: no such file"},
      {"bad flag", "print", db + "quiet = maybe\n", ":2: quiet: expected true or false"},
      {"list for one value", "print", db + "format = [\"text\", \"pdf\"]\n",
       ":2: format: takes one value, not a list"},
      {"not a setting", "print", db + "listen\n", ":2: expected KEY = VALUE, found \"listen\""},
      {"unclosed quote", "print", db + "locale = \"pt_BR\n", ":2: the quote \" is not closed"},
      {"unclosed list", "print", db + "param = [\"pModelo=2\"\n", ":2: the list [ is not closed"},
      {"given twice", "print", db + "locale = pt_BR\nlocale = en_US\n",
       ":3: the setting locale is given twice"},
      {"text after the value", "print", db + "locale = \"pt_BR\" en\n",
       ":2: unexpected text after the value: \"en\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Settings("bad.conf", c.text);
    const TRun run = RunZkhost({c.command, "--config", file});
    EXPECT_EQ(run.Status, 2);
    EXPECT_THAT(run.Err, HasSubstr("zkhost: " + file + c.message)) << run.Err;
    EXPECT_EQ(run.Out, "");
  }

  const TRun missing = RunZkhost({"print", "--config", *Dir + "/absent.conf"});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_THAT(missing.Err, HasSubstr("--config " + *Dir + "/absent.conf: cannot read the file"));
}

}  // namespace
}  // namespace zk::test
