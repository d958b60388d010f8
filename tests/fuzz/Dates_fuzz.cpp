// The date conversion: StrToDate and TryStrToDate never crash and agree (one raises
// EConvertError exactly when the other answers nothing); a date they read prints with
// DateToStr as a text that reads back as the same date; and ValorParaSQL of a date text is
// the literal 'YYYY-MM-DD' or EConvertError.
//
// Input: one byte choosing the locale (even: pt_BR, odd: en_US), then the text.

#include <optional>
#include <string>

#include "host/data/zkFilter.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zk;

namespace {

bool IsIsoLiteral(const std::string& literal) {
  if (literal.size() != 12 || literal.front() != '\'' || literal.back() != '\'') return false;
  for (size_t i = 1; i <= 10; ++i) {
    const char c = literal[i];
    if (i == 5 || i == 8) {
      if (c != '-') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::string current;
  const char* locale = (data[0] & 1) ? "en_US" : "pt_BR";
  if (current != locale) {
    SetUserLocale(locale);
    current = locale;
  }
  const std::string text(fuzz::AsText(data + 1, size - 1));

  const std::optional<TDateTime> tried = TryStrToDate(text);
  bool raised = false;
  TDateTime parsed{};
  try {
    parsed = StrToDate(text);
  } catch (const EConvertError&) {
    raised = true;
  }
  fuzz::Require(raised == !tried.has_value(), "StrToDate and TryStrToDate disagree on: " + text);

  if (tried) {
    fuzz::Require(parsed.Value == tried->Value, "StrToDate and TryStrToDate differ on: " + text);
    const std::string printed = DateToStr(*tried);
    const std::optional<TDateTime> again = TryStrToDate(printed);
    fuzz::Require(again.has_value(), "\"" + printed + "\", printed from \"" + text +
                                         "\", does not read back");
    fuzz::Require(again->Value == tried->Value,
                  "\"" + printed + "\", printed from \"" + text + "\", reads back otherwise");
  }

  std::optional<std::string> literal;
  try {
    literal = ValorParaSQL(Variant(text), TFieldType::ftDate);
  } catch (const EConvertError&) {
  }
  if (tried) fuzz::Require(literal.has_value(), "a date that ValorParaSQL refuses: " + text);
  if (literal) {
    fuzz::Require(IsIsoLiteral(*literal), "not a date literal: " + *literal + " from " + text);
  }
  return 0;
}
