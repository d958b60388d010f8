#include "tests/support/Process.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/os/StopSignals.h"
#include "tests/support/win32/Spawn.h"
#include "tests/support/win32/Wide.h"

namespace zk::test {

namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result serves both as the file to start and as the program's first argument, so neither
// depends on how a relative path would be searched for.
std::filesystem::path AbsoluteProgram(const std::string& program) {
  return std::filesystem::absolute(std::filesystem::u8path(program));
}

// Starts `program` with the given standard handles; the process handle, or null with the
// system's reason in `why`.
HANDLE Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, HANDLE in, HANDLE out, HANDLE err,
             DWORD& processId, std::string& why) {
  const std::filesystem::path file = AbsoluteProgram(program);
  std::wstring commandLine = CommandLine(Narrow(file.wstring()), args);
  std::wstring environment = EnvironmentBlock(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Under Wine a process start can fail with ERROR_INTERNAL_ERROR while the machine is busy
  // starting many at once: that failure is Wine's, not the program's, and such a start is
  // tried again a few times, each retry said on the test's standard error so that a run shows
  // how often it happened. Every other failure to start is the test's.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                       &startup, &process)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt >= 4) {
      why = "cannot run " + program + ": " + SystemMessage(error);
      return nullptr;
    }
    std::fprintf(stderr, "[wine] starting %s failed (%s); trying again (attempt %d)\n",
                 program.c_str(), SystemMessage(error).c_str(), attempt + 2);
    std::fflush(stderr);
    Sleep(200 * (attempt + 1));
  }
  CloseHandle(process.hThread);
  processId = process.dwProcessId;
  return process.hProcess;
}

// Blocks without limit until the process ends. The handle stays open and remains the caller's to
// close.
int WaitFor(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  // Files, not pipes, take the outputs: the program never waits on a reader. Their names are
  // this process's and a count of its runs, so that runs started at once from several threads
  // never share a file.
  static std::atomic<unsigned long long> runs{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("zktest-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(++runs));
  const std::wstring outPath = base.wstring() + L".out", errPath = base.wstring() + L".err";
  TRun run;
  bool started = false;
  {
    // The inner block closes this process's handles to the files before they are read back and
    // deleted.
    const TInheritedFile in(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const TInheritedFile out(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const TInheritedFile err(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD id = 0;
    std::string why;
    HANDLE process = Start(program, args, env, in.Handle(), out.Handle(), err.Handle(), id, why);
    if (process == nullptr) {
      // A program that cannot be started looks to the test like one that exited with 127 and put
      // the reason on standard error, which is also what TExec::Run does on POSIX.
      run.Status = 127;
      run.Err = why + "\n";
    } else {
      started = true;
      run.Status = WaitFor(process);
      CloseHandle(process);
    }
  }
  // Skipped after a failed start: reading the empty error file would overwrite the reason already
  // in Err.
  if (started) {
    run.Out = Slurp(outPath);
    run.Err = Slurp(errPath);
  }
  DeleteFileW(outPath.c_str());
  DeleteFileW(errPath.c_str());
  return run;
}

struct TBackgroundProcess::TImpl {
  HANDLE Process = nullptr;
  HANDLE Out = nullptr;  // the reading end of its standard output
  DWORD Id = 0;
  int Status = -1;
};

TBackgroundProcess::TBackgroundProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& env,
                                       const std::string& errFile)
    : FImpl(new TImpl) {
  // This makes both pipe ends inheritable, though the child needs only the writing one.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&FImpl->Out, &write, &inherit, 0)) {
    delete FImpl;
    throw std::runtime_error("CreatePipe failed: " + SystemMessage(GetLastError()));
  }
  // Keeps the reading end out of the child, which would otherwise hold a reader of its own output
  // open.
  SetHandleInformation(FImpl->Out, HANDLE_FLAG_INHERIT, 0);
  std::string why;
  try {
    const TInheritedFile in(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const TInheritedFile err(std::filesystem::u8path(errFile).wstring(), GENERIC_WRITE,
                             CREATE_ALWAYS);
    FImpl->Process = Start(program, args, env, in.Handle(), write, err.Handle(), FImpl->Id, why);
  } catch (...) {
    // Opening NUL or the error file may throw. The destructor does not run for an object whose
    // constructor throws, so the pipe and FImpl are released by hand.
    CloseHandle(write);
    CloseHandle(FImpl->Out);
    delete FImpl;
    throw;
  }
  // The child has its own copy of the writing end by now. If this one stayed open, ReadLine would
  // block instead of seeing the end of the output.
  CloseHandle(write);
  if (FImpl->Process == nullptr) {
    CloseHandle(FImpl->Out);
    delete FImpl;
    throw std::runtime_error(why);
  }
}

TBackgroundProcess::~TBackgroundProcess() {
  // Ends the program if it still runs, so none outlives the object; after an earlier Wait or Stop
  // this returns at once.
  Stop();
  CloseHandle(FImpl->Out);
  delete FImpl;
}

// Takes one byte at a time so that text after the newline stays in the pipe for the next call.
// ReadFile fails once the writers are gone, so the end of the output gives an empty string, just
// as an empty line does.
std::string TBackgroundProcess::ReadLine() {
  std::string line;
  char c;
  DWORD got = 0;
  while (ReadFile(FImpl->Out, &c, 1, &got, nullptr) && got == 1 && c != '\n')
    line.push_back(c);
  return line;
}

// Wait and Stop leave Id as it was, so the number is still returned after the process has ended,
// when the system may give it to another.
long TBackgroundProcess::Id() const {
  return static_cast<long>(FImpl->Id);
}

int TBackgroundProcess::Wait() {
  // A null handle means the status has already been collected.
  if (FImpl->Process == nullptr) return FImpl->Status;
  FImpl->Status = WaitFor(FImpl->Process);
  CloseHandle(FImpl->Process);
  FImpl->Process = nullptr;
  return FImpl->Status;
}

// Asks first and forces only if the request was not delivered. The wait of zero length merely
// tests whether the process still runs, so one that has already ended keeps its own exit code
// instead of 255.
int TBackgroundProcess::Stop() {
  if (FImpl->Process == nullptr) return FImpl->Status;
  // A program that takes no stop requests, or has not yet, is ended outright (status 255).
  if (!os::RequestStop(static_cast<long>(FImpl->Id)) &&
      WaitForSingleObject(FImpl->Process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(FImpl->Process, 255);
  }
  FImpl->Status = WaitFor(FImpl->Process);
  CloseHandle(FImpl->Process);
  FImpl->Process = nullptr;
  return FImpl->Status;
}

int TBackgroundProcess::Interrupt() {
  if (FImpl->Process == nullptr) return FImpl->Status;
  // Started without a window, the program has a console of its own, which the helper joins.
  const TRun sent = RunProgram(ZK_SEND_CTRL_C, {std::to_string(FImpl->Id)});
  if (sent.Status != 0) throw std::runtime_error("Ctrl-C was not sent: " + sent.Err);
  return Wait();
}

size_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // A failed query reads as 0 bytes, not as an exception.
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

}  // namespace zk::test
