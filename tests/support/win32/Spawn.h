#pragma once

// What CreateProcess takes to start a program as the tests start one. Private to
// tests/support/win32.

#include <windows.h>

#include <string>
#include <vector>

namespace zk::test {

// `program` and `args` (UTF-8) as one command line that the C runtime of the program splits
// back into the same arguments.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

// The test's environment with `env` ("NAME=VALUE") put in (names compare without case, as
// Windows does), sorted by name as CreateProcess wants it, as one block of NUL-terminated
// entries.
std::wstring EnvironmentBlock(const std::vector<std::string>& env);

// A file that a child process inherits as one of its standard handles; raises
// std::runtime_error when it cannot be opened.
class TInheritedFile {
 public:
  TInheritedFile(const std::wstring& path, DWORD access, DWORD disposition);
  ~TInheritedFile();
  TInheritedFile(const TInheritedFile&) = delete;
  TInheritedFile& operator=(const TInheritedFile&) = delete;
  HANDLE Handle() const { return FHandle; }

 private:
  HANDLE FHandle;
};

}  // namespace zk::test
