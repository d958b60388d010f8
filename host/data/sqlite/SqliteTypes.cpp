/*
 * Works out column types from text alone, with no engine call. DeclaredType upper-cases a
 * declaration, takes its numbers through TypeArguments and chooses the field type by substring,
 * leaving the choice between fixed-point and double to FixedType. SelectListCasts cuts a statement
 * into tokens, walks the first select list outside parentheses by tracking depth, and hands each
 * item to CastItem, which answers only when the whole item is a cast. Tokens are views into the
 * statement, so its text must outlive them, while the returned casts own their names.
 */
#include "host/data/sqlite/SqliteTypes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "host/data/SqlScanner.h"

namespace zk::sqlite {
namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- Column types ------------------------------------------------------------------------

// The numbers in parentheses of a declared type: "NUMERIC(14,2)" gives {14, 2}.
std::vector<int> TypeArguments(std::string_view declared) {
  std::vector<int> arguments;
  size_t open = declared.find('(');
  if (open == std::string_view::npos) return arguments;
  size_t i = open + 1;
  while (i < declared.size()) {
    while (i < declared.size() && (declared[i] == ' ' || declared[i] == ','))
      ++i;
    int value = 0;
    auto [end, error] =
        std::from_chars(declared.data() + i, declared.data() + declared.size(), value);
    // The closing parenthesis ends the loop here, since no number can be read from it. A word or a
    // number too large for int ends it too, keeping what was read before: "VARCHAR(20 CHAR)" gives
    // {20}.
    if (error != std::errc()) break;
    arguments.push_back(value);
    i = static_cast<size_t>(end - declared.data());
  }
  return arguments;
}

// Fixed-point with scale s, or a double when the scale does not fit a fixed-point field.
TColumnType FixedType(int scale) {
  if (scale < 0) scale = 0;
  if (scale > 4) return {TFieldType::ftFloat, 0, 0};
  return {TFieldType::ftFixed, 0, scale};
}

// The type of a declared column type, or nothing for a type that says nothing (then the
// values decide). NUMERIC without a scale holds integers and doubles alike: a double.
std::optional<TColumnType> DeclaredType(const char* declared) {
  if (declared == nullptr || *declared == '\0') return std::nullopt;
  const std::string type = Upper(declared);
  auto has = [&](std::string_view word) { return type.find(word) != std::string::npos; };
  const std::vector<int> arguments = TypeArguments(type);
  // The tests are substring searches, so their order decides: a type holding both "INT" and "CHAR"
  // is an integer.
  if (has("INT")) return TColumnType{TFieldType::ftInteger, 0, 0};
  if (has("CHAR") || has("CLOB") || has("TEXT")) {
    return TColumnType{TFieldType::ftString, arguments.empty() ? 0 : arguments[0], 0};
  }
  if (has("NUMERIC") || has("DECIMAL")) {
    if (arguments.empty()) return TColumnType{TFieldType::ftFloat, 0, 0};
    // A precision alone means scale 0: NUMERIC(14) is fixed-point without decimals, while
    // NUMERIC(14,6) becomes a double in FixedType.
    return FixedType(arguments.size() > 1 ? arguments[1] : 0);
  }
  if (has("REAL") || has("DOUB") || has("FLOA")) return TColumnType{TFieldType::ftFloat, 0, 0};
  // Must come before the DATE test, because "DATETIME" contains "DATE" and would lose its time.
  if (has("TIMESTAMP") || has("DATETIME")) return TColumnType{TFieldType::ftDateTime, 0, 0};
  if (has("DATE")) return TColumnType{TFieldType::ftDate, 0, 0};
  if (has("BOOL")) return TColumnType{TFieldType::ftBoolean, 0, 0};
  return std::nullopt;
}

// ---- Casts in the select list --------------------------------------------------------------

namespace {

struct TToken {
  enum Kind { Word, Quoted, Number, Punct, Other } Type;
  std::string_view Text;  // quoted identifiers without their quotes
  size_t Begin, End;      // span in the statement, quotes included
};

// The tokens of a statement; comments, blanks and string literals leave no token except a
// literal's placeholder (Other), so that nothing inside them is mistaken for syntax.
std::vector<TToken> Tokenize(std::string_view sql) {
  std::vector<TToken> tokens;
  auto isWord = [](char c) {
    // Bytes from 0x80 up count as word characters, so a UTF-8 name stays one token.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80);
  };
  TzkSqlScanner scanner(sql, TzkSqlDialect::Sqlite);
  TzkSqlPiece piece;
  while (scanner.Next(piece)) {
    const std::string_view inner = sql.substr(piece.InnerBegin, piece.InnerEnd - piece.InnerBegin);
    if (piece.Kind == TzkSqlPiece::Text) {
      tokens.push_back({TToken::Other, inner, piece.Begin, piece.End});
      continue;
    }
    if (piece.Kind == TzkSqlPiece::Name) {
      tokens.push_back({TToken::Quoted, inner, piece.Begin, piece.End});
      continue;
    }
    if (piece.Kind != TzkSqlPiece::Code) continue;
    size_t i = piece.Begin;
    while (i < piece.End) {
      const char c = sql[i];
      const size_t start = i;
      if (std::isspace(static_cast<unsigned char>(c))) {
        // Digits are tested before isWord, which accepts them too; a digit inside a name such as
        // P1 still belongs to the word.
        ++i;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        while (i < piece.End &&
               (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.'))
          ++i;
        tokens.push_back({TToken::Number, sql.substr(start, i - start), start, i});
      } else if (isWord(c)) {
        while (i < piece.End && isWord(sql[i]))
          ++i;
        tokens.push_back({TToken::Word, sql.substr(start, i - start), start, i});
      } else {
        ++i;
        tokens.push_back({TToken::Punct, sql.substr(start, 1), start, i});
      }
    }
  }
  return tokens;
}

// A quoted identifier never matches, so a column named "from" does not end the select list.
bool IsWord(const TToken& token, std::string_view word) {
  return token.Type == TToken::Word && EqualsNoCase(token.Text, word);
}
bool IsPunct(const TToken& token, char c) {
  return token.Type == TToken::Punct && token.Text[0] == c;
}


// `cast(<expr> as numeric|decimal(p,s)) [as] alias` as one select-list item, tokens [b, e).
std::optional<TCastColumn> CastItem(std::string_view sql, const std::vector<TToken>& t, size_t b,
                                    size_t e) {
  if (e - b < 4 || !IsWord(t[b], "cast") || !IsPunct(t[b + 1], '(')) return std::nullopt;
  // The parenthesis that closes the cast.
  size_t close = b + 1;
  // Depth goes to 1 at the cast's own parenthesis and back to 0 at its partner, so calls nested in
  // the expression are passed over.
  for (int depth = 0; close < e; ++close) {
    if (IsPunct(t[close], '(')) ++depth;
    if (IsPunct(t[close], ')') && --depth == 0) break;
  }
  if (close >= e) return std::nullopt;
  // ... as NUMERIC ( p , s ) ) : the type is the last seven tokens before the close.
  if (close < b + 9) return std::nullopt;
  // In `cast(x as numeric(14,2))` the tokens run from 0 to 10, close is 10 and k is 3, the "as".
  // Counting back from the close leaves the expression free to have any length.
  const size_t k = close - 7;
  if (!IsWord(t[k], "as") || !(IsWord(t[k + 1], "numeric") || IsWord(t[k + 1], "decimal")) ||
      !IsPunct(t[k + 2], '(') || t[k + 3].Type != TToken::Number || !IsPunct(t[k + 4], ',') ||
      t[k + 5].Type != TToken::Number || !IsPunct(t[k + 6], ')')) {
    return std::nullopt;
  }
  int scale = 0;
  std::from_chars(t[k + 5].Text.data(), t[k + 5].Text.data() + t[k + 5].Text.size(), scale);
  size_t next = close + 1;
  if (next == e) {
    return TCastColumn{std::string(sql.substr(t[b].Begin, t[close].End - t[b].Begin)), scale};
  }
  if (IsWord(t[next], "as")) ++next;
  // Exactly one name may remain. `cast(...) * 2 TOTAL` is refused, as the scale of the cast says
  // nothing about the product; a trailing "as" with no name fails the first test before t[next] is
  // read.
  if (next + 1 != e || (t[next].Type != TToken::Word && t[next].Type != TToken::Quoted)) {
    return std::nullopt;
  }
  return TCastColumn{std::string(t[next].Text), scale};
}

}  // namespace

std::vector<TCastColumn> SelectListCasts(std::string_view sql) {
  const std::vector<TToken> tokens = Tokenize(sql);
  std::vector<TCastColumn> casts;
  size_t i = 0;
  int depth = 0;
  // Depth skips the selects inside a WITH clause: in `with c as (select ...) select ...` the
  // second one is found.
  for (; i < tokens.size(); ++i) {
    if (IsPunct(tokens[i], '(')) ++depth;
    if (IsPunct(tokens[i], ')')) --depth;
    if (depth == 0 && IsWord(tokens[i], "select")) break;
  }
  if (i == tokens.size()) return casts;
  ++i;
  if (i < tokens.size() && (IsWord(tokens[i], "distinct") || IsWord(tokens[i], "all"))) ++i;
  static constexpr std::string_view kListEnd[] = {"from",   "where", "group",  "order",
                                                  "limit",  "union", "except", "intersect",
                                                  "having", "window"};
  size_t itemStart = i;
  depth = 0;
  // The loop runs one step past the last token, so that the final item of a select without FROM is
  // still handed over.
  for (; i <= tokens.size(); ++i) {
    bool end = i == tokens.size();
    if (!end && depth == 0) {
      for (std::string_view word : kListEnd)
        end = end || IsWord(tokens[i], word);
    }
    // Only commas at depth 0 separate items; the one in numeric(14,2) does not.
    if (end || (depth == 0 && IsPunct(tokens[i], ','))) {
      // Items that are not casts leave no entry, so a position in the result is not a column
      // number; the name is what identifies the column.
      if (auto cast = CastItem(sql, tokens, itemStart, i)) casts.push_back(std::move(*cast));
      itemStart = i + 1;
      if (end) break;
      continue;
    }
    if (IsPunct(tokens[i], '(')) ++depth;
    if (IsPunct(tokens[i], ')')) --depth;
  }
  return casts;
}

}  // namespace zk::sqlite
