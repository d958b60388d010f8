/*
 * Appends audit entries to one open file, each as a single line of JSON. The constructor opens the
 * file or throws, and Write stamps, serialises and flushes the entry. A mutex guards the stream
 * they share, while the text is built outside it.
 */
#include "app/serve/Audit.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/os/Process.h"

namespace zk {

namespace {

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps just the part below a second: 1700000000123 ms gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm tm = os::UtcTime(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace

TAudit::TAudit(const std::filesystem::path& path) : FName(Utf8OfPath(path)) {
#ifdef _WIN32
  FFile = _wfopen(path.c_str(), L"ab");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    FFile = ::fdopen(fd, "ab");
    // When fdopen fails it has not taken over the descriptor, so it must be closed here or it
    // would leak.
    if (FFile == nullptr) ::close(fd);
  }
#endif
  if (FFile == nullptr) {
    throw Exception("cannot open the audit file " + FName + ": " + std::strerror(errno));
  }
}

TAudit::~TAudit() {
  if (FFile != nullptr) std::fclose(FFile);
}

void TAudit::Write(const std::string& user, const std::string& client, const std::string& action,
                   nlohmann::json details) {
  if (FFile == nullptr) return;
  // The ordered type keeps insertion order, which puts "time" first; a plain json object would
  // sort its keys.
  nlohmann::ordered_json line;
  line["time"] = UtcNow();
  line["user"] = user;
  line["client"] = client;
  line["action"] = action;
  for (auto& [key, value] : details.items())
    line[key] = value;
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw, and line breaks
  // inside values are escaped, so an entry stays on one line.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // Write and flush share one lock, so lines from different threads cannot mix and a failure is
  // reported to the thread whose line it was.
  std::lock_guard<std::mutex> hold(FLock);
  if (std::fwrite(text.data(), 1, text.size(), FFile) != text.size() || std::fflush(FFile) != 0) {
    throw Exception("cannot write to the audit file " + FName + ": " + std::strerror(errno));
  }
}

}  // namespace zk
