#pragma once

// The mail server a schedule's e-mail goes through, from a settings file of its own that only
// the server's user can read (it holds the password):
//
//   # comment
//   server = mail.example.com
//   port = 587                      default: 587 (starttls), 465 (tls), 25 (none)
//   security = starttls             starttls, tls, or none (no encryption: loopback only when a
//                                   password is given, so that it never crosses a network)
//   user = reports@example.com
//   password = "..."
//   from = reports@example.com
//   ca-file = /etc/ssl/certs/ca.pem  optional: the certificates the server's is checked against
//   timeout = 60                    seconds a delivery may take
//
// The password is kept in memory only: no message, log or page shows it.

#include <string>

namespace zk {

struct TSmtpSettings {
  std::string Server;
  int Port = 0;
  std::string Security = "starttls";
  std::string User;
  std::string Password;
  std::string From;
  std::string CaFile;
  int Timeout = 60;
};

// Reads `file`. Raises EUsageError naming the file and line for a line that is no setting, an
// unknown key, a missing server or sender, and for a file that others than this process's
// user may read or write (os::CheckPrivateFile: on Linux its mode must give the group and
// others nothing, on Windows its access list no other account than SYSTEM and Administrators).
TSmtpSettings ReadSmtpSettings(const std::string& file);

}  // namespace zk
