#pragma once

// A program run as a person at a terminal sees it. One implementation per operating system
// (posix/, win32/).

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace zk::test {

// Why this system cannot run a program on a terminal that passes its bytes through as
// written; nothing when it can.
std::optional<std::string> TerminalUnavailable();

// Runs `program` as RunProgram does, but with standard output and standard error on a
// pseudo-terminal; Out holds everything the terminal showed (Err stays empty). REQUIRES
// !TerminalUnavailable().
TRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});

}  // namespace zk::test
