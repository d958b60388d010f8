/*
 * Turns a command's settings file into ordinary command-line arguments before the parser runs, so
 * that both sources go through the same parsing. ExpandSettingsFiles finds the subcommand, takes
 * --config out of the arguments, reads the file through ReadSettingsFile and appends the settings
 * that the command line has not given itself. Values are tried against the option's own validators
 * here, while the file and line are still known. Refusals are thrown as EUsageError, and the
 * caller's origins map carries the line numbers on to later errors.
 */
#include "app/cli/SettingsFile.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app/common/AppError.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

std::string_view Trim(std::string_view text) {
  // '\r' counts as blank because the file is opened in binary: getline leaves it at the end of a
  // CRLF line, where it would otherwise become part of the value.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw EUsageError(where + ": " + why);
}

// Reads one value at the start of `text`: a quoted text or a bare one (up to a ',' or ']' when
// `inList`, else to the end). Advances `text` past it.
std::string ReadValue(std::string_view& text, bool inList, const std::string& where) {
  text = Trim(text);
  std::string value;
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    const char quote = text.front();
    size_t i = 1;
    for (;; ++i) {
      if (i >= text.size()) Refuse(where, "the quote " + std::string(1, quote) + " is not closed");
      const char c = text[i];
      if (c == quote) break;
      if (c == '\\' && quote == '"' && i + 1 < text.size() &&
          (text[i + 1] == '"' || text[i + 1] == '\\')) {
        value += text[++i];
        continue;
      }
      value += c;
    }
    text.remove_prefix(i + 1);
    return value;
  }
  // Outside a list a bare value runs to the end of the line, so a # in it belongs to the value. In
  // a list the ',' or ']' that ends it stays in `text` for the caller.
  size_t end = inList ? text.find_first_of(",]") : text.size();
  if (end == std::string_view::npos) end = text.size();
  value = std::string(Trim(text.substr(0, end)));
  text.remove_prefix(end);
  return value;
}

// Whether the command line `args` (from the subcommand on) gives the option `option`.
bool GivenOnCommandLine(const CLI::Option& option, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    for (const std::string& name : option.get_lnames()) {
      const std::string dashed = "--" + name;
      // The name must match whole or be followed by '=', so --ageing-order=nome does not count as
      // giving --ageing.
      if (arg == dashed || arg.rfind(dashed + "=", 0) == 0) return true;
    }
    for (const std::string& name : option.get_snames()) {
      // A prefix match, since a short option may have its value attached: -oout.pdf gives -o.
      if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && arg.compare(1, name.size(), name) == 0)
        return true;
    }
  }
  return false;
}

// The option's checks (validators) on `value`: "" or the first refusal's message.
std::string Check(CLI::Option& option, const std::string& value) {
  for (int i = 0;; ++i) {
    CLI::Validator* validator = nullptr;
    try {
      // The validators are reached by index, and the exception for an index past the last one is
      // what ends the loop.
      validator = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return {};
    }
    if (!validator->get_active() || validator->get_modifying()) continue;
    // A validator takes its text by reference and may change it, so it works on a copy.
    std::string copy = value;
    std::string refusal = (*validator)(copy);
    if (!refusal.empty()) return refusal;
  }
}

std::optional<bool> ReadFlag(const std::string& value) {
  static const std::set<std::string> yes{"true", "1", "yes", "on"};
  static const std::set<std::string> no{"false", "0", "no", "off"};
  if (yes.count(value)) return true;
  if (no.count(value)) return false;
  return std::nullopt;
}

}  // namespace

