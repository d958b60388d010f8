#include "platform/os/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/os/StopFileTable.h"

namespace zk::os {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The stop requests and the wakes reach WaitStopSignal through this pipe: one byte each, the
// signal's number or 0 for a wake. The handler runs only on a thread that waits (the signals
// are blocked everywhere else), and writing to a pipe is safe in it.
int gPipe[2] = {-1, -1};

void OnStopSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
  errno = saved;
}

// The files to remove when the process is stopped.
TStopFileTable<char, 4096> gStopFiles;

void RemoveStopFiles() {
  gStopFiles.ForEach([](const char* path) { unlink(path); });
}

void OnBrokenPipe(int) {
  // The handler is reset to the default on entry and SIGPIPE not blocked in it: raising it
  // again ends the process as a broken pipe does.
  RemoveStopFiles();
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace

void CatchStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (gPipe[0] < 0 && pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int WaitStopSignal(int milliseconds) {
  // The stop signals are let in only while this thread waits for them.
  sigset_t during;
  pthread_sigmask(SIG_SETMASK, nullptr, &during);
  sigdelset(&during, SIGINT);
  sigdelset(&during, SIGTERM);
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  pollfd readable{gPipe[0], POLLIN, 0};
  if (ppoll(&readable, gPipe[0] >= 0 ? 1 : 0, &wait, &during) < 0 && errno != EINTR) return 0;
  char byte = 0;
  if (gPipe[0] < 0 || read(gPipe[0], &byte, 1) != 1) return 0;
  return static_cast<unsigned char>(byte);
}

void WakeStopWait() {
  if (gPipe[1] < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
}

bool RequestStop(long processId) {
  return kill(static_cast<pid_t>(processId), SIGTERM) == 0;
}

int RemoveWhenStopped(const std::filesystem::path& file) {
  return gStopFiles.Add(file.native().c_str(), file.native().size());
}

void KeepWhenStopped(int handle) {
  gStopFiles.Drop(handle);
}

void EndByStopSignal(int signal) {
  RemoveStopFiles();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  raise(signal);  // pending while blocked in this thread; delivered when let in
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + signal);
}

void EndOnBrokenPipe() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(SIGPIPE, &action, nullptr);
}

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace zk::os
