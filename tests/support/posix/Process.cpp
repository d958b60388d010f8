/*
 * Starts programs for the tests with fork and exec, either to completion with their output
 * collected, or in the background with standard output on a pipe. Both ways standard input is
 * /dev/null and standard error goes to a file. A background process is reaped once, by Wait or
 * Stop, which share its Pid and Status, and the destructor stops it before closing the pipe.
 * ResidentBytes stands apart and measures the calling process.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/StopSignals.h"
#include "tests/support/posix/Exec.h"

namespace zk::test {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  // Files, not pipes, take the outputs: the program never waits on a reader.
  char outName[] = "/tmp/zktest-out-XXXXXX";
  char errName[] = "/tmp/zktest-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  if (out < 0 || err < 0) throw std::runtime_error("mkstemp failed");

  // Built before the fork: in the child of a multithreaded process only async-signal-safe calls
  // are allowed until exec.
  TExec exec(program, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    exec.Run();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out);
  close(err);
  TRun run;
  // An exit code is kept as it is, and a death by signal becomes 128 plus its number: exit(3)
  // gives 3, SIGKILL (9) gives 137.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = Slurp(outName);
  run.Err = Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

struct TBackgroundProcess::TImpl {
  pid_t Pid = -1;
  int Out = -1;  // the reading end of its standard output
  int Status = -1;
};

TBackgroundProcess::TBackgroundProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& env,
                                       const std::string& errFile)
    : FImpl(new TImpl) {
  int out[2];
  if (pipe(out) != 0) {
    delete FImpl;
    throw std::runtime_error("pipe failed");
  }
  TExec exec(program, args, env);
  FImpl->Pid = fork();
  if (FImpl->Pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    exec.Run();
  }
  // If the parent kept this writing end, ReadLine would never see the end of the output.
  close(out[1]);
  FImpl->Out = out[0];
  if (FImpl->Pid < 0) {
    close(FImpl->Out);
    delete FImpl;
    throw std::runtime_error("fork failed");
  }
}

TBackgroundProcess::~TBackgroundProcess() {
  Stop();
  close(FImpl->Out);
  delete FImpl;
}

// Reads byte by byte, so nothing past the newline is taken from the pipe. An empty string is
// either a blank line or the end of the output.
std::string TBackgroundProcess::ReadLine() {
  std::string line;
  char c;
  while (read(FImpl->Out, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return line;
}

long TBackgroundProcess::Id() const {
  return static_cast<long>(FImpl->Pid);
}

int TBackgroundProcess::Wait() {
  if (FImpl->Pid <= 0) return FImpl->Status;
  int status = 0;
  waitpid(FImpl->Pid, &status, 0);
  // Marks the child as reaped: later calls return the stored status and never signal a process
  // number that the system may have reused.
  FImpl->Pid = -1;
  FImpl->Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return FImpl->Status;
}

int TBackgroundProcess::Stop() {
  if (FImpl->Pid <= 0) return FImpl->Status;
  os::RequestStop(FImpl->Pid);
  int status = 0;
  waitpid(FImpl->Pid, &status, 0);
  FImpl->Pid = -1;
  FImpl->Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return FImpl->Status;
}

int TBackgroundProcess::Interrupt() {
  if (FImpl->Pid <= 0) return FImpl->Status;
  kill(FImpl->Pid, SIGINT);
  return Wait();
}

// Multiplies the second field of statm, the resident pages, by the page size: 1000 pages of 4096
// bytes give 4096000.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace zk::test
