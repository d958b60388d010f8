#pragma once

#include <string>
#include <vector>

namespace zk::test {

// What one run of the zkhost program gave.
struct TRun {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
  std::string Err;
};

// The zkhost of the build tree.
std::string ZkhostPath();

// Runs `program` with `args`, standard input from /dev/null, the environment of the test plus
// `env` ("NAME=VALUE"), and collects its exit status and both outputs.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});
TRun RunZkhost(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Runs zkhost with standard output and standard error on a pseudo-terminal, as a person at a
// terminal sees it; Out holds everything the terminal showed (Err stays empty).
TRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// A fresh directory for one test's files under the build tree, of this process alone.
std::string TempDir(const std::string& name);

}  // namespace zk::test
