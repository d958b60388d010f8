/*
 * Gives the program its process, file and console services on Windows, mostly as thin layers over
 * Win32 and the C runtime. The stream functions reach the Win32 handle through the stream's
 * descriptor and leave its ownership with the stream. Temporary names are claimed by creating the
 * file or directory, not by testing for it first. PrepareTerminal changes the console's output
 * code page, which is shared state, and has it restored at exit.
 */
#include "platform/os/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zk::os {

std::filesystem::path ExecutablePath() {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a whole
    // path. The buffer grows from 260 to 520, 1040 and so on.
    if (n < file.size()) {
      file.resize(n);
      return std::filesystem::path(file);
    }
    file.resize(file.size() * 2);
  }
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  // The mode is widened character by character, which is right for the ASCII letters of a mode.
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

std::FILE* OpenTempFile() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  wchar_t file[MAX_PATH + 1];
  // With 0 as its number GetTempFileNameW also creates the file, so a failed open below has to
  // delete it.
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"zk", 0, file) == 0) {
    errno = ENOENT;
    return nullptr;
  }
  // T: kept in memory where it can be; D: removed when closed, also at the end of the process.
  std::FILE* stream = _wfopen(file, L"w+bTD");
  if (stream == nullptr) {
    const int error = errno;
    DeleteFileW(file);
    errno = error;
  }
  return stream;
}

// Reads at `offset` past the stream's buffer, so data written to the stream but not flushed is not
// seen. One call reads at most 1 GiB, and a caller that wants more must call again. The result 0
// stands for end of file as well as for an error.
size_t ReadFileAt(std::FILE* stream, uint64_t offset, char* out, size_t size) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (file == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED at{};
  // The offset is split into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(file, out, want, &got, &at)) return 0;
  return got;
}

int64_t FilePosition(std::FILE* stream) {
  return _ftelli64(stream);
}

// Leaves an empty, closed file that the caller has to remove. A taken name is tried again with the
// next attempt number; any other error, or a name still taken at attempt 1001, throws.
std::filesystem::path MakeTempFile(const std::string& prefix, const std::string& suffix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path file =
        base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64()) + "-" + std::to_string(attempt) + suffix);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt > 1000) {
      throw std::filesystem::filesystem_error(
          "cannot make a temporary file", file,
          std::error_code(static_cast<int>(error), std::system_category()));
    }
  }
}

std::filesystem::path MakeTempDirectory(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path dir =
        base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    const DWORD error = GetLastError();
    // CreateDirectoryW reports a taken name as ERROR_ALREADY_EXISTS, where CreateFileW with
    // CREATE_NEW gives ERROR_FILE_EXISTS.
    if (error != ERROR_ALREADY_EXISTS || attempt > 1000) {
      throw std::filesystem::filesystem_error("cannot make a temporary directory", dir,
                                              std::error_code(static_cast<int>(error), std::system_category()));
    }
  }
}

bool IsRegularFile(std::FILE* stream) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
}

namespace {

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// The console's output code page before PrepareTerminal, given back at exit.
UINT gConsoleCodePage = 0;

void RestoreConsoleCodePage() {
  if (gConsoleCodePage != 0) SetConsoleOutputCP(gConsoleCodePage);
}

}  // namespace

// A console, not just a character device: _isatty is true for NUL too.
bool IsTerminal(std::FILE* stream) {
  HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode) != 0;
}

void SetBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void PrepareTerminal(std::FILE* stream) {
  if (!IsTerminal(stream)) return;
  HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  // Nonzero means a switched code page is waiting to be restored, so a second stream neither
  // overwrites the saved value nor registers the handler again. From 850 the page is saved and
  // switched; from UTF-8 the variable returns to 0 and nothing is registered.
  if (gConsoleCodePage == 0) {
    gConsoleCodePage = GetConsoleOutputCP();
    if (gConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(RestoreConsoleCodePage);
    } else {
      gConsoleCodePage = 0;
    }
  }
}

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
