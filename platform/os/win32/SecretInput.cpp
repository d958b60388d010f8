/*
 * Reads one line through stdio with the console's echo flag cleared meanwhile; for a pipe or file
 * GetConsoleMode fails and no mode is touched.
 */
#include "platform/os/SecretInput.h"

#include <windows.h>

#include <cstdio>

namespace zk::os {

bool ReadSecretLine(std::string& line) {
  line.clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &saved) != 0;
  if (console) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  bool any = false;
  int c = 0;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (console) {
    SetConsoleMode(input, saved);
    // The Enter was not echoed either; stderr keeps this line break out of standard output.
    std::fputc('\n', stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace zk::os
