/*
 * Turns the JSON text of a report definition into a TLoadedDefinition and stops at the first
 * mistake with an EDefinitionError. LoadDefinitionFile reads the bytes and passes them to
 * ParseDefinition, which parses them and hands the parts to the Read functions. These take their
 * values through one TReader, so wrong types, ranges and places are reported in one way. The parts
 * are read in a fixed order, whatever their order in the document: page and labels before
 * sections, parameters before texts and queries, because the later parts are checked against the
 * earlier ones.
 */
#include "app/form/DefinitionLoader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include "app/common/Printable.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

using json = nlohmann::json;

// Where a value sits in the document, as a JSON pointer.
std::string Child(const std::string& path, std::string_view key) {
  // A key is escaped as JSON pointers demand, since a bare slash would read as one more level: the
  // key "a/b" under /texts gives /texts/a~1b, and "a~b" gives /texts/a~0b.
  std::string out = path + "/";
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}
std::string Child(const std::string& path, size_t index) {
  return path + "/" + std::to_string(index);
}

// A value read from the definition file, quoted and escaped for a message.
std::string Quoted(std::string_view text) {
  return QuotedValue(text);
}

// The names are joined as they stand, without quotes or escapes.
std::string JoinQuoted(std::initializer_list<std::string_view> names) {
  std::string out;
  for (auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Spelled out as ASCII ranges, so the answer does not depend on the C locale and the bytes of
// accented UTF-8 letters are refused. A leading digit is accepted.
bool IsIdentifier(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Typed access to the parsed document. The reader holds only the source name; callers pass the
// path along with the value (or with its parent, where a key is given too), and a path that does
// not match sends the message to the wrong place. A key that is absent gives the fallback, but a
// key that holds null counts as present and fails as a wrong type.
class TReader {
 public:
  explicit TReader(std::string source) : FSource(std::move(source)) {}

  // Never returns, so callers may use a value right after its check, and functions such as
  // ReadAlign can end in this call without returning a value. The root has an empty path, which is
  // shown as "/".
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw EDefinitionError(FSource + ": " + (path.empty() ? std::string("/") : path) + ": " + what);
  }

  // Has to run before keys are looked up: find on a JSON value that is not an object just reports
  // the key as absent, so a value of the wrong type would pass for an object that leaves
  // everything at its defaults.
  void ExpectObject(const json& j, const std::string& path,
                    std::initializer_list<std::string_view> keys) const {
    if (!j.is_object()) Fail(path, std::string("expected an object, found ") + j.type_name());
    for (const auto& [key, value] : j.items()) {
      if (key == "comment") continue;  // free text for the reader of the file
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        Fail(Child(path, key), "unknown key " + Quoted(key) +
                                   " (expected one of: " + JoinQuoted(keys) + ", comment)");
      }
    }
  }

  // An object whose keys are free (names of texts and queries).
  void ExpectMap(const json& j, const std::string& path) const {
    if (!j.is_object()) Fail(path, std::string("expected an object, found ") + j.type_name());
  }

  const json& Array(const json& j, const std::string& path) const {
    if (!j.is_array()) Fail(path, std::string("expected an array, found ") + j.type_name());
    return j;
  }

  std::string String(const json& j, const std::string& path) const {
    if (!j.is_string()) Fail(path, std::string("expected a text, found ") + j.type_name());
    return j.get<std::string>();
  }
  std::string String(const json& parent, const std::string& path, std::string_view key,
                     const std::string& fallback) const {
    auto it = parent.find(key);
    if (it == parent.end()) return fallback;
    return String(*it, Child(path, key));
  }
  std::string RequiredString(const json& parent, const std::string& path,
                             std::string_view key) const {
    auto it = parent.find(key);
    if (it == parent.end()) Fail(path, "missing key " + Quoted(key));
    return String(*it, Child(path, key));
  }

  bool Bool(const json& parent, const std::string& path, std::string_view key,
            bool fallback) const {
    auto it = parent.find(key);
    if (it == parent.end()) return fallback;
    if (!it->is_boolean()) {
      Fail(Child(path, key), std::string("expected true or false, found ") + it->type_name());
    }
    return it->get<bool>();
  }

  // Both bounds are inclusive. The value is compared as int64_t and narrowed only afterwards;
  // narrowed first, 4294967297 would turn into 1 and could pass. The fallback is returned without
  // a range check.
  int Int(const json& parent, const std::string& path, std::string_view key, int fallback,
          int minimum, int maximum, bool required = false) const {
    auto it = parent.find(key);
    if (it == parent.end()) {
      if (required) Fail(path, "missing key " + Quoted(key));
      return fallback;
    }
    const std::string where = Child(path, key);
    // The parser takes a number with a fraction or exponent as floating point even when its value
    // is whole, so 12.0 is refused. The message then shows the number itself, because its type
    // name would not explain the mistake.
    if (!it->is_number_integer()) {
      Fail(where, std::string("expected a whole number, found ") +
                      (it->is_number() ? it->dump() : it->type_name()));
    }
    const auto value = it->get<int64_t>();
    if (value < minimum || value > maximum) {
      Fail(where, "expected a number from " + std::to_string(minimum) + " to " +
                      std::to_string(maximum) + ", found " + std::to_string(value));
    }
    return static_cast<int>(value);
  }

  double Number(const json& parent, const std::string& path, std::string_view key, double fallback,
                double minimum, double maximum) const {
    auto it = parent.find(key);
    if (it == parent.end()) return fallback;
    const std::string where = Child(path, key);
    if (!it->is_number()) Fail(where, std::string("expected a number, found ") + it->type_name());
    const double value = it->get<double>();
    // Written as a negated "inside the range", so that a NaN, for which both comparisons are
    // false, would fail as well.
    if (!(value >= minimum && value <= maximum)) {
      std::ostringstream what;
      what << "expected a number from " << minimum << " to " << maximum << ", found " << value;
      Fail(where, what.str());
    }
    return value;
  }

  // A text, or an array of texts joined with line breaks (long SQL reads better that way).
  std::string Lines(const json& j, const std::string& path) const {
    if (j.is_string()) return j.get<std::string>();
    if (!j.is_array()) {
      Fail(path, std::string("expected a text or an array of texts, found ") + j.type_name());
    }
    std::string out;
    for (size_t i = 0; i < j.size(); ++i) {
      // Breaks go between elements only: ["a", "b"] gives two lines without a trailing break, and
      // an empty array gives an empty text.
      if (i > 0) out.push_back('\n');
      out += String(j[i], Child(path, i));
    }
    return out;
  }

 private:
  std::string FSource;
};

// The fallbacks are the values page already holds, so a key left out changes nothing. Lines and
// Columns have to be final here, since they bound the sections and items read later.
void ReadPage(const TReader& r, const json& j, const std::string& path, TzkPageDef& page) {
  r.ExpectObject(j, path, {"paper", "landscape", "lines", "columns", "marginMm", "fontSizePt"});
  page.Paper = r.String(j, path, "paper", page.Paper);
  if (page.Paper != "A4" && page.Paper != "Letter") {
    r.Fail(Child(path, "paper"), "expected \"A4\" or \"Letter\", found " + Quoted(page.Paper));
  }
  page.Landscape = r.Bool(j, path, "landscape", page.Landscape);
  page.Lines = r.Int(j, path, "lines", page.Lines, 10, 1000);
  page.Columns = r.Int(j, path, "columns", page.Columns, 20, 1000);
  page.MarginMm = r.Number(j, path, "marginMm", page.MarginMm, 0.0, 50.0);
  page.FontSizePt = r.Number(j, path, "fontSizePt", page.FontSizePt, 4.0, 24.0);
}

// Without a "type" the choices decide: a parameter that has them is a Choice, one without is a
// Text.
TParamKind ReadKind(const TReader& r, const json& j, const std::string& path, bool hasChoices) {
  auto it = j.find("type");
  if (it == j.end()) return hasChoices ? TParamKind::Choice : TParamKind::Text;
  const std::string where = Child(path, "type");
  const std::string type = r.String(*it, where);
  static const std::pair<std::string_view, TParamKind> kKinds[] = {{"text", TParamKind::Text},
                                                                   {"choice", TParamKind::Choice},
                                                                   {"codes", TParamKind::Codes},
                                                                   {"keys", TParamKind::Keys},
                                                                   {"date", TParamKind::Date}};
  for (const auto& [name, kind] : kKinds) {
    if (type == name) {
      // True in exactly the two contradictory cases: the type "choice" without choices, and
      // choices under another type such as "codes".
      if ((kind == TParamKind::Choice) != hasChoices) {
        r.Fail(where, hasChoices ? "a parameter with choices has the type \"choice\""
                                 : "the type \"choice\" needs a list of choices");
      }
      return kind;
    }
  }
  r.Fail(where, "expected one of text, choice, codes, keys, date; found " + Quoted(type));
}

// Each parameter is stored twice under the same name, its rule in Rules and the rest in
// Definition.Params. CheckAssignments depends on this pairing, because it uses the rule of a known
// parameter without testing that there is one.
void ReadParams(const TReader& r, const json& j, const std::string& path, TLoadedDefinition& out) {
  r.Array(j, path);
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Child(path, i);
    const json& p = j[i];
    r.ExpectObject(p, at, {"name", "caption", "default", "type", "required", "choices"});
    TzkParamDef def;
    def.Name = r.RequiredString(p, at, "name");
    if (def.Name.empty() || def.Name.size() > 128) {
      r.Fail(Child(at, "name"), "a parameter name has 1 to 128 bytes");
    }
    // Rules doubles as the set of names seen so far, which is why it is filled at the end of each
    // pass.
    if (out.Rules.count(def.Name) != 0) {
      r.Fail(Child(at, "name"), "parameter " + Quoted(def.Name) + " is defined twice");
    }
    def.Caption = r.String(p, at, "caption", def.Name);
    def.Default = r.String(p, at, "default", "");
    if (auto c = p.find("choices"); c != p.end()) {
      const std::string cat = Child(at, "choices");
      r.Array(*c, cat);
      // An empty list would leave def.Choices empty, which the code below takes for a parameter
      // that has no choices at all.
      if (c->empty()) r.Fail(cat, "a list of choices has at least one choice");
      for (size_t k = 0; k < c->size(); ++k) {
        const std::string kat = Child(cat, k);
        r.ExpectObject((*c)[k], kat, {"value", "caption"});
        std::string value = r.RequiredString((*c)[k], kat, "value");
        std::string caption = r.String((*c)[k], kat, "caption", value);
        for (const auto& existing : def.Choices) {
          if (existing.first == value) {
            r.Fail(Child(kat, "value"), "the choice " + Quoted(value) + " is listed twice");
          }
        }
        // The strings are moved only now, as the duplicate check, its message and the caption's
        // fallback still needed value.
        def.Choices.emplace_back(std::move(value), std::move(caption));
      }
    }
    TParamRule rule;
    rule.Kind = ReadKind(r, p, at, !def.Choices.empty());
    rule.Required = r.Bool(p, at, "required", false);
    // An empty default means that there is none, so it passes even when no choice has an empty
    // value.
    if (rule.Kind == TParamKind::Choice && !def.Default.empty()) {
      const bool known = std::any_of(def.Choices.begin(), def.Choices.end(),
                                     [&](const auto& c) { return c.first == def.Default; });
      if (!known) {
        r.Fail(Child(at, "default"),
               "the default " + Quoted(def.Default) + " is not one of the choices");
      }
    }
    // The rule goes in first, because the next line moves def and its Name away.
    out.Rules.emplace(def.Name, rule);
    out.Definition.Params.push_back(std::move(def));
  }
}

