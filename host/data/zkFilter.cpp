// FilterInterval and ValorParaSQL: the only ways a user's value text reaches a statement, so
// every value leaves here as a literal that its text cannot escape.

#include "host/data/zkFilter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace zk {

EFilterError::~EFilterError() = default;

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string QuoteText(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '\'';
  for (char c : text) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  literal += '\'';
  return literal;
}

std::string DoubleLiteral(double value) {
  if (!std::isfinite(value)) {
    const char* name = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
    throw EConvertError(std::string("ValorParaSQL: o número ") + name + " não tem literal SQL");
  }
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;  // 64 bytes always hold the shortest form of a double
  return std::string(buffer, end);
}

std::string CurrencyLiteral(Currency value) {
  const int64_t units = value.Units;
  const uint64_t magnitude =
      units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string text = units < 0 ? "-" : "";
  text += std::to_string(magnitude / Currency::kScale);
  if (uint64_t fraction = magnitude % Currency::kScale; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

std::string TextLiteral(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    throw EConvertError("ValorParaSQL: um texto com o caractere NUL não tem literal SQL");
  }
  return QuoteText(text);
}

std::string DateLiteral(TDateTime value) {
  return "'" + DateToISO(DateOf(value)) + "'";
}

// A column of FilterInterval is written into the statement as given, so it must be a column
// name ("COL", "P.COL", "\"Col\""), never a fragment of SQL.
bool IsColumnName(std::string_view column) {
  if (column.empty()) return false;
  size_t i = 0;
  while (true) {
    if (i < column.size() && column[i] == '"') {
      size_t end = column.find('"', i + 1);
      if (end == std::string_view::npos || end == i + 1) return false;
      i = end + 1;
    } else {
      const size_t start = i;
      while (i < column.size() &&
             ((column[i] >= 'A' && column[i] <= 'Z') || (column[i] >= 'a' && column[i] <= 'z') ||
              column[i] == '_' || (i > start && column[i] >= '0' && column[i] <= '9'))) {
        ++i;
      }
      if (i == start) return false;
    }
    if (i == column.size()) return true;
    if (column[i] != '.') return false;
    ++i;
  }
}

// One item of a value text: a value, or a range when High is set.
struct TFilterItem {
  std::string Low;
  std::optional<std::string> High;
};

// Reads the value text of one column. Values are kept as the SQL literals they become.
class TFilterParser {
 public:
  TFilterParser(std::string_view column, std::string_view text, TzkpqTypeInclusionExV kind)
      : FColumn(column), FText(text), FKind(kind) {}

  std::vector<TFilterItem> Parse() {
    std::vector<TFilterItem> items;
    while (true) {
      SkipBlanks();
      if (FPos >= FText.size()) break;
      if (FText[FPos] == ';') {
        ++FPos;
        continue;
      }
      FItemStart = FPos;
      TFilterItem item;
      item.Low = Value(/*rangeEnd=*/false);
      SkipBlanks();
      if (FText.compare(FPos, 2, "..") == 0) {
        FPos += 2;
        SkipBlanks();
        item.High = Value(/*rangeEnd=*/true);
        SkipBlanks();
      }
      if (FPos < FText.size() && FText[FPos] != ';') {
        Fail(FText.compare(FPos, 2, "..") == 0 ? "mais de um \"..\" em " : "texto inesperado em ",
             Item());
      }
      items.push_back(std::move(item));
    }
    return items;
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size() && IsBlank(FText[FPos]))
      ++FPos;
  }

  // The item being read, as the user typed it (up to its ';').
  std::string Item() const {
    size_t end = FItemStart;
    bool quoted = false;
    while (end < FText.size() && (quoted || FText[end] != ';')) {
      if (FText[end] == '\'') quoted = !quoted;
      ++end;
    }
    return std::string(TrimBlanks(FText.substr(FItemStart, end - FItemStart)));
  }

  [[noreturn]] void Fail(const std::string& what, const std::string& item) const {
    throw EFilterError("Filtro inválido em " + std::string(FColumn) + ": " + what + "\"" + item +
                       "\"");
  }

  // A value ends at ';', at ".." or at the end of the text.
  std::string Value(bool rangeEnd) {
    if (FKind == TzkpqTypeInclusionExV::tieText && FPos < FText.size() && FText[FPos] == '\'') {
      return QuotedValue();
    }
    const size_t start = FPos;
    while (FPos < FText.size() && FText[FPos] != ';' && FText.compare(FPos, 2, "..") != 0)
      ++FPos;
    std::string_view raw = TrimBlanks(FText.substr(start, FPos - start));
    if (raw.empty()) Fail(rangeEnd ? "intervalo sem fim em " : "intervalo sem início em ", Item());
    if (FKind == TzkpqTypeInclusionExV::tieText) {
      CheckNoNul(raw);
      return QuoteText(raw);
    }
    return IntegerValue(raw);
  }

  std::string QuotedValue() {
    std::string value;
    for (++FPos; FPos < FText.size(); ++FPos) {
      if (FText[FPos] == '\'') {
        if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
          value += '\'';
          ++FPos;
          continue;
        }
        ++FPos;
        CheckNoNul(value);
        return QuoteText(value);
      }
      value += FText[FPos];
    }
    Fail("aspas não fechadas em ", std::string(TrimBlanks(FText.substr(FItemStart))));
  }

  void CheckNoNul(std::string_view value) const {
    if (value.find('\0') != std::string_view::npos) Fail("caractere NUL em ", Item());
  }

  std::string IntegerValue(std::string_view raw) const {
    std::string_view digits = raw;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      digits.remove_prefix(1);
    }
    int64_t value = 0;
    bool valid =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (valid) {
      const char* first = raw.data() + (raw.front() == '+' ? 1 : 0);
      auto [end, error] = std::from_chars(first, raw.data() + raw.size(), value);
      valid = error == std::errc() && end == raw.data() + raw.size();
    }
    if (!valid) {
      std::string item = Item();
      std::string message = "Filtro inválido em " + std::string(FColumn) + ": \"" +
                            std::string(raw) + "\" não é um código numérico";
      if (item != raw) message += " (item \"" + item + "\")";
      throw EFilterError(message);
    }
    return std::to_string(value);
  }

  std::string_view FColumn;
  std::string_view FText;
  TzkpqTypeInclusionExV FKind;
  size_t FPos = 0;
  size_t FItemStart = 0;
};

