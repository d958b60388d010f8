// zkhost user: the users file of zkhost serve --users (app/serve/UsersFile.h).

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/cli/Commands.h"
#include "app/common/AppError.h"
#include "app/common/Printable.h"
#include "app/serve/Secrets.h"
#include "app/serve/UsersFile.h"
#include "platform/FileNames.h"
#include "platform/os/Process.h"
#include "platform/os/SecretInput.h"

namespace zk {

namespace {

// Both bounds are inclusive and count bytes, so a character that takes several bytes counts more
// than once.
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 1024;

// The new password: from a terminal asked twice, without echo; otherwise the first line of
// standard input.
std::string ReadNewPassword(const std::string& user) {
  const bool terminal = os::IsTerminal(stdin);
  std::string password;
  if (terminal) {
    std::fprintf(stderr, "Password for %s: ", user.c_str());
    std::fflush(stderr);
  }
  if (!os::ReadSecretLine(password)) throw EUsageError("no password given on standard input");
  if (password.size() < kMinPassword || password.size() > kMaxPassword) {
    throw EUsageError("a password has " + std::to_string(kMinPassword) + " to " +
                      std::to_string(kMaxPassword) + " bytes");
  }
  if (terminal) {
    std::string again;
    std::fprintf(stderr, "Again: ");
    std::fflush(stderr);
    // Throwing here keeps the old file as it was, because RunUser saves only after the password
    // has been accepted.
    if (!os::ReadSecretLine(again) || !SameSecret(again, password)) {
      throw EUsageError("the two passwords differ; nothing was changed");
    }
  }
  return password;
}

}  // namespace

// Loads the whole users file, changes it in memory and saves it once at the end; an error thrown
// on the way leaves the file as it was. Actions other than list, add and passwd fall to the last
// branch, remove, so the caller must have checked the action.
int RunUser(const TUserOptions& options) {
#ifndef _WIN32
  umask(077);  // a users file made here is its owner's only from its first byte
#endif
  const auto path = PathFromUtf8(options.Users);
  const bool list = options.Action == "list";
  if (!list) {
    // The name is checked before the file is read. Until it passes, it is shown through
    // PrintableMessage; later messages print it as it is.
    if (const std::string bad = BadUserName(options.Name); !bad.empty()) {
      throw EUsageError(PrintableMessage(options.Name) + ": " + bad);
    }
  }
  TUsersFile users = TUsersFile::Load(path, options.Action == "add");
  if (list) {
    for (const TUser& user : users.Users())
      std::printf("%s\t%s\n", user.Name.c_str(), CompaniesText(user).c_str());
    return 0;
  }
  TUser* found = users.Find(options.Name);
  if (options.Action == "add") {
    if (found != nullptr) {
      throw EUsageError("user " + options.Name +
                        " exists; zkhost user passwd changes the password and companies");
    }
    if (options.Companies.empty()) {
      throw EUsageError("user add: --companies is required (all, or codes as 1;3;10..20)");
    }
    TUser user;
    user.Name = options.Name;
    // The companies are parsed before the password is asked for, so a mistake in them is reported
    // before anyone types a password.
    ParseCompanies(options.Companies, user);
    user.PasswordHash = HashPassword(ReadNewPassword(user.Name));
    users.Add(std::move(user));
  } else if (found == nullptr) {
    throw EUsageError("no user " + options.Name + " in " + options.Users);
  } else if (options.Action == "passwd") {
    // The changes are made on a copy and moved over the stored user only once both steps have
    // succeeded. Without --companies the user keeps the present ones.
    TUser changed = *found;
    if (!options.Companies.empty()) ParseCompanies(options.Companies, changed);
    changed.PasswordHash = HashPassword(ReadNewPassword(changed.Name));
    *found = std::move(changed);
  } else {  // remove
    users.Remove(options.Name);
  }
  users.Save(path);
  std::fprintf(stderr, "%s: user %s %s\n", options.Users.c_str(), options.Name.c_str(),
               options.Action == "add"      ? "added"
               : options.Action == "remove" ? "removed"
                                            : "changed");
  return 0;
}

}  // namespace zk