void ReadLabels(const TReader& r, const json& j, const std::string& path,
                TzkReportDefinition& def) {
  r.Array(j, path);
  // Labels stay in a vector in document order; the set only serves to find duplicates.
  std::set<std::string> names;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Child(path, i);
    r.ExpectObject(j[i], at, {"name", "active"});
    TzkLabelDef label;
    label.Name = r.RequiredString(j[i], at, "name");
    if (label.Name.empty() || label.Name.size() > 128) {
      r.Fail(Child(at, "name"), "a label name has 1 to 128 bytes");
    }
    if (!names.insert(label.Name).second) {
      r.Fail(Child(at, "name"), "label " + Quoted(label.Name) + " is defined twice");
    }
    label.Active = r.Bool(j[i], at, "active", false);
    def.Labels.push_back(std::move(label));
  }
}

TzkAlign ReadAlign(const TReader& r, const json& item, const std::string& at) {
  const std::string align = r.String(item, at, "align", "left");
  if (align == "left") return TzkAlign::Left;
  if (align == "right") return TzkAlign::Right;
  if (align == "center") return TzkAlign::Center;
  r.Fail(Child(at, "align"), "expected one of left, right, center; found " + Quoted(align));
}

// Settles what the item shows, then where it stands. def must already hold the page and the
// labels, and sectionLines must be at least 1, or the range for "line" would be empty.
TzkItemDef ReadItem(const TReader& r, const json& item, const std::string& at,
                    const TzkReportDefinition& def, int sectionLines) {
  r.ExpectObject(
      item, at,
      {"text", "param", "field", "label", "special", "line", "column", "width", "align", "bold"});
  TzkItemDef out;
  int kinds = 0;
  // "text" is not counted, because it may accompany any of these four: "text" with "param" counts
  // 1 and passes, "param" with "field" counts 2 and fails. A count of 0 leaves a plain text item,
  // which then needs its "text".
  for (std::string_view key : {"param", "field", "label", "special"}) {
    kinds += item.contains(key) ? 1 : 0;
  }
  if (kinds > 1) {
    r.Fail(at,
           "an item shows one thing: give one of \"param\", \"field\", \"label\", "
           "\"special\"");
  }
  out.Text = r.String(item, at, "text", "");
  if (item.contains("param")) {
    out.Kind = TzkItemKind::Param;
    out.Name = r.String(item["param"], Child(at, "param"));
  } else if (item.contains("field")) {
    out.Kind = TzkItemKind::Field;
    out.Name = r.String(item["field"], Child(at, "field"));
  } else if (item.contains("label")) {
    out.Kind = TzkItemKind::Label;
    out.Name = r.String(item["label"], Child(at, "label"));
    const bool known = std::any_of(def.Labels.begin(), def.Labels.end(),
                                   [&](const TzkLabelDef& l) { return l.Name == out.Name; });
    if (!known) r.Fail(Child(at, "label"), "no label " + Quoted(out.Name) + " is defined");
    if (!item.contains("text")) r.Fail(at, "a label item needs the \"text\" it shows");
  } else if (item.contains("special")) {
    const std::string where = Child(at, "special");
    const std::string special = r.String(item["special"], where);
    if (special == "pageNumber") {
      out.Kind = TzkItemKind::PageNumber;
    } else if (special == "pageCount") {
      out.Kind = TzkItemKind::PageCount;
    } else if (special == "date") {
      out.Kind = TzkItemKind::Date;
    } else if (special == "time") {
      out.Kind = TzkItemKind::Time;
    } else {
      r.Fail(where, "expected one of pageNumber, pageCount, date, time; found " + Quoted(special));
    }
  } else {
    if (!item.contains("text")) {
      r.Fail(at, "an item needs \"text\", \"param\", \"field\", \"label\" or \"special\"");
    }
    out.Kind = TzkItemKind::Text;
  }
  // Plain text and special items have no name, and a label's name has already been matched with a
  // defined label, so the length is checked for these two kinds only.
  if ((out.Kind == TzkItemKind::Param || out.Kind == TzkItemKind::Field) &&
      (out.Name.empty() || out.Name.size() > 128)) {
    r.Fail(Child(at, out.Kind == TzkItemKind::Param ? "param" : "field"),
           "a name has 1 to 128 bytes");
  }
  const int columns = def.Page.Columns;
  out.Line = r.Int(item, at, "line", 0, 0, sectionLines - 1);
  out.Column = r.Int(item, at, "column", 0, 0, columns - 1, /*required=*/true);
  out.Width = r.Int(item, at, "width", 0, 0, columns - out.Column);
  out.Align = ReadAlign(r, item, at);
  // A width of 0, given or by default, leaves no space to align the text in.
  if (out.Align != TzkAlign::Left && out.Width == 0) {
    r.Fail(Child(at, "align"), "aligning right or centred needs a \"width\"");
  }
  out.Bold = r.Bool(item, at, "bold", false);
  return out;
}