// Alternatives joined with " or " in one flat run at most; more are grouped in nested
// parentheses of at most this many each. An engine parses "a or b or c" as a chain as deep as
// its alternatives (SQLite refuses expressions deeper than 1000): nested groups keep the depth
// near kFlatAlternatives times the logarithm of their count, so a filter of many thousands of
// ranges stays a statement the engine takes, and a short one reads as the user wrote it.
constexpr size_t kFlatAlternatives = 64;

// "(a or b or ...)", grouped as above.
std::string JoinAlternatives(std::vector<std::string> parts) {
  while (parts.size() > kFlatAlternatives) {
    std::vector<std::string> groups;
    groups.reserve((parts.size() + kFlatAlternatives - 1) / kFlatAlternatives);
    for (size_t start = 0; start < parts.size(); start += kFlatAlternatives) {
      const size_t end = std::min(parts.size(), start + kFlatAlternatives);
      std::string group = "(";
      for (size_t p = start; p < end; ++p) {
        if (p > start) group += " or ";
        group += parts[p];
      }
      groups.push_back(group + ")");
    }
    parts = std::move(groups);
  }
  std::string joined = "(";
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) joined += " or ";
    joined += parts[p];
  }
  return joined + ")";
}

}  // namespace

std::string FilterInterval(const std::vector<std::string>& columns, const std::string& valueText,
                           const std::vector<TzkpqTypeInclusionExV>& kinds, bool negate,
                           int reserved) {
  if (reserved != 3) {
    throw Exception("FilterInterval: o argumento reservado deve ser 3, não " +
                    std::to_string(reserved));
  }
  if (columns.empty()) throw Exception("FilterInterval: nenhuma coluna informada");
  if (kinds.empty()) throw Exception("FilterInterval: nenhum tipo de inclusão informado");

  std::vector<std::string> groups;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& column = columns[i];
    if (!IsColumnName(column)) {
      throw Exception("FilterInterval: \"" + column + "\" não é um nome de coluna");
    }
    const TzkpqTypeInclusionExV kind = kinds[std::min(i, kinds.size() - 1)];
    if (kind != TzkpqTypeInclusionExV::tieNumeric && kind != TzkpqTypeInclusionExV::tieText) {
      throw Exception("FilterInterval: tipo de inclusão " + std::to_string(static_cast<int>(kind)) +
                      " não suportado em " + column);
    }
    std::vector<TFilterItem> items = TFilterParser(column, valueText, kind).Parse();
    if (items.empty()) continue;

    std::vector<std::string> values;
    std::vector<std::string> parts;
    for (TFilterItem& item : items) {
      if (item.High) {
        parts.push_back(column + " between " + item.Low + " and " + *item.High);
      } else {
        values.push_back(std::move(item.Low));
      }
    }
    if (values.size() == 1) {
      parts.insert(parts.begin(), column + " = " + values.front());
    } else if (values.size() > 1) {
      std::string list = column + " in (";
      for (size_t v = 0; v < values.size(); ++v) {
        if (v > 0) list += ", ";
        list += values[v];
      }
      parts.insert(parts.begin(), list + ")");
    }
    groups.push_back(JoinAlternatives(std::move(parts)));
  }

  if (groups.empty()) return "(1=1)";
  std::string condition;
  if (groups.size() == 1) {
    condition = groups.front();
  } else {
    condition = "(";
    for (size_t g = 0; g < groups.size(); ++g) {
      if (g > 0) condition += " or ";
      condition += groups[g];
    }
    condition += ")";
  }
  return negate ? "(not " + condition + ")" : condition;
}

