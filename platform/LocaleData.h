#pragma once

// The user's locale as the class library uses it internally: symbols, the parsed short date
// pattern and the collator, fetched from ICU once per SetUserLocale. Private to platform/.

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "platform/Locale.h"

struct UCollator;

namespace zk::internal {

struct TDatePart {
  enum Kind { kDay, kMonth, kYear, kLiteral } Type;
  int Width = 0;        // 1 or 2 for day and month (2: zero-padded); 4 for the year
  std::string Literal;  // for kLiteral
};

struct TLocaleData {
  TFormatSettings Settings;
  std::vector<TDatePart> DateParts;
  UCollator* Collator = nullptr;
  // Texts made only of blanks, ASCII digits and ASCII capitals (or only of blanks, digits and
  // ASCII small letters) collate in byte order in this locale; verified against the collator
  // when the locale is loaded.
  bool AsciiFastPath = false;

  TLocaleData() = default;
  TLocaleData(const TLocaleData&) = delete;
  TLocaleData& operator=(const TLocaleData&) = delete;
  ~TLocaleData();
};

const TLocaleData& UserLocale();

// The ASCII class of a text for the collation fast path. Bit 0: only blanks, ASCII digits
// and capitals; bit 1: only blanks, digits and small letters.
struct TTextClassTable {
  uint8_t Of[256] = {};
  constexpr TTextClassTable() {
    Of[static_cast<unsigned char>(' ')] = 3;
    for (int c = '0'; c <= '9'; ++c) Of[c] = 3;
    for (int c = 'A'; c <= 'Z'; ++c) Of[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c) Of[c] = 2;
  }
};
inline constexpr TTextClassTable kTextClass{};

inline uint8_t TextClass(std::string_view s) {
  uint8_t cls = 3;
  size_t i = 0;
  // Eight bytes between checks for an early end: texts are short and mostly of one class.
  for (; i + 8 <= s.size(); i += 8) {
    for (size_t k = 0; k < 8; ++k) cls &= kTextClass.Of[static_cast<unsigned char>(s[i + k])];
    if (cls == 0) return 0;
  }
  for (; i < s.size(); ++i) cls &= kTextClass.Of[static_cast<unsigned char>(s[i])];
  return cls;
}

// Collation order; 0 only for identical texts. Two texts whose classes share a bit compare
// bytewise when the locale allows (AsciiFastPath).
int CompareCollated(const TLocaleData& locale, std::string_view a, uint8_t classA,
                    std::string_view b, uint8_t classB);
inline int CompareCollated(const TLocaleData& locale, std::string_view a, std::string_view b) {
  return CompareCollated(locale, a, TextClass(a), b, TextClass(b));
}

}  // namespace zk::internal
