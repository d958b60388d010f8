#include "tests/support/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = Slurp(outName);
  run.Err = Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace zk::test
