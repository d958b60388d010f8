#include "platform/os/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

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

}  // namespace

void CatchStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitStopSignal(int milliseconds) {
  const sigset_t set = StopSet();
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

bool RequestStop(long processId) {
  return kill(static_cast<pid_t>(processId), SIGTERM) == 0;
}

}  // namespace zk::os
