#include "platform/os/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

namespace zk::os {

std::filesystem::path ExecutablePath() {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
    if (n == 0) return {};
    if (n < file.size()) {
      file.resize(n);
      return std::filesystem::path(file);
    }
    file.resize(file.size() * 2);
  }
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

bool IsRegularFile(std::FILE* stream) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void SetBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

std::tm LocalTime(std::time_t t) {
  std::tm parts{};
  localtime_s(&parts, &t);
  return parts;
}

std::tm UtcTime(std::time_t t) {
  std::tm parts{};
  gmtime_s(&parts, &t);
  return parts;
}

void TuneAllocator() {}

}  // namespace zk::os
