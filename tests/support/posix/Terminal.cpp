/*
 * Runs a program with its standard output and error on a pseudo-terminal and returns what it wrote
 * as one text in Out, since both streams share the terminal. The parent alternates between reading
 * the master side and polling for the child's exit.
 */
#include "tests/support/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/posix/Exec.h"

namespace zk::test {

std::optional<std::string> TerminalUnavailable() {
  return std::nullopt;
}

TRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slaveName = ptsname(master);
  TExec exec(program, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session detaches the child from the test's own terminal before it opens the slave
    // side.
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    exec.Run();
  }
  // Read while the program runs, so that it never waits on a full terminal.
  TRun run;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  while (true) {
    pollfd p{master, POLLIN, 0};
    // A hang-up also wakes poll; read then fails and control falls through to the exit check.
    if (poll(&p, 1, 50) > 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.Out.append(buffer, static_cast<size_t>(got));
        continue;
      }
    }
    // Tested before waitpid, so that after the exit is seen one more round collects output still
    // waiting in the terminal.
    if (exited) break;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(master);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace zk::test
