#pragma once

// zkhost serve as the HTTP tests start it: on a free port of 127.0.0.1, in a folder of the
// test's own that holds its standard error and its audit file.

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/app/ZkhostRun.h"

namespace zk::test {

class TServeProcess {
 public:
  // `dir` is the test's folder (made already, e.g. by TempDir); `args` follow
  // `serve --listen 127.0.0.1:0 --audit DIR/audit.jsonl`.
  TServeProcess(std::string dir, const std::vector<std::string>& args) : FDir(std::move(dir)) {
    std::vector<std::string> argv = {"serve", "--listen", "127.0.0.1:0", "--audit", AuditFile()};
    argv.insert(argv.end(), args.begin(), args.end());
    FProcess = std::make_unique<TBackgroundProcess>(
        ZkhostPath(), argv,
        std::vector<std::string>{"LSAN_OPTIONS=suppressions=" + SourcePath("tests/app/lsan.supp")},
        FDir + "/stderr");
    // The first line is the link: http://127.0.0.1:PORT/[?token=TOKEN]
    FUrl = FProcess->ReadLine();
    if (const size_t mark = FUrl.find("?token="); mark != std::string::npos) {
      FToken = FUrl.substr(mark + 7);
    }
    if (const size_t colon = FUrl.rfind(':'); colon != std::string::npos) {
      FPort = std::atoi(FUrl.c_str() + colon + 1);
    }
  }
  ~TServeProcess() { FProcess->Stop(); }

  // Stops the server as a person would; its exit status (again on a later call).
  int Stop() { return FProcess->Stop(); }

  int Port() const { return FPort; }
  const std::string& Url() const { return FUrl; }
  const std::string& Token() const { return FToken; }
  std::string AuditFile() const { return FDir + "/audit.jsonl"; }
  std::string Err() const { return ReadFile(FDir + "/stderr"); }
  std::vector<nlohmann::json> Audit() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadFile(AuditFile()));
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  // A client of no session of its own.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", FPort);
    client.set_read_timeout(120);
    return client;
  }

 private:
  std::string FDir;
  std::unique_ptr<TBackgroundProcess> FProcess;
  std::string FUrl;
  std::string FToken;
  int FPort = 0;
};

}  // namespace zk::test