std::vector<TSetting> ReadSettingsFile(const std::string& file, const std::string& command) {
  std::ifstream in(PathFromUtf8(file), std::ios::binary);
  if (!in) throw EUsageError("--config " + file + ": cannot read the file");
  std::vector<TSetting> settings;
  std::set<std::string> keys;
  std::string line;
  std::string section;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file + ":" + std::to_string(number);
    std::string_view text = Trim(line);
    // The byte order mark is not blank to Trim. Left in place, it would become part of the first
    // key or hide a leading # or [.
    if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text = Trim(text.substr(3));
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      // A lone "[" is refused here too, as its last character is not ']', so the size() - 2 below
      // cannot wrap around.
      if (text.back() != ']') Refuse(where, "a section is written [NAME]");
      section = std::string(Trim(text.substr(1, text.size() - 2)));
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) Refuse(where, "expected KEY = VALUE, found \"" + std::string(text) + "\"");
    TSetting setting;
    setting.Key = std::string(Trim(text.substr(0, equals)));
    setting.Line = number;
    if (setting.Key.empty()) Refuse(where, "a setting without a key");
    std::string_view rest = Trim(text.substr(equals + 1));
    if (!rest.empty() && rest.front() == '[') {
      setting.List = true;
      rest.remove_prefix(1);
      for (;;) {
        rest = Trim(rest);
        if (rest.empty()) Refuse(where, "the list [ is not closed");
        // A ']' is looked for before each value, so a list may be empty or end with a comma. A
        // bare value that runs to the end of the line leaves `rest` empty and is refused as
        // unclosed on the next turn.
        if (rest.front() == ']') break;
        setting.Values.push_back(ReadValue(rest, true, where));
        rest = Trim(rest);
        if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
      }
      rest.remove_prefix(1);
    } else {
      setting.Values.push_back(ReadValue(rest, false, where));
    }
    rest = Trim(rest);
    if (!rest.empty() && rest.front() != '#') Refuse(where, "unexpected text after the value: \"" + std::string(rest) + "\"");
    // Lines of other commands' sections are skipped only after their syntax was checked, and
    // before the duplicate check. Thus db under both [serve] and [print] is fine, but db above any
    // section and again under [serve] is refused for serve.
    if (!section.empty() && section != command) continue;
    if (!keys.insert(setting.Key).second) Refuse(where, "the setting " + setting.Key + " is given twice");
    settings.push_back(std::move(setting));
  }
  return settings;
}

std::vector<std::string> ExpandSettingsFiles(CLI::App& app, const std::vector<std::string>& args,
                                             TSettingOrigins& origins) {
  // The subcommand is the first argument that names one (the program takes no option before it
  // but --help).
  size_t at = 0;
  CLI::App* command = nullptr;
  for (; at < args.size(); ++at) {
    if (args[at].empty() || args[at][0] == '-') continue;
    try {
      command = app.get_subcommand(args[at]);
    } catch (const CLI::OptionNotFound&) {
      // An unknown command is left to the parser, which reports it.
      return args;
    }
    break;
  }
  if (command == nullptr || command->get_option_no_throw("--config") == nullptr) return args;

  std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  std::vector<std::string> own;
  std::vector<std::string> files;
  for (size_t i = at + 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--config") {
      if (i + 1 >= args.size()) throw EUsageError("--config: expected a settings file");
      files.push_back(args[++i]);
    } else if (arg.rfind("--config=", 0) == 0) {
      files.push_back(arg.substr(9));
    } else {
      own.push_back(arg);
    }
  }
  if (files.size() > 1) throw EUsageError("--config: give one settings file");
  out.insert(out.end(), own.begin(), own.end());
  if (files.empty()) return out;

  const std::string& file = files.front();
  const std::string name = command->get_name();
  for (const TSetting& setting : ReadSettingsFile(file, name)) {
    const std::string where = file + ":" + std::to_string(setting.Line);
    CLI::Option* option = command->get_option_no_throw("--" + setting.Key);
    // A settings file cannot name another one, nor ask for help.
    if (option == nullptr || option->get_positional() || setting.Key == "config" ||
        setting.Key == "help") {
      Refuse(where, "unknown setting '" + setting.Key + "': zkhost " + name + " has no option --" +
                        setting.Key);
    }
    if (GivenOnCommandLine(*option, own)) continue;
    const std::string dashed = "--" + option->get_lnames().front();
    if (option->get_expected_min() == 0 && option->get_items_expected_max() <= 1) {
      const auto flag = setting.List || setting.Values.size() != 1
                            ? std::nullopt
                            : ReadFlag(setting.Values.front());
      if (!flag) Refuse(where, setting.Key + ": expected true or false");
      // A false flag adds no argument, since leaving a flag out is how it is turned off.
      if (*flag) out.push_back(dashed);
      origins[dashed] = where;
      continue;
    }
    // The number of values counts here, not the brackets: a list of one item passes for a
    // single-value option, an empty list does not.
    if (setting.Values.size() != 1 && option->get_items_expected_max() <= 1)
      Refuse(where, setting.Key + ": takes one value, not a list");
    for (const std::string& value : setting.Values) {
      if (const std::string refusal = Check(*option, value); !refusal.empty())
        Refuse(where, setting.Key + ": " + refusal);
      // Name and value travel as one argument, so a value that starts with '-' is not taken for
      // another option. A list gives one argument per item.
      out.push_back(dashed + "=" + value);
    }
    origins[dashed] = where;
  }
  return out;
}

}  // namespace zk
