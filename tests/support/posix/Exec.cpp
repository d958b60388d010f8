/*
 * Builds the argument and environment arrays in the constructor, leaving Run only to hand them to
 * execve.
 */
#include "tests/support/posix/Exec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zk::test {

TExec::TExec(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env)
    : FProgram(program), FArgs(args) {
  for (char** e = environ; *e != nullptr; ++e)
    FEnvironment.emplace_back(*e);
  for (const auto& extra : env) {
    // Keeps the '=' so that "A=1" replaces A but not AB.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(FEnvironment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    FEnvironment.push_back(extra);
  }
  FArgv.push_back(FProgram.data());
  for (auto& a : FArgs)
    FArgv.push_back(a.data());
  FArgv.push_back(nullptr);
  // Pointers are taken after the last string is added, since growth could move the strings.
  for (auto& e : FEnvironment)
    FEnvp.push_back(e.data());
  FEnvp.push_back(nullptr);
}

void TExec::Run() const {
  // Returns only on failure; _exit then ends the process without exit handlers or stdio flushing.
  execve(FProgram.c_str(), FArgv.data(), FEnvp.data());
  const char* why = std::strerror(errno);
  const char prefix[] = "cannot run ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, FProgram.data(), FProgram.size());
  (void)!write(2, ": ", 2);
  (void)!write(2, why, std::strlen(why));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace zk::test
