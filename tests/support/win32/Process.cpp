#include "tests/support/Process.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/win32/Wide.h"

namespace zk::test {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// blanks or quotes (or is empty), with the backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(arg[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring VariableName(const std::wstring& entry) {
  // A name may start with '=' (the per-drive folders, "=C:=C:\...").
  const size_t equals = entry.find(L'=', 1);
  std::wstring name = entry.substr(0, equals);
  for (wchar_t& c : name)
    c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The test's environment with `env` put in (names compare without case, as Windows does),
// sorted by name as CreateProcess wants it, as one block of NUL-terminated entries.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1)
      entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& extra : env) {
    const std::wstring entry = Widen(extra);
    const std::wstring name = VariableName(entry);
    std::erase_if(entries, [&](const std::wstring& e) { return VariableName(e) == name; });
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return VariableName(a) < VariableName(b);
  });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// A file that a child process inherits as one of its standard handles.
class TInheritedFile {
 public:
  TInheritedFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    FHandle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot open " + Narrow(path) + ": " + SystemMessage(GetLastError()));
    }
  }
  ~TInheritedFile() { CloseHandle(FHandle); }
  TInheritedFile(const TInheritedFile&) = delete;
  TInheritedFile& operator=(const TInheritedFile&) = delete;
  HANDLE Handle() const { return FHandle; }

 private:
  HANDLE FHandle;
};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
  const std::filesystem::path programPath = std::filesystem::absolute(std::filesystem::u8path(program));
  std::wstring commandLine = QuoteArgument(programPath.wstring());
  for (const std::string& a : args)
    commandLine += L" " + QuoteArgument(Widen(a));
  std::wstring environment = EnvironmentBlock(env);

  // Files, not pipes, take the outputs: the program never waits on a reader.
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("zktest-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(GetTickCount64()));
  const std::filesystem::path outPath = base.wstring() + L".out", errPath = base.wstring() + L".err";
  TRun run;
  {
    const TInheritedFile in(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const TInheritedFile out(outPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    const TInheritedFile err(errPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.Handle();
    startup.hStdOutput = out.Handle();
    startup.hStdError = err.Handle();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr,
                        &startup, &process)) {
      run.Status = 127;
      run.Err = "cannot run " + program + ": " + SystemMessage(GetLastError()) + "\n";
    } else {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      run.Status = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  if (run.Status != 127 || run.Err.empty()) {
    run.Out = Slurp(outPath);
    run.Err = Slurp(errPath);
  }
  std::error_code ignored;
  std::filesystem::remove(outPath, ignored);
  std::filesystem::remove(errPath, ignored);
  return run;
}

size_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

}  // namespace zk::test
