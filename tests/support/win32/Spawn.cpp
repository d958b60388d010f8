/*
 * Prepares what CreateProcessW needs to start a test's program: a quoted command line, a sorted
 * environment block and inheritable file handles. Texts arrive as UTF-8 and are widened before
 * quotes or names are examined. Names are compared in upper case throughout, both when an entry is
 * replaced and when the block is sorted.
 */
#include "tests/support/win32/Spawn.h"

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "tests/support/win32/Wide.h"

namespace zk::test {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// blanks or quotes (or is empty), with the backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An argument with backslashes but no blanks or quotes passes unchanged, since backslashes are
  // special only before a quote.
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
      // Doubled backslashes stand for themselves and the extra one escapes the quote: one
      // backslash before a quote becomes three.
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
  // Without a further '=' the search gives npos, and the whole entry counts as the name.
  std::wstring name = entry.substr(0, equals);
  for (wchar_t& c : name)
    c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

}  // namespace

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = QuoteArgument(Widen(program));
  for (const std::string& a : args)
    line += L" " + QuoteArgument(Widen(a));
  return line;
}

std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The system's block is a run of NUL-terminated strings closed by an empty one.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1)
      entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& extra : env) {
    const std::wstring entry = Widen(extra);
    const std::wstring name = VariableName(entry);
    // Removing first leaves one entry for the name, so a later duplicate in `env` wins over an
    // earlier one.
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
  // One more NUL after the last entry's own marks the end of the block.
  block.push_back(L'\0');
  return block;
}

TInheritedFile::TInheritedFile(const std::wstring& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  FHandle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (FHandle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + Narrow(path) + ": " + SystemMessage(GetLastError()));
  }
}

TInheritedFile::~TInheritedFile() {
  CloseHandle(FHandle);
}

}  // namespace zk::test
