#pragma once

// The audit of `zkhost serve --audit FILE`: one JSON object per line for each sign-in (ok or
// refused), run (started, done, failed, cancelled), page view and download, appended and
// flushed to the system before the request is answered. Each line: "time" (UTC,
// ISO 8601), "user", "client" (address), "action", and what the action has of "params",
// "format", "outcome", "message", "pages", "bytes", "seconds". Nothing secret is ever given
// to it: callers pass parameters and messages with passwords masked, never a password, token,
// cookie or session id. Thread-safe; a closed audit (no file) writes nothing.

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace zk {

class TAudit {
 public:
  TAudit() = default;  // none
  // Opens `path` to append to (made when missing, mode 0600 on POSIX). Raises Exception naming
  // the file.
  explicit TAudit(const std::filesystem::path& path);
  ~TAudit();
  TAudit(const TAudit&) = delete;
  TAudit& operator=(const TAudit&) = delete;

  bool Open() const { return FFile != nullptr; }
  // Writes `entry` with "time" first. Raises Exception when the line cannot be written, so that
  // an action the audit cannot record is not answered as done.
  void Write(const std::string& user, const std::string& client, const std::string& action,
             nlohmann::json details = nlohmann::json::object());

 private:
  std::mutex FLock;
  std::FILE* FFile = nullptr;
  std::string FName;
};

}  // namespace zk
