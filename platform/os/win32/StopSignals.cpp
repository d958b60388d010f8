#include "platform/os/StopSignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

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

// The files to remove when the process is stopped. A slot's word is (generation << 2) | state
// (0 free, 1 being filled, 2 holding a path); the remover copies a path and uses the copy only
// if the word did not change meanwhile, so it never reads a path half rewritten, and it takes
// no lock (it runs on the console's thread while the program's go on).
struct TStopFile {
  std::atomic<uint64_t> Word{0};
  wchar_t Path[2048];
};
TStopFile gStopFiles[16];

void RemoveStopFiles() {
  for (TStopFile& slot : gStopFiles) {
    const uint64_t before = slot.Word.load(std::memory_order_acquire);
    if ((before & 3) != 2) continue;
    wchar_t path[sizeof slot.Path / sizeof slot.Path[0]];
    std::memcpy(path, slot.Path, sizeof path);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.Word.load(std::memory_order_relaxed) != before) continue;
    path[sizeof path / sizeof path[0] - 1] = L'\0';
    // A file still open (shared for deletion) goes when its last handle closes.
    DeleteFileW(path);
  }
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
  const std::wstring& path = file.native();
  if (path.size() >= sizeof gStopFiles[0].Path / sizeof(wchar_t)) return -1;
  for (int i = 0; i < static_cast<int>(std::size(gStopFiles)); ++i) {
    TStopFile& slot = gStopFiles[i];
    uint64_t word = slot.Word.load(std::memory_order_relaxed);
    if ((word & 3) != 0) continue;
    const uint64_t generation = (word >> 2) + 1;
    if (!slot.Word.compare_exchange_strong(word, generation << 2 | 1, std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(slot.Path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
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
  // At once, as a stop from outside would: the other threads may be anywhere.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal));
  ExitProcess(static_cast<UINT>(128 + signal));
}

void EndOnBrokenPipe() {}

}  // namespace zk::os
