#pragma once

// The argument and environment vectors of one execve, made before fork so that the child
// allocates nothing. Private to tests/support/posix.

#include <string>
#include <vector>

namespace zk::test {

class TExec {
 public:
  // The environment is the test's own plus `env` ("NAME=VALUE", replacing that name).
  TExec(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env);

  // In the child: execve, or _exit(127) with the reason on standard error.
  [[noreturn]] void Run() const;

 private:
  std::string FProgram;
  std::vector<std::string> FArgs;
  std::vector<std::string> FEnvironment;
  std::vector<char*> FArgv;
  std::vector<char*> FEnvp;
};

}  // namespace zk::test
