// zk_send_ctrl_c PID: Ctrl-C in the console of process PID, as a key press there sends it. It
// joins that console, ignoring the event itself, and sends CTRL_C_EVENT to every process on it
// (an event for a process group of its own would be no Ctrl-C: such a group ignores it).
// Status 0 once the event is sent; 1, with the reason on standard error, when it cannot be.
// A process of its own for each event: Wine delivers the event of a console that one process
// joins a second time to nobody.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zk_send_ctrl_c PID\n");
    return 2;
  }
  const DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  FreeConsole();
  if (!AttachConsole(pid)) {
    std::fprintf(stderr, "zk_send_ctrl_c: cannot join the console of process %lu (error %lu)\n",
                 static_cast<unsigned long>(pid), static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "zk_send_ctrl_c: GenerateConsoleCtrlEvent failed (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  return 0;
}
