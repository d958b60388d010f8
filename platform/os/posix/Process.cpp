/*
 * Answers questions about the running process and its streams through direct POSIX and C library
 * calls. The functions share no state and need no order among themselves. A failed lookup or open
 * gives an empty path or a null stream, while the two makers of temporary names throw.
 */
#include "platform/os/Process.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zk::os {

std::filesystem::path ExecutablePath() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe;
}

long ProcessId() { return static_cast<long>(getpid()); }

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* OpenTempFile() {
  return std::tmpfile();
}

size_t ReadFileAt(std::FILE* stream, uint64_t offset, char* out, size_t size) {
  // pread takes its own offset and leaves the descriptor's position alone, which is what lets
  // threads read one file at once.
  const ssize_t got = pread(fileno(stream), out, size, static_cast<off_t>(offset));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

int64_t FilePosition(std::FILE* stream) {
  return static_cast<int64_t>(ftello(stream));
}

std::filesystem::path MakeTempFile(const std::string& prefix, const std::string& suffix) {
  // The pattern is also the result: mkstemps overwrites the six X in place. The suffix length
  // tells it where they end, so with ".txt" it skips the last 4 characters.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (prefix + "XXXXXX" + suffix)).string();
  const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot make a temporary file", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  // Only the descriptor goes; the empty file stays and keeps the name taken.
  close(fd);
  return pattern;
}

std::filesystem::path MakeTempDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot make a temporary directory", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

bool IsRegularFile(std::FILE* stream) {
  struct stat info {};
  return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void SetBinary(std::FILE*) {}

void PrepareTerminal(std::FILE*) {}

std::tm LocalTime(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

std::tm UtcTime(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

void TuneAllocator() {
#if defined(M_TRIM_THRESHOLD)
  // In glibc, setting this also stops the allocator from adjusting its thresholds by itself.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

}  // namespace zk::os
