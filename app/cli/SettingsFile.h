#pragma once

#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zk {

// A settings file (`zkhost serve --config FILE`, `zkhost print --config FILE`): the long options
// of a command, one a line, so that a service's long option list lives in /etc and not in its
// unit.
//
//   # a comment (also ; at the start of a line)
//   db = /var/lib/zkreport/demo.sqlite
//   listen = "127.0.0.1:8765"          a value may be quoted ("..." with \" and \\, or '...')
//   allow-host = ["a.example", "b"]    an option that takes several values: a list
//   quiet = true                       a flag: true or false
//   [serve]                            what follows applies to zkhost serve alone; [print] to
//                                      print; lines before any section apply to every command
//
// A key is an option's long name without its dashes. Paths are read as on the command line
// (relative to the current folder).
struct TSetting {
  std::string Key;
  std::vector<std::string> Values;  // one for a single value; the items of a list
  bool List = false;                // written as [...]
  int Line = 0;                     // 1-based line of the file
};

// The settings of `file` that apply to the command `command`, in file order. Raises EUsageError
// "FILE:LINE: ..." for a line that is no setting (no "=", an unclosed quote or list, an empty
// key, a key given twice) and for a file that cannot be read.
std::vector<TSetting> ReadSettingsFile(const std::string& file, const std::string& command);

// Where each option taken from a settings file came from: "--listen" -> "FILE:LINE".
using TSettingOrigins = std::map<std::string, std::string>;

// `args` (the program's arguments, without the program's name) with the subcommand's
// `--config FILE` (or `--config=FILE`) replaced by the settings of FILE, as options placed after
// the command line's own: an option given on the command line is not taken from the file (the
// command line wins; for an option of several values, all of the file's are dropped). `app` is
// the program's whole command line, already built; only subcommands that have a `--config`
// option read one. Raises EUsageError "FILE:LINE: ..." for a key that names no option of the
// command (the key and the line named), a flag whose value is not true or false, several values
// for an option of one, and a value that the option's checks refuse (their message). Fills
// `origins` for the options it adds, so that a later error about one of them can name its line.
std::vector<std::string> ExpandSettingsFiles(CLI::App& app, const std::vector<std::string>& args,
                                             TSettingOrigins& origins);

}  // namespace zk
