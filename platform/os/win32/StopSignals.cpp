#include "platform/os/StopSignals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zk::os {
namespace {

std::atomic<bool> gStopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD) {
  gStopRequested.store(true);
  return TRUE;  // handled: the program stops by itself
}

}  // namespace

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool WaitStopSignal(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!gStopRequested.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return gStopRequested.exchange(false);
}

}  // namespace zk::os
