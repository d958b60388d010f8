/*
 * Reads, edits and writes the JSON list of users, each with a name, a password hash and the
 * companies they may use. Load checks the whole document and throws on the first bad entry, so a
 * caller gets a complete list or none. ParseCompanies and CompaniesText convert a user's companies
 * from and to the command-line form. Add, Remove and changes made through Find stay in memory
 * until Save replaces the file.
 */
#include "app/serve/UsersFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/common/AppError.h"
#include "app/common/WholeFile.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

using nlohmann::json;

// The most codes one range may expand to, since ParseCompanies stores every code separately.
constexpr int64_t kMaxRange = 10000;

// Accepts an optional minus sign and digits only. The limit of 18 characters keeps the value
// within int64_t, so std::stoll cannot throw out of range; a lone "-" is refused before it gets
// there.
bool ParseCode(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  out = std::stoll(text);
  return true;
}

std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// Returns the reason a name is refused, or an empty string when it is valid.
std::string BadUserName(const std::string& name) {
  if (name.empty() || name.size() > 64) return "a user name has 1 to 64 characters";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '@' || c == '-';
    if (!ok) return "a user name has only letters, digits and . _ @ -";
  }
  return {};
}

// Replaces the companies of `user`. The old ones are cleared before parsing, so after an
// EUsageError the user no longer has them.
void ParseCompanies(const std::string& text, TUser& user) {
  const std::string expected = "--companies " + text +
                               ": expected all, or company codes and ranges separated by \";\", "
                               "e.g. 1;3;10..20";
  user.Companies.clear();
  user.AllCompanies = Trim(text) == "all";
  if (user.AllCompanies) return;
  std::string item;
  std::stringstream items(text);
  // One semicolon anywhere makes it the only separator; otherwise commas separate. "1,3" gives 1
  // and 3, while "1;2,3" fails because "2,3" is not a code.
  while (std::getline(items, item, text.find(';') != std::string::npos ? ';' : ',')) {
    item = Trim(item);
    // Empty items are skipped, so a trailing separator does no harm.
    if (item.empty()) continue;
    const size_t dots = item.find("..");
    int64_t from = 0;
    int64_t to = 0;
    // A single code is treated as a range of one. The size test compares the difference: 1..10000
    // gives 9999 and passes, 0..10000 gives 10000 and is refused. Codes of at most 18 characters
    // keep the subtraction from overflowing.
    if (dots == std::string::npos) {
      if (!ParseCode(item, from)) throw EUsageError(expected);
      to = from;
    } else if (!ParseCode(Trim(item.substr(0, dots)), from) ||
               !ParseCode(Trim(item.substr(dots + 2)), to) || to < from ||
               to - from >= kMaxRange) {
      throw EUsageError(expected + " (a range of at most " + std::to_string(kMaxRange) +
                        " codes, the lower first)");
    }
    for (int64_t code = from; code <= to; ++code)
      user.Companies.push_back(code);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first: "3;1..3" gives
  // 3, 1, 2, 3 and ends as 1, 2, 3.
  std::sort(user.Companies.begin(), user.Companies.end());
  user.Companies.erase(std::unique(user.Companies.begin(), user.Companies.end()),
                       user.Companies.end());
  // Reached with no codes when the text is empty or holds only separators.
  if (user.Companies.empty()) throw EUsageError(expected);
}

// Ranges are not rebuilt: 1..3 comes out as "1;2;3", which ParseCompanies reads back to the same
// list.
std::string CompaniesText(const TUser& user) {
  if (user.AllCompanies) return "all";
  std::string out;
  for (int64_t code : user.Companies)
    out += (out.empty() ? "" : ";") + std::to_string(code);
  return out;
}

TUsersFile TUsersFile::Load(const std::filesystem::path& path, bool mayBeMissing) {
  const std::string name = Utf8OfPath(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file that does not exist counts as an empty list; one that exists but cannot be
    // opened still throws.
    if (mayBeMissing && !std::filesystem::exists(path, ec)) return {};
    throw Exception("cannot read the users file " + name + ": " + std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error gives a discarded value, which the next check
  // reports together with a wrong structure.
  const json doc = json::parse(text.str(), nullptr, false);
  const std::string bad = "the users file " + name + " is not one (";
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("users") ||
      !doc["users"].is_array()) {
    throw Exception(bad + "expected a JSON object with \"users\": [...])");
  }
  TUsersFile out;
  for (const json& entry : doc["users"]) {
    TUser user;
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("password") || !entry["password"].is_string() ||
        !entry.contains("companies")) {
      throw Exception(bad + "each user has a name, a password hash and companies)");
    }
    user.Name = entry["name"].get<std::string>();
    user.PasswordHash = entry["password"].get<std::string>();
    // `out` holds the entries read so far, so Find detects a repeated name. The comparison is
    // case-sensitive.
    if (!BadUserName(user.Name).empty() || out.Find(user.Name) != nullptr) {
      throw Exception(bad + "a user name is not valid or appears twice)");
    }
    const json& companies = entry["companies"];
    if (companies.is_string() && companies.get<std::string>() == "all") {
      user.AllCompanies = true;
    } else if (companies.is_array() && !companies.empty()) {
      // Codes are sorted and made unique as in ParseCompanies, so both sources give the same form;
      // an empty array is refused below.
      for (const json& code : companies) {
        if (!code.is_number_integer()) throw Exception(bad + "companies are whole numbers)");
        user.Companies.push_back(code.get<int64_t>());
      }
      std::sort(user.Companies.begin(), user.Companies.end());
      user.Companies.erase(std::unique(user.Companies.begin(), user.Companies.end()),
                           user.Companies.end());
    } else {
      throw Exception(bad + "the companies of " + user.Name +
                      " are neither \"all\" nor a list of codes)");
    }
    out.FUsers.push_back(std::move(user));
  }
  return out;
}

void TUsersFile::Save(const std::filesystem::path& path) const {
  json users = json::array();
  for (const TUser& user : FUsers) {
    users.push_back({{"name", user.Name},
                     {"companies", user.AllCompanies ? json("all") : json(user.Companies)},
                     {"password", user.PasswordHash}});
  }
  const std::string text = json{{"users", users}}.dump(2) + "\n";
  const std::string name = "the users file " + Utf8OfPath(path);
  std::error_code ec;
  // The replacement takes the old file's permissions: make them the owner's alone first, so
  // that the new file never exists readable by others.
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  if (std::filesystem::is_regular_file(path, ec)) {
    std::filesystem::permissions(path, ownerOnly, ec);
    if (ec) throw Exception("cannot make " + name + " its owner's only: " + ec.message());
  }
  // Optional so that the constructor can run inside the try while the object lives on for the
  // write and Commit.
  std::optional<TWholeFile> file;
  try {
    file.emplace(path, name, 64 * 1024);
  } catch (const Exception& e) {
    throw Exception("cannot write " + name + ": " + e.Message());
  }
  std::fwrite(text.data(), 1, text.size(), file->Stream());
  file->Commit();  // names the file when it fails
  // With no earlier file the block above did nothing, so the permissions are set here.
  std::filesystem::permissions(path, ownerOnly, ec);
  if (ec) throw Exception("cannot make " + name + " its owner's only: " + ec.message());
}

// The pointer refers into FUsers, so a later Add or Remove can invalidate it. Null means no such
// user.
const TUser* TUsersFile::Find(const std::string& name) const {
  for (const TUser& user : FUsers) {
    if (user.Name == name) return &user;
  }
  return nullptr;
}

TUser* TUsersFile::Find(const std::string& name) {
  for (TUser& user : FUsers) {
    if (user.Name == name) return &user;
  }
  return nullptr;
}

// Does not check the name. Callers need BadUserName and Find first, because Load refuses a saved
// file with an invalid or repeated name.
void TUsersFile::Add(TUser user) {
  FUsers.push_back(std::move(user));
}

bool TUsersFile::Remove(const std::string& name) {
  const auto before = FUsers.size();
  FUsers.erase(std::remove_if(FUsers.begin(), FUsers.end(),
                              [&](const TUser& u) { return u.Name == name; }),
               FUsers.end());
  // The size changes only if a user was removed, so an unknown name gives false.
  return FUsers.size() != before;
}

}  // namespace zk
