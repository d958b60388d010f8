#pragma once

// The users file of `zkhost serve --users FILE`, kept by `zkhost user`: who may sign in, with
// which password (an argon2id hash, never the password) and which companies each one may
// see. A JSON document:
//   {"users": [{"name": "ana", "companies": [1, 3], "password": "$argon2id$v=19$..."},
//              {"name": "rui", "companies": "all", "password": "$argon2id$..."}]}
// It is written whole (a new file put in the old one's place) and readable by its owner only
// (mode 0600 on POSIX systems).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zk {

struct TUser {
  std::string Name;
  bool AllCompanies = false;
  std::vector<int64_t> Companies;  // sorted, no repeats; never empty unless AllCompanies
  std::string PasswordHash;
};

// Whether `name` may name a user: 1 to 64 letters, digits and ._@- (no blanks, nothing a
// log or a header could misread). Gives the reason it may not, or "".
std::string BadUserName(const std::string& name);

// The companies of a --companies text: "all", or codes and ranges separated by ";" or ","
// ("1;3;10..20"; a range of at most 10000 codes). Raises EUsageError saying what is expected.
void ParseCompanies(const std::string& text, TUser& user);
// The companies as --companies would give them ("all", "1;3;10").
std::string CompaniesText(const TUser& user);

class TUsersFile {
 public:
  // Reads `path`; a missing file when `mayBeMissing` is no users. Raises Exception naming the
  // file for a file that cannot be read or is not a users file.
  static TUsersFile Load(const std::filesystem::path& path, bool mayBeMissing = false);
  // Writes the whole file in `path`'s place with mode 0600. Raises Exception naming it.
  void Save(const std::filesystem::path& path) const;

  const std::vector<TUser>& Users() const { return FUsers; }
  const TUser* Find(const std::string& name) const;
  TUser* Find(const std::string& name);
  void Add(TUser user);  // REQUIRES no user of that name
  bool Remove(const std::string& name);

 private:
  std::vector<TUser> FUsers;
};

}  // namespace zk
