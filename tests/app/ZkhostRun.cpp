#include "tests/app/ZkhostRun.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "host/data/Connection.h"
#include "platform/os/Process.h"

namespace zk::test {

namespace fs = std::filesystem;

namespace {

// The folders made by TempDir in this process. They are removed when every test of the
// process passed, so that repeated runs of the suite do not fill the disk; a failing
// process keeps them for whoever reads the failure.
class TTempDirs : public ::testing::Environment {
 public:
  void Add(const fs::path& dir) {
    std::lock_guard<std::mutex> lock(FMutex);
    FDirs.push_back(dir);
  }
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::lock_guard<std::mutex> lock(FMutex);
    for (const fs::path& dir : FDirs) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    FDirs.clear();
  }

 private:
  std::mutex FMutex;
  std::vector<fs::path> FDirs;
};

TTempDirs& MadeTempDirs() {
  // Owned by googletest once registered; registered before any test runs.
  static TTempDirs* dirs =
      static_cast<TTempDirs*>(::testing::AddGlobalTestEnvironment(new TTempDirs));
  return *dirs;
}

[[maybe_unused]] const bool kTempDirsRegistered = (MadeTempDirs(), true);

}  // namespace

std::string ZkhostPath() {
  return std::string(ZK_BINARY_DIR) + "/bin/zkhost" + ZK_EXECUTABLE_SUFFIX;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line ends as stored, so comparisons are byte for byte; a file that cannot be
  // opened reads as an empty string.
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(fs::u8path(path), std::ios::binary);
  out << text;
}

std::string TempDir(const std::string& name) {
  // One directory per process: CTest runs each test case as a process of its own, in
  // parallel.
  const fs::path dir =
      fs::path(ZK_BINARY_DIR) / "tests-tmp" / (name + "-" + std::to_string(os::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  MadeTempDirs().Add(dir);
  return dir.generic_string();
}

std::vector<std::string> ZkhostEnvironment(const std::vector<std::string>& env) {
  // Under the sanitizers, what fontconfig keeps for itself is not reported as the program's.
  std::vector<std::string> all = {"LSAN_OPTIONS=suppressions=" + std::string(ZK_SOURCE_DIR) +
                                  "/tests/app/lsan.supp"};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

TRun RunZkhost(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return RunProgram(ZkhostPath(), args, ZkhostEnvironment(env));
}

TRun RunZkhostOnTerminal(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  return RunOnTerminal(ZkhostPath(), args, ZkhostEnvironment(env));
}

std::string SourcePath(const std::string& relative) {
  return std::string(ZK_SOURCE_DIR) + "/" + relative;
}

void MakeDatabase(const std::string& file, const std::vector<std::string>& scripts,
                  const std::string& sql) {
  fs::remove(fs::u8path(file));
  TzkOpenOptions options;
  options.ReadOnly = false;
  options.Create = true;
  auto connection = OpenConnection(file, options);
  for (const std::string& script : scripts) connection->ExecuteScript(ReadFile(SourcePath(script)));
  if (!sql.empty()) connection->ExecuteScript(sql);
}

}  // namespace zk::test
