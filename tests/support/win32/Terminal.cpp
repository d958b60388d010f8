/*
 * Reports that no usable terminal exists on Windows, so that callers can ask TerminalUnavailable
 * first; RunOnTerminal starts nothing and throws std::logic_error if it is called anyway.
 */
#include "tests/support/Terminal.h"

#include <stdexcept>

namespace zk::test {

std::optional<std::string> TerminalUnavailable() {
  return "Windows has no pseudo-terminal that passes a program's bytes through as written (a "
         "pseudo console draws its own screen), and a program's console cannot be read back";
}

TRun RunOnTerminal(const std::string&, const std::vector<std::string>&,
                   const std::vector<std::string>&) {
  throw std::logic_error("RunOnTerminal: no terminal on Windows; check TerminalUnavailable()");
}

}  // namespace zk::test
