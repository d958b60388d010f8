/*
 * Reads one line through stdio with the terminal's echo off for the length of the loop, then puts
 * the saved settings back.
 */
#include "platform/os/SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace zk::os {

bool ReadSecretLine(std::string& line) {
  line.clear();
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line ending still shows, so the next prompt starts a line
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool any = false;
  int c = 0;
  while ((c = std::getchar()) != EOF) {
    // Set before the line-ending test, so an empty line returns true with `line` empty.
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace zk::os
