#include "app/schedule/SmtpSettings.h"

#include <fstream>
#include <set>

#include "app/common/AppError.h"
#include "app/schedule/MailMessage.h"
#include "platform/os/PrivateFile.h"

namespace zk {
namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

TSmtpSettings ReadSmtpSettings(const std::string& file) {
  switch (os::CheckPrivateFile(file)) {
    case os::EPrivateFile::Private:
      break;
    case os::EPrivateFile::Missing:
      throw EUsageError("--mail-settings " + file + ": cannot be read");
    case os::EPrivateFile::Shared:
      throw EUsageError("--mail-settings " + file +
                        ": holds a password, so it must be this user's and readable by it alone "
#ifdef _WIN32
                        "(take its ownership and give no other account than SYSTEM and "
                        "Administrators access to it)");
#else
                        "(chown it and chmod 600 it)");
#endif
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EUsageError("--mail-settings " + file + ": cannot be read");
  TSmtpSettings s;
  std::set<std::string> seen;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file + ":" + std::to_string(number) + ": ";
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw EUsageError(where + "expected KEY = VALUE");
    const std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!seen.insert(key).second) throw EUsageError(where + key + " is given twice");
    if (key == "server") {
      s.Server = value;
    } else if (key == "port" || key == "timeout") {
      int n = 0;
      try {
        size_t used = 0;
        n = std::stoi(value, &used);
        if (used != value.size() || n <= 0 || (key == "port" && n > 65535)) throw 0;
      } catch (...) {
        throw EUsageError(where + key + ": expected a whole number above 0");
      }
      (key == "port" ? s.Port : s.Timeout) = n;
    } else if (key == "security") {
      if (value != "starttls" && value != "tls" && value != "none") {
        throw EUsageError(where + "security: expected starttls, tls or none");
      }
      s.Security = value;
    } else if (key == "user") {
      s.User = value;
    } else if (key == "password") {
      s.Password = value;
    } else if (key == "from") {
      CheckMailAddress(value);
      s.From = value;
    } else if (key == "ca-file") {
      s.CaFile = value;
    } else {
      // The line is not repeated: it may be a mistyped password line.
      throw EUsageError(where + "unknown key \"" + key +
                        "\"; expected server, port, security, user, password, from, ca-file or "
                        "timeout");
    }
  }
  if (s.Server.empty()) throw EUsageError("--mail-settings " + file + ": no server given");
  if (s.From.empty()) throw EUsageError("--mail-settings " + file + ": no from address given");
  if (s.Port == 0) s.Port = s.Security == "tls" ? 465 : s.Security == "none" ? 25 : 587;
  if (s.Security == "none" && !s.Password.empty() && !IsLoopback(s.Server)) {
    throw EUsageError("--mail-settings " + file +
                      ": security = none would send the password unencrypted; use starttls or "
                      "tls (none is for a server on this machine)");
  }
  return s;
}

}  // namespace zk
