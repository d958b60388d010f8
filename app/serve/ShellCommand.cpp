/*
 * Builds the `zkhost print` line by passing the database, each NAME=VALUE pair and the format
 * through ShellQuoted, so a space or quote in a value cannot split a word.
 */
#include "app/serve/ShellCommand.h"

#include "host/data/Connection.h"

namespace zk {

std::string ShellQuoted(const std::string& word) {
  // An empty word needs quotes too, or the shell would drop it.
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '/' || c == '=' || c == ':' ||
                      c == ',' || c == '+' || c == '@';
    if (!safe) plain = false;
  }
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string PrintCommand(const std::string& database, const std::vector<TParamAssignment>& params,
                         const std::string& format) {
  std::string out = "zkhost print --db " + ShellQuoted(DescribeDatabase(database));
  for (const TParamAssignment& p : params)
    out += " -p " + ShellQuoted(p.Name + "=" + p.Value);
  if (!format.empty()) out += " --format " + ShellQuoted(format);
  return out;
}

}  // namespace zk
