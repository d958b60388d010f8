#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/report/zkReportDefinition.h"
#include "platform/Exception.h"

namespace zk {

// A report definition that cannot be used. The message names the file, the place in it (a
// JSON pointer such as /sections/4/items/2/align, or a line and column for a syntax error)
// and what is wrong there.
class EDefinitionError : public Exception {
 public:
  using Exception::Exception;
};

// How the host reads the value a person gives for a parameter of the form.
enum class TParamKind {
  Text,    // taken as it stands
  Choice,  // one of the parameter's choices
  Codes,   // integer codes and ranges "1;3;5..9" (a filter of numeric codes)
  Keys,    // keys or numbers as texts, quoted or bare (a filter of texts)
  Date,    // a date in the user's locale short format
};

struct TParamRule {
  TParamKind Kind = TParamKind::Text;
  bool Required = false;  // a print run needs a value
};

// A text the host puts into a report parameter before printing: always, or only when another
// parameter holds a given value (keys "hTitulo" and "hTitulo[pTipo=Sai]" of "texts").
struct TTextRule {
  std::string Target;     // the report parameter that receives Text
  std::string WhenParam;  // empty: unconditional
  std::string WhenValue;
  std::string Text;
};

struct TLoadedDefinition {
  std::string Source;  // the file it came from, for messages
  TzkReportDefinition Definition;
  std::map<std::string, TParamRule, std::less<>> Rules;  // one per parameter of the form
  std::vector<TTextRule> TextRules;                      // unconditional ones first

  const TzkParamDef* FindParam(std::string_view name) const;
};

// Reads and checks a definition. The format is described in reports/README.md; every key is
// checked (an unknown key is an error, so a misspelt one never goes unnoticed), as is every
// reference between its parts (labels, parameters, section numbers, positions on the page).
// Raises EDefinitionError; the loaded definition is self-contained.
TLoadedDefinition LoadDefinitionFile(const std::filesystem::path& file);
TLoadedDefinition ParseDefinition(std::string_view text, const std::string& source);

}  // namespace zk
