#include "platform/os/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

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

// The files to remove when the process is stopped. A slot's word is (generation << 2) | state
// (0 free, 1 being filled, 2 holding a path); the remover copies a path and uses the copy only
// if the word did not change meanwhile, so it never reads a path half rewritten, and it takes
// no lock (it runs in a signal handler too).
struct TStopFile {
  std::atomic<uint64_t> Word{0};
  char Path[4096];
};
TStopFile gStopFiles[16];

void RemoveStopFiles() {
  for (TStopFile& slot : gStopFiles) {
    const uint64_t before = slot.Word.load(std::memory_order_acquire);
    if ((before & 3) != 2) continue;
    char path[sizeof slot.Path];
    std::memcpy(path, slot.Path, sizeof path);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.Word.load(std::memory_order_relaxed) != before) continue;
    path[sizeof path - 1] = '\0';
    unlink(path);
  }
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
  const std::string& path = file.native();
  if (path.size() >= sizeof gStopFiles[0].Path) return -1;
  for (int i = 0; i < static_cast<int>(std::size(gStopFiles)); ++i) {
    TStopFile& slot = gStopFiles[i];
    uint64_t word = slot.Word.load(std::memory_order_relaxed);
    if ((word & 3) != 0) continue;
    const uint64_t generation = (word >> 2) + 1;
    if (!slot.Word.compare_exchange_strong(word, generation << 2 | 1, std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(slot.Path, path.c_str(), path.size() + 1);
    slot.Word.store(generation << 2 | 2, std::memory_order_release);
    return i;
  }
  return -1;
}

void KeepWhenStopped(int handle) {
  if (handle < 0 || handle >= static_cast<int>(std::size(gStopFiles))) return;
  TStopFile& slot = gStopFiles[handle];
  slot.Word.store(slot.Word.load(std::memory_order_relaxed) >> 2 << 2, std::memory_order_release);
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

}  // namespace zk::os
