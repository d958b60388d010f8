#include "platform/os/StopSignals.h"

#include <windows.h>

#include <string>

namespace zk::os {
namespace {

// Set by a console event or by RequestStop of another process; taken by WaitStopSignal.
HANDLE gStopEvent = nullptr;

std::wstring StopEventName(long processId) {
  return L"Local\\zk-stop-" + std::to_wstring(processId);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(gStopEvent);
  return TRUE;  // handled: the program stops by itself
}

}  // namespace

void CatchStopSignals() {
  if (gStopEvent == nullptr) {
    gStopEvent = CreateEventW(nullptr, FALSE, FALSE,
                              StopEventName(static_cast<long>(GetCurrentProcessId())).c_str());
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitStopSignal(int milliseconds) {
  if (gStopEvent == nullptr) {
    Sleep(static_cast<DWORD>(milliseconds));
    return false;
  }
  return WaitForSingleObject(gStopEvent, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

bool RequestStop(long processId) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(processId).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

}  // namespace zk::os
