#pragma once

// The user's locale as the class library uses it internally: symbols, the parsed short date
// pattern and the collator, fetched from ICU once per SetUserLocale. Private to platform/.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Collation order with the byte-order fast path; 0 only for identical texts.
int CompareCollated(const TLocaleData& locale, std::string_view a, std::string_view b);

}  // namespace zk::internal
