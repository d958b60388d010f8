#include "tests/app/ZkhostRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zk::test {

namespace fs = std::filesystem;

std::string ZkhostPath() {
  return std::string(ZK_BINARY_DIR) + "/bin/zkhost";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string TempDir(const std::string& name) {
  // One directory per process: CTest runs each test case as a process of its own, in
  // parallel.
  const fs::path dir =
      fs::path(ZK_BINARY_DIR) / "tests-tmp" / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    environment.emplace_back(*e);
  for (const auto& extra : env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(extra);
  }
  return environment;
}

std::vector<std::string> SanitizerEnvironment(const std::vector<std::string>& env) {
  // Under the sanitizers, what fontconfig keeps for itself is not reported as the program's.
  std::vector<std::string> all = {"LSAN_OPTIONS=suppressions=" + std::string(ZK_SOURCE_DIR) +
                                  "/tests/app/lsan.supp"};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

// The argument and environment vectors execve wants; they point into the given strings,
// which must outlive the call.
std::vector<char*> ExecArgs(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> ExecEnvironment(std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  char outName[] = "/tmp/zkhost-out-XXXXXX";
  char errName[] = "/tmp/zkhost-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  if (out < 0 || err < 0) throw std::runtime_error("mkstemp failed");

  std::vector<std::string> environment = Environment(env);
  const std::vector<char*> argv = ExecArgs(program, args);
  const std::vector<char*> envp = ExecEnvironment(environment);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out);
  close(err);
  TRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadFile(outName);
  run.Err = ReadFile(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

TRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slaveName = ptsname(master);
  std::vector<std::string> environment = Environment(SanitizerEnvironment(env));
  const std::string program = ZkhostPath();
  const std::vector<char*> argv = ExecArgs(program, args);
  const std::vector<char*> envp = ExecEnvironment(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Read while the program runs, so that it never waits on a full terminal.
  TRun run;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.Out.append(buffer, static_cast<size_t>(got));
        continue;
      }
    }
    if (exited) break;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(master);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TRun RunZkhost(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return RunProgram(ZkhostPath(), args, SanitizerEnvironment(env));
}

}  // namespace zk::test