// Sections are stored under their number, so their order in the document has no effect, while the
// items of a section keep theirs.
void ReadSections(const TReader& r, const json& j, const std::string& path,
                  TzkReportDefinition& def) {
  r.Array(j, path);
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Child(path, i);
    const json& s = j[i];
    r.ExpectObject(s, at, {"number", "lines", "items"});
    TzkSectionDef section;
    // As the number is required, the fallback 0, which lies outside the range, is never returned.
    section.Number = r.Int(s, at, "number", 0, 1, 9999, /*required=*/true);
    if (def.Sections.count(section.Number) != 0) {
      r.Fail(Child(at, "number"),
             "section " + std::to_string(section.Number) + " is defined twice");
    }
    // Read before the items, because it limits their "line". A section cannot be taller than the
    // page.
    section.Lines = r.Int(s, at, "lines", 1, 1, def.Page.Lines);
    if (auto items = s.find("items"); items != s.end()) {
      const std::string iat = Child(at, "items");
      r.Array(*items, iat);
      for (size_t k = 0; k < items->size(); ++k) {
        section.Items.push_back(ReadItem(r, (*items)[k], Child(iat, k), def, section.Lines));
      }
    }
    def.Sections.emplace(section.Number, std::move(section));
  }
}

// Splits each key into a target and an optional condition and checks the condition against the
// parameters, so ReadParams must have run before.
void ReadTexts(const TReader& r, const json& j, const std::string& path, TLoadedDefinition& out) {
  r.ExpectMap(j, path);
  std::vector<TTextRule> unconditional, selected;
  for (const auto& [key, value] : j.items()) {
    if (key == "comment") continue;
    const std::string at = Child(path, key);
    TTextRule rule;
    rule.Text = r.String(value, at);
    const auto open = key.find('[');
    // Without a bracket, open is npos and substr takes the whole key.
    rule.Target = key.substr(0, open);
    if (!IsIdentifier(rule.Target)) {
      r.Fail(at, "a text key is NAME or NAME[PARAMETER=VALUE], NAME of letters, digits and _");
    }
    if (open != std::string::npos) {
      // The first equals sign after the bracket ends the parameter's name, so the value may itself
      // contain more of them.
      const auto eq = key.find('=', open);
      if (key.back() != ']' || eq == std::string::npos) {
        r.Fail(at, "a text key is NAME or NAME[PARAMETER=VALUE]");
      }
      // In hTitulo[pTipo=Sai] the bracket is at 7, the equals sign at 13 and the size is 18. The
      // parameter is the 13 - 7 - 1 = 5 bytes from 8, and the value the 18 - 13 - 2 = 3 bytes from
      // 14, which leaves out the closing bracket.
      rule.WhenParam = key.substr(open + 1, eq - open - 1);
      rule.WhenValue = key.substr(eq + 1, key.size() - eq - 2);
      const TzkParamDef* param = out.FindParam(rule.WhenParam);
      // An empty name, as in NAME[=x], is refused here too, since no parameter has one. That keeps
      // an empty WhenParam free to mean "unconditional".
      if (param == nullptr) {
        r.Fail(at, "no parameter " + Quoted(rule.WhenParam) + " is defined");
      }
      // A parameter without choices can take values that are not known here, so any value is
      // accepted for it.
      if (!param->Choices.empty() &&
          std::none_of(param->Choices.begin(), param->Choices.end(),
                       [&](const auto& c) { return c.first == rule.WhenValue; })) {
        r.Fail(at,
               Quoted(rule.WhenValue) + " is not one of the choices of " + Quoted(rule.WhenParam));
      }
    }
    // Stored under the full key, condition included, so the variants of one target do not
    // overwrite each other. This must come before the rule is moved below.
    out.Definition.Texts[key] = rule.Text;
    (rule.WhenParam.empty() ? unconditional : selected).push_back(std::move(rule));
  }
  // The order matters to ApplyTexts, which works through the list from the front: the general text
  // is set first and a matching conditional one then replaces it. With both hTitulo and
  // hTitulo[pTipo=Sai], a Sai run ends up with the second.
  out.TextRules = std::move(unconditional);
  out.TextRules.insert(out.TextRules.end(), selected.begin(), selected.end());
}

