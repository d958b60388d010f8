// FilterInterval: whatever the value text, the condition it returns is one SQL expression
// that SQLite accepts in a where clause, with nothing around it changed, or it raises
// EFilterError (a value it cannot read) and nothing else.
//
// Input: one byte of options (bit 0: the first column's values are numeric codes, else
// texts; bit 1: a second column; bit 2: the second column's kind; bit 3: negated), then the
// value text.

#include <string>
#include <vector>

#include "host/data/zkFilter.h"
#include "platform/Exception.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string text(fuzz::AsText(data + 1, size - 1));
  auto kindOf = [](bool numeric) {
    return numeric ? TzkpqTypeInclusionExV::tieNumeric : TzkpqTypeInclusionExV::tieText;
  };
  std::vector<std::string> columns = {"c"};
  std::vector<TzkpqTypeInclusionExV> kinds = {kindOf(options & 1)};
  if (options & 2) {
    columns.push_back("d");
    kinds.push_back(kindOf(options & 4));
  }
  const bool negate = (options & 8) != 0;

  std::string condition;
  try {
    condition = FilterInterval(columns, text, kinds, negate, 3);
  } catch (const EFilterError&) {
    return 0;
  }

  // Numeric codes are re-printed from their values: no text literal can appear.
  bool allNumeric = true;
  for (TzkpqTypeInclusionExV kind : kinds) allNumeric &= kind == TzkpqTypeInclusionExV::tieNumeric;
  if (allNumeric) {
    fuzz::Require(condition.find('\'') == std::string::npos,
                  "a numeric condition holds a quote: " + condition);
  }

  // Something follows the condition, so a comment or an unbalanced parenthesis in it shows.
  const std::string sql = "select count(*) from (select 1 as c, 'x' as d) where (" + condition +
                          ") and c = 1";
  std::string error;
  sqlite3_stmt* stmt = fuzz::PrepareOne(sql, error);
  fuzz::Require(stmt != nullptr, "not a single valid expression (" + error + "): " + condition);
  const int stepped = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  fuzz::Require(stepped == SQLITE_ROW, "the condition does not evaluate: " + condition);
  return 0;
}
