// The files zkhost print writes (-o, --sql-log): there whole or not at all. A failed, stopped
// or broken-off run leaves what was at those paths as it was and no file of its own beside
// them; the database is never one of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/data/Connection.h"
#include "tests/app/ZkhostRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};
const char kEarlier[] = "the report of an earlier run\n";

// Every format: a failed run keeps nothing of any of them.
std::vector<std::string> DocumentFormats() {
  std::vector<std::string> formats = {"text", "html", "xlsx", "csv", "trace"};
  if (ZK_WITH_PDF) formats.push_back("pdf");
  return formats;
}

// The hidden files in `dir`: what a run left of the files it had not put in place.
std::vector<std::string> HiddenFiles(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) hidden.push_back(name);
  }
  return hidden;
}

class WrittenFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir() = TempDir("written-files");
    Db() = Dir() + "/demo.sqlite";
    const TRun made = RunZkhost({"demo-db", Db(), "--bills", "300", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  static std::string& Dir() {
    static std::string dir;
    return dir;
  }
  static std::string& Db() {
    static std::string db;
    return db;
  }

  // A folder of its own for the files of one case.
  static std::string CaseDir(const std::string& name) {
    const std::string dir = Dir() + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }

  // A demo database of 100000 bills, made once: a run on it lasts long enough to be stopped.
  static std::string BigDb() {
    const std::string big = Dir() + "/big.sqlite";
    if (!fs::exists(big)) {
      const TRun made = RunZkhost({"demo-db", big, "--bills", "100000", "--quiet"});
      EXPECT_EQ(made.Status, 0) << made.Err;
    }
    return big;
  }

  // Waits until a run writing its SQL log over `dir`/statements.jsonl has executed statements:
  // the hidden log beside the earlier one has grown. False after 60 s without.
  static bool WaitUntilRunning(const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : HiddenFiles(dir)) {
        std::error_code error;
        if (name.starts_with(".statements.jsonl.") && fs::file_size(dir + "/" + name, error) > 0) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // print on `db` for the demo's period, with `extra` arguments after.
  static std::vector<std::string> PrintArgs(const std::string& db,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"print", "--db", db, "--quiet", "--locale", "pt_BR",
                                     "-p", "pDataInicial=01/01/2025", "-p",
                                     "pDataFinal=30/06/2025"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// A file a run would write that is the database is refused before the database is opened,
// with the option named; so are -o and --sql-log naming one file.
TEST_F(WrittenFilesTest, TheDatabaseIsNeverWritten) {
  const std::string dir = CaseDir("database");
  const std::string db = dir + "/demo.sqlite";
  fs::copy_file(Db(), db);
  const std::string bytes = ReadFile(db);
  const std::string link = dir + "/link.sqlite", hardLink = dir + "/hard.sqlite";
  fs::create_hard_link(db, hardLink);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"-o is the database",
       {"-o", db},
       "-o " + db + ": is the database (--db " + db + "); give another file for the report"},
      {"-o is a hard link to the database", {"-o", hardLink}, "-o " + hardLink + ": is the database"},
      {"--sql-log is the database",
       {"--sql-log", db},
       "--sql-log " + db + ": is the database (--db " + db + "); give another file for the SQL log"},
      {"-o and --sql-log are one new file",
       {"-o", dir + "/both.txt", "--sql-log", dir + "/./both.txt"},
       "--sql-log " + dir + "/./both.txt: is the file of -o " + dir +
           "/both.txt; give the report and the SQL log a file each"},
  };
#ifndef _WIN32
  fs::create_symlink("demo.sqlite", link);
  cases.push_back({"-o is a symbolic link to the database",
                   {"-o", link},
                   "-o " + link + ": is the database (--db " + db + ")"});
  cases.push_back({"--sql-log is a symbolic link to the database",
                   {"-o", dir + "/report.txt", "--sql-log", link},
                   "--sql-log " + link + ": is the database"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = RunZkhost(PrintArgs(db, c.args), kFixedTime);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr(c.message));
    EXPECT_EQ(ReadFile(db), bytes) << "the database changed";
    EXPECT_FALSE(fs::exists(dir + "/report.txt"));
    EXPECT_FALSE(fs::exists(dir + "/both.txt"));
    EXPECT_THAT(HiddenFiles(dir), ::testing::IsEmpty());
  }
}

// A run that fails after its files were opened, in any format, leaves the files that were at
// -o and --sql-log as they were, and nothing beside them; where there were none, it leaves
// none.
TEST_F(WrittenFilesTest, AFailedRunLeavesTheEarlierFiles) {
  const std::string dir = CaseDir("failed");
  const std::string noTables = dir + "/no-tables.sqlite";
  {
    TzkOpenOptions options;
    options.ReadOnly = false;
    options.Create = true;
    OpenConnection(noTables, options)->ExecuteScript("create table CLIENTE (ID integer)");
  }
  const std::string notDb = dir + "/not-a-database.sqlite";
  WriteFile(notDb, "not a database\n");
  struct Case {
    std::string name;
    std::string db;
    std::vector<std::string> formats;
    // Runs zkhost with the file size limited (POSIX: RLIMIT_FSIZE, SIGXFSZ ignored), so that
    // writes fail as on a full disk.
    bool diskFull;
    std::string message;
    bool earlier = true;  // false: no file at -o or --sql-log before the run
  };
  std::vector<Case> cases = {
      {"a database without the report's tables", noTables, DocumentFormats(), false,
       "has no table EMPRESA"},
      {"a file that is no database, and no earlier files", notDb, DocumentFormats(), false,
       "file is not a database", false},
  };
#ifndef _WIN32
  cases.push_back({"a full disk", Db(), DocumentFormats(), true, "File too large"});
#endif
  const std::string out = dir + "/report", log = dir + "/statements.jsonl";
  for (const Case& c : cases) {
    for (const std::string& format : c.formats) {
      SCOPED_TRACE(c.name + ", " + format);
      if (c.earlier) {
        WriteFile(out, kEarlier);
        WriteFile(log, kEarlier);
      } else {
        fs::remove(out);
        fs::remove(log);
      }
      const std::vector<std::string> args =
          PrintArgs(c.db, {"--format", format, "-o", out, "--sql-log", log});
      TRun run;
      if (c.diskFull) {
        std::vector<std::string> limited = {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"",
                                            ZkhostPath()};
        limited.insert(limited.end(), args.begin(), args.end());
        run = RunProgram("/bin/sh", limited, ZkhostEnvironment(kFixedTime));
      } else {
        run = RunZkhost(args, kFixedTime);
      }
      EXPECT_EQ(run.Status, 1) << run.Err;
      EXPECT_THAT(run.Err, HasSubstr(c.message));
      if (c.earlier) {
        EXPECT_EQ(ReadFile(out), kEarlier);
        EXPECT_EQ(ReadFile(log), kEarlier);
      } else {
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(log));
      }
      EXPECT_THAT(HiddenFiles(dir), ::testing::IsEmpty());
    }
  }
}

// A successful run replaces the earlier file whole, keeping its permissions; a new file gets
// those of the umask; a link stays a link to the file replaced; a device is written in place.
TEST_F(WrittenFilesTest, ASuccessfulRunReplacesTheEarlierFileWhole) {
  const std::string dir = CaseDir("replaced");
  const TRun shown = RunZkhost(PrintArgs(Db(), {}), kFixedTime);
  ASSERT_EQ(shown.Status, 0) << shown.Err;
  ASSERT_FALSE(shown.Out.empty());

  const std::string earlier = dir + "/earlier.txt";
  WriteFile(earlier, std::string(shown.Out.size() * 2, 'x'));  // longer than the report
  TRun run = RunZkhost(PrintArgs(Db(), {"-o", earlier}), kFixedTime);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(ReadFile(earlier) == shown.Out) << "not the report alone";

#ifndef _WIN32
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(earlier, readable);
  run = RunZkhost(PrintArgs(Db(), {"-o", earlier}), kFixedTime);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(fs::status(earlier).permissions(), readable);

  const mode_t mask = umask(0);
  umask(mask);
  const std::string fresh = dir + "/new.txt";
  run = RunZkhost(PrintArgs(Db(), {"-o", fresh}), kFixedTime);
  ASSERT_EQ(run.Status, 0) << run.Err;
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  const std::string target = dir + "/target.txt", link = dir + "/link.txt";
  WriteFile(target, kEarlier);
  fs::create_symlink("target.txt", link);
  run = RunZkhost(PrintArgs(Db(), {"-o", link}), kFixedTime);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(ReadFile(target) == shown.Out);

  // Names of what is open already are written, not replaced (nothing can be made in /dev).
  run = RunZkhost(PrintArgs(Db(), {"-o", "/dev/stdout"}), kFixedTime);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(run.Out == shown.Out);
  run = RunZkhost(PrintArgs(Db(), {"-o", "/dev/null", "--sql-log", "/dev/null"}), kFixedTime);
  EXPECT_EQ(run.Status, 0) << run.Err;
#endif
  EXPECT_THAT(HiddenFiles(dir), ::testing::IsEmpty());
}

// Ctrl-C in the run's console (SIGINT on POSIX; on Windows, which has no signals, the console's
// CTRL_C_EVENT) or a stop request as another program makes it (os::RequestStop: SIGTERM on
// POSIX; on Windows the stop event of the run's process) in the middle of a run ends it with
// the status of SIGINT or SIGTERM, the earlier files as they were and nothing beside them, in
// every format.
TEST_F(WrittenFilesTest, AStoppedRunLeavesTheEarlierFiles) {
  const std::string dir = CaseDir("stopped");
  const std::string big = BigDb();
  const std::string out = dir + "/report", log = dir + "/statements.jsonl";
  struct Case {
    std::string name;
    int (TBackgroundProcess::*stop)();
    int signal;
    std::string format;
  };
  // Each way to stop in every format.
  std::vector<Case> cases;
  for (const std::string& format : DocumentFormats()) {
    cases.push_back({"Ctrl-C (SIGINT), " + format, &TBackgroundProcess::Interrupt, SIGINT, format});
    cases.push_back(
        {"a stop request (SIGTERM), " + format, &TBackgroundProcess::Stop, SIGTERM, format});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(out, kEarlier);
    WriteFile(log, kEarlier);
    TBackgroundProcess run(ZkhostPath(),
                           PrintArgs(big, {"--format", c.format, "-o", out, "--sql-log", log}),
                           kFixedTime, Dir() + "/stopped.err");
    // The stop comes once the run has executed statements.
    EXPECT_TRUE(WaitUntilRunning(dir)) << "no hidden SQL log beside the earlier one";
    EXPECT_EQ((run.*c.stop)(), 128 + c.signal) << ReadFile(Dir() + "/stopped.err");
    EXPECT_EQ(ReadFile(out), kEarlier);
    EXPECT_EQ(ReadFile(log), kEarlier);
    EXPECT_THAT(HiddenFiles(dir), ::testing::IsEmpty());
  }
}

#ifndef _WIN32
// A run whose output pipe is closed ends by SIGPIPE, with the earlier SQL log as it was and
// nothing beside it.
TEST_F(WrittenFilesTest, ARunWhosePipeClosesLeavesTheEarlierFiles) {
  const std::string dir = CaseDir("pipe");
  const std::string big = BigDb();
  const std::string log = dir + "/statements.jsonl";
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(log, kEarlier);
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    char some[16];
    [[maybe_unused]] const ssize_t n = read(fd, some, sizeof some);
    close(fd);
  });
  const TRun run =
      RunZkhost(PrintArgs(big, {"--format", "trace", "-o", fifo, "--sql-log", log}), kFixedTime);
  reader.join();
  EXPECT_EQ(run.Status, 128 + SIGPIPE) << run.Err;
  EXPECT_EQ(ReadFile(log), kEarlier);
  EXPECT_THAT(HiddenFiles(dir), ::testing::IsEmpty());
}
#endif

}  // namespace
}  // namespace zk::test