void ReadQueries(const TReader& r, const json& j, const std::string& path, TLoadedDefinition& out) {
  r.ExpectMap(j, path);
  for (const auto& [key, value] : j.items()) {
    if (key == "comment") continue;
    const std::string at = Child(path, key);
    std::string sql = r.Lines(value, at);
    // rfind from position 0 can match only at the start, so this is a prefix test. Queries with
    // other names are stored without the marker check.
    if (key.rfind("bills.", 0) == 0) {
      const auto first = sql.find("{where}");
      // The second search starts one byte after the first hit, so it can find only a further
      // marker.
      if (first == std::string::npos || sql.find("{where}", first + 1) != std::string::npos) {
        r.Fail(at,
               "a bills query holds the marker {where} exactly once (where the host puts "
               "the filters)");
      }
    }
    out.Definition.Queries[key] = std::move(sql);
  }
  // Every direction the form offers has its bills query.
  if (const TzkParamDef* tipo = out.FindParam("pTipo"); tipo != nullptr) {
    for (const auto& [value, caption] : tipo->Choices) {
      if (out.Definition.Queries.count("bills." + value) == 0) {
        r.Fail(path,
               "missing the query \"bills." + value + "\" for the direction " + Quoted(value));
      }
    }
  }
}

}  // namespace

