#pragma once

// Programs that a test runs, and the test program's own memory. One implementation per
// operating system (posix/, win32/).

#include <cstddef>
#include <string>
#include <vector>

namespace zk::test {

// What one run of a program gave.
struct TRun {
  int Status = -1;  // exit status; on POSIX 128 + signal for a program a signal ended
  std::string Out;
  std::string Err;
};

// Runs `program` (a path, never searched for) with `args`, standard input empty, the
// environment of the test plus `env` ("NAME=VALUE", replacing a variable of that name), and
// collects its exit status and both outputs as bytes. A program that cannot be started gives
// status 127 and the reason in Err. Texts are UTF-8; on Windows the arguments and the
// environment reach the program as UTF-16.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});

// A program running beside the test, started as RunProgram starts one, with its standard
// output read line by line and its standard error written into a file. The destructor stops
// it as Stop does.
class TBackgroundProcess {
 public:
  // Raises std::runtime_error when the program cannot be started.
  TBackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& errFile);
  ~TBackgroundProcess();
  TBackgroundProcess(const TBackgroundProcess&) = delete;
  TBackgroundProcess& operator=(const TBackgroundProcess&) = delete;

  // The next line of its standard output, without its end; empty once the output ended.
  std::string ReadLine();

  // Its process id (for a signal of the test's own).
  long Id() const;
  // Waits for it to end by itself; its exit status (as TRun::Status).
  int Wait();

  // Asks it to stop as a person would (os::RequestStop) and waits for it to end; its exit
  // status (as TRun::Status). A program that ended already just gives its status.
  int Stop();

  // Sends it what Ctrl-C in its console sends and waits for it to end; its exit status (as
  // TRun::Status). POSIX: SIGINT. Windows: CTRL_C_EVENT to the processes of the console it
  // was started with (by the helper zk_send_ctrl_c). A program that ended already just gives
  // its status.
  int Interrupt();

 private:
  struct TImpl;
  TImpl* FImpl;
};

// Memory of this process that is resident now, in bytes (the working set on Windows).
size_t ResidentBytes();

}  // namespace zk::test
