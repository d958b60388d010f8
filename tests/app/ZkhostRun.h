#pragma once

// zkhost of the build tree run as a person runs it, and the files of a test.

#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Terminal.h"

namespace zk::test {

// The zkhost of the build tree.
std::string ZkhostPath();

// The environment of a run of zkhost: `env` ("NAME=VALUE") and what the sanitizers need, for a
// program that starts zkhost itself (a shell that sets a limit first).
std::vector<std::string> ZkhostEnvironment(const std::vector<std::string>& env);

// Runs zkhost as RunProgram does, with the environment of the test plus `env`
// ("NAME=VALUE").
TRun RunZkhost(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Runs zkhost with standard output and standard error on a pseudo-terminal, as a person at a
// terminal sees it; Out holds everything the terminal showed (Err stays empty). REQUIRES
// !TerminalUnavailable().
TRun RunZkhostOnTerminal(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// A fresh directory for one test's files under the build tree, of this process alone.
std::string TempDir(const std::string& name);

// The file at `relative` in the source tree.
std::string SourcePath(const std::string& relative);
// A new SQLite database at `file` (one there is replaced): the SQL scripts `scripts` (files of
// the source tree) run in turn, then `sql`.
void MakeDatabase(const std::string& file, const std::vector<std::string>& scripts,
                  const std::string& sql = {});

}  // namespace zk::test