// Names are compared exactly, case included, and an unknown one gives null. The pointer leads into
// Definition.Params and is good only until that vector changes, so it must not be kept while
// parameters are still being added.
const TzkParamDef* TLoadedDefinition::FindParam(std::string_view name) const {
  for (const auto& p : Definition.Params) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

TLoadedDefinition ParseDefinition(std::string_view text, const std::string& source) {
  TReader r(source);
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // Turn the byte offset into a line and column a person can go to.
    size_t line = 1, column = 1;
    const size_t end = std::min(static_cast<size_t>(e.byte == 0 ? 0 : e.byte - 1), text.size());
    for (size_t i = 0; i < end; ++i) {
      if (text[i] == '\n') {
        ++line, column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    // The library puts its own error number and position before "syntax error"; they are cut
    // because the message already gives the position.
    if (auto pos = what.find("syntax error"); pos != std::string::npos) what = what.substr(pos);
    throw EDefinitionError(source + ": line " + std::to_string(line) + ", column " +
                           std::to_string(column) + ": not valid JSON: " + what);
  } catch (const json::exception& e) {
    // A number beyond what a double holds, and the like: the text parses but is no value.
    throw EDefinitionError(source + ": not valid JSON: " + e.what());
  }
  TLoadedDefinition out;
  out.Source = source;
  r.ExpectObject(doc, "", {"name", "page", "params", "labels", "texts", "queries", "sections"});
  out.Definition.Name = r.String(doc, "", "name", "");
  if (auto it = doc.find("page"); it != doc.end()) ReadPage(r, *it, "/page", out.Definition.Page);
  if (auto it = doc.find("params"); it != doc.end()) ReadParams(r, *it, "/params", out);
  if (auto it = doc.find("labels"); it != doc.end()) {
    ReadLabels(r, *it, "/labels", out.Definition);
  }
  if (auto it = doc.find("texts"); it != doc.end()) ReadTexts(r, *it, "/texts", out);
  if (auto it = doc.find("queries"); it != doc.end()) {
    // Without this key ReadQueries does not run, and its check that each direction has a query
    // would be skipped, so a definition with pTipo is stopped here.
    ReadQueries(r, *it, "/queries", out);
  } else if (out.FindParam("pTipo") != nullptr) {
    r.Fail("", "missing key \"queries\" (the bills query of each direction)");
  }
  if (auto it = doc.find("sections"); it != doc.end()) {
    ReadSections(r, *it, "/sections", out.Definition);
  }
  return out;
}

TLoadedDefinition LoadDefinitionFile(const std::filesystem::path& file) {
  // Binary mode leaves line ends untouched, so the positions counted for a syntax error match the
  // bytes of the file.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw EDefinitionError("cannot read the report definition " + Utf8OfPath(file) +
                           ": no such file or not readable");
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The temporary string lives until the call returns, and the result owns its strings, so no view
  // into the text is left behind.
  return ParseDefinition(text.str(), Utf8OfPath(file));
}

}  // namespace zk
