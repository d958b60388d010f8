#include "platform/os/StopSignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <string>

#include "platform/os/StopFileTable.h"

namespace zk::os {
namespace {

// Set by a console event or by RequestStop of another process; taken by WaitStopSignal.
HANDLE gStopEvent = nullptr;
// Set by WakeStopWait.
HANDLE gWakeEvent = nullptr;
// The signal the last console event stands for; 0 for RequestStop, which is SIGTERM.
std::atomic<int> gConsoleSignal{0};

std::wstring StopEventName(long processId) {
  return L"Local\\zk-stop-" + std::to_wstring(processId);
}

// The files to remove when the process is stopped.
TStopFileTable<wchar_t, 2048> gStopFiles;

void RemoveStopFiles() {
  // A file still open (shared for deletion) goes when its last handle closes.
  gStopFiles.ForEach([](const wchar_t* path) { DeleteFileW(path); });
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  gConsoleSignal.store(interrupt ? SIGINT : SIGTERM);
  SetEvent(gStopEvent);
  // A closed console, a logoff or a shutdown ends the process as soon as this returns: what
  // it has not put in place goes now.
  if (!interrupt) RemoveStopFiles();
  return TRUE;  // handled: the program stops by itself
}

}  // namespace

void CatchStopSignals() {
  if (gStopEvent == nullptr) {
    gStopEvent = CreateEventW(nullptr, FALSE, FALSE,
                              StopEventName(static_cast<long>(GetCurrentProcessId())).c_str());
  }
  if (gWakeEvent == nullptr) gWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int WaitStopSignal(int milliseconds) {
  if (gStopEvent == nullptr || gWakeEvent == nullptr) {
    Sleep(static_cast<DWORD>(milliseconds));
    return 0;
  }
  const HANDLE events[] = {gStopEvent, gWakeEvent};
  if (WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
    return 0;
  }
  const int signal = gConsoleSignal.exchange(0);
  return signal != 0 ? signal : SIGTERM;
}

void WakeStopWait() {
  if (gWakeEvent != nullptr) SetEvent(gWakeEvent);
}

bool RequestStop(long processId) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(processId).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

int RemoveWhenStopped(const std::filesystem::path& file) {
  return gStopFiles.Add(file.native().c_str(), file.native().size());
}

void KeepWhenStopped(int handle) {
  gStopFiles.Drop(handle);
}

void EndByStopSignal(int signal) {
  RemoveStopFiles();
  // At once, as a stop from outside would: the other threads may be anywhere.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal));
  ExitProcess(static_cast<UINT>(128 + signal));
}

void EndOnBrokenPipe() {}

void IgnoreBrokenPipe() {}

}  // namespace zk::os