std::string ValorParaSQL(const Variant& value) {
  switch (value.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return "NULL";
    case TVarType::varBoolean:
      return value.AsBoolean() ? "TRUE" : "FALSE";
    case TVarType::varInteger:
      return std::to_string(value.AsInt64());
    case TVarType::varDouble:
      return DoubleLiteral(value.AsDouble());
    case TVarType::varCurrency:
      return CurrencyLiteral(value.AsCurrency());
    case TVarType::varDate:
      return DateLiteral(value.AsDateTime());
    case TVarType::varString:
      return TextLiteral(value.AsString());
    case TVarType::varArray:
      break;
  }
  throw EConvertError("ValorParaSQL: uma matriz de valores não tem literal SQL");
}

std::string ValorParaSQL(const Variant& value, TFieldType type) {
  if (value.IsClear() || value.IsArray()) return ValorParaSQL(value);
  // Texts typed by a user may carry blanks around the value.
  const Variant read =
      value.VarType() == TVarType::varString ? Variant(Trim(value.AsString())) : value;
  switch (type) {
    case TFieldType::ftDate:
      if (read.VarType() == TVarType::varString) {
        // The user's locale format first, then ISO; StrToDate raises the class library's
        // EConvertError naming the text when it is neither.
        const std::string text = read.AsString();
        if (std::optional<TDateTime> date = TryStrToDate(text)) return DateLiteral(*date);
        if (std::optional<TDateTime> date = TryISOToDateTime(text)) return DateLiteral(*date);
        return DateLiteral(StrToDate(text));
      }
      return DateLiteral(read.AsDateTime());
    case TFieldType::ftDateTime: {
      const TDateTime dateTime = read.AsDateTime();
      return "'" + (DateOf(dateTime) == dateTime ? DateToISO(dateTime) : DateTimeToISO(dateTime)) +
             "'";
    }
    case TFieldType::ftInteger:
      return std::to_string(read.AsInt64());
    case TFieldType::ftFloat:
      return DoubleLiteral(read.AsDouble());
    case TFieldType::ftFixed:
      return CurrencyLiteral(read.AsCurrency());
    case TFieldType::ftBoolean:
      return read.AsBoolean() ? "TRUE" : "FALSE";
    case TFieldType::ftString:
      return TextLiteral(value.AsString());
    case TFieldType::ftUnknown:
      break;
  }
  return ValorParaSQL(value);
}

}  // namespace zk
