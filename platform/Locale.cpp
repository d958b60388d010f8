/*
 * Loads a locale's symbols, short date pattern and collator from ICU into one TLocaleData, and
 * answers settings, comparisons and sort keys from it. Current() owns the loaded object, while
 * gInUse holds a plain pointer to it that readers take without a lock. UserLocale fills both on
 * first use and SetUserLocale replaces both. Replacing destroys the earlier object, so a reference
 * obtained from FormatSettings must not be kept across SetUserLocale.
 */
#include "platform/Locale.h"

#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Exception.h"
#include "platform/LocaleData.h"

namespace zk {
namespace internal {
namespace {

std::string ToUtf8(const UChar* text, int32_t length) {
  // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair needs four for its two units),
  // so the conversion always has room.
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t outLen = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(outLen));
  return out;
}

// Canonical ICU locale id ("pt_BR") of a name such as "pt_BR", "pt-BR" or "pt_BR.UTF-8";
// empty when ICU has no data for it.
std::string CanonicalLocale(std::string_view name) {
  std::string text(name);
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  if (text.empty()) return {};
  char id[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  // A hyphen marks a language tag such as "pt-BR", which has its own ICU parser; other names go
  // through canonicalization.
  if (text.find('-') != std::string::npos) {
    uloc_forLanguageTag(text.c_str(), id, sizeof id, nullptr, &status);
  } else {
    uloc_canonicalize(text.c_str(), id, sizeof id, &status);
  }
  if (U_FAILURE(status) || id[0] == '\0') return {};
  // ICU canonicalizes names it has no data for and would open them with fallback data, so only an
  // exact match in its list of available locales proves that the name is known.
  int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(uloc_getAvailable(i), id) == 0) return id;
  }
  return {};
}

std::string NumberSymbol(UNumberFormat* fmt, UNumberFormatSymbol symbol) {
  UChar buf[16];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = unum_getSymbol(fmt, symbol, buf, 16, &status);
  // A symbol longer than the buffer also ends here and yields an empty text.
  if (U_FAILURE(status)) return {};
  return ToUtf8(buf, len);
}

// Parses an ICU date pattern into parts; years become 4 digits.
std::vector<TDatePart> ParseDatePattern(const std::string& pattern, std::string& normalised) {
  std::vector<TDatePart> parts;
  normalised.clear();
  // Adjoining literal characters are gathered into one part. This also keeps the bytes of a
  // multi-byte UTF-8 character together, as they arrive one at a time.
  auto addLiteral = [&](std::string_view lit) {
    if (lit.empty()) return;
    if (parts.empty() || parts.back().Type != TDatePart::kLiteral) {
      parts.push_back(TDatePart{TDatePart::kLiteral, 0, {}});
    }
    parts.back().Literal += lit;
  };
  // "M/d/yy" becomes the parts month, "/", day, "/", year, and the normalised pattern "M/d/yyyy".
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    // Quoted text is literal, and an empty pair of quotes stands for an apostrophe. A quote left
    // open runs to the end of the pattern. The normalised pattern keeps the quotes.
    if (c == '\'') {
      size_t close = pattern.find('\'', i + 1);
      if (close == std::string::npos) close = pattern.size();
      std::string lit = pattern.substr(i + 1, close - i - 1);
      if (lit.empty()) lit = "'";
      addLiteral(lit);
      normalised += pattern.substr(i, close + 1 - i);
      i = close + 1;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      int run = static_cast<int>(j - i);
      if (c == 'd') {
        parts.push_back(TDatePart{TDatePart::kDay, run >= 2 ? 2 : 1, {}});
        normalised += run >= 2 ? "dd" : "d";
      } else if (c == 'M' || c == 'L') {
        parts.push_back(TDatePart{TDatePart::kMonth, run >= 2 ? 2 : 1, {}});
        normalised += run >= 2 ? "MM" : "M";
      } else if (c == 'y' || c == 'Y' || c == 'u') {
        parts.push_back(TDatePart{TDatePart::kYear, 4, {}});
        normalised += "yyyy";
      }
      // Other fields (eras, weekdays) do not occur in numeric short dates; they are dropped.
      i = j;
      continue;
    }
    addLiteral(std::string_view(&pattern[i], 1));
    normalised += c;
    ++i;
  }
  return parts;
}

bool ByteOrderCollates(UCollator* coll, const std::string& alphabet) {
  // Every text of up to two characters of the alphabet, plus a few longer ones: their
  // collation order must be their byte order, and distinct texts must differ.
  std::vector<std::string> texts;
  for (char a : alphabet) {
    texts.emplace_back(1, a);
    for (char b : alphabet) texts.push_back(std::string{a, b});
  }
  for (char a : alphabet) {
    texts.push_back(std::string{a, a, ' '});
    texts.push_back(std::string{' ', a, '9'});
    texts.push_back(std::string{'1', ' ', a});
  }
  std::sort(texts.begin(), texts.end());
  // A text present twice would compare equal to its neighbour and fail the strict test below.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  // Checking neighbours is enough: if each text collates before the next, the whole list is in
  // collation order. A collator that ignored blanks would find "A" and "A " equal and so be
  // refused.
  for (size_t i = 1; i < texts.size(); ++i) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(coll, texts[i - 1].data(),
                                          static_cast<int32_t>(texts[i - 1].size()),
                                          texts[i].data(), static_cast<int32_t>(texts[i].size()),
                                          &status);
    if (U_FAILURE(status) || r != UCOL_LESS) return false;
  }
  return true;
}

std::unique_ptr<TLocaleData> LoadLocale(std::string_view name) {
  std::string id = CanonicalLocale(name);
  if (id.empty()) throw Exception("Unknown locale '" + std::string(name) + "'");
  auto data = std::make_unique<TLocaleData>();
  data->Settings.LocaleName = id;
  data->Settings.TimeFormat = "HH:mm:ss";

  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* fmt = unum_open(UNUM_DECIMAL, nullptr, 0, id.c_str(), nullptr, &status);
  if (U_FAILURE(status)) throw Exception("Unknown locale '" + std::string(name) + "'");
  data->Settings.DecimalSeparator = NumberSymbol(fmt, UNUM_DECIMAL_SEPARATOR_SYMBOL);
  data->Settings.ThousandSeparator = NumberSymbol(fmt, UNUM_GROUPING_SEPARATOR_SYMBOL);
  unum_close(fmt);
  // Only the decimal separator gets a substitute; the thousand separator may stay empty.
  if (data->Settings.DecimalSeparator.empty()) data->Settings.DecimalSeparator = ".";

  status = U_ZERO_ERROR;
  UDateFormat* dfmt = udat_open(UDAT_NONE, UDAT_SHORT, id.c_str(), nullptr, 0, nullptr, 0, &status);
  // Stays in force when ICU cannot supply a pattern.
  std::string pattern = "yyyy-MM-dd";
  if (U_SUCCESS(status)) {
    UChar buf[64];
    int32_t len = udat_toPattern(dfmt, false, buf, 64, &status);
    if (U_SUCCESS(status)) pattern = ToUtf8(buf, len);
    udat_close(dfmt);
  }
  data->DateParts = ParseDatePattern(pattern, data->Settings.ShortDateFormat);

  // ICU calls do nothing when handed a failed status, so a failure in the date step must be
  // cleared before the collator is opened.
  status = U_ZERO_ERROR;
  data->Collator = ucol_open(id.c_str(), &status);
  if (U_FAILURE(status)) throw Exception("No collation for locale '" + id + "'");
  // The two alphabets are tested apart and match the two bits of TextClass. Mixed case is left out
  // because in bytes "B" precedes "a", which language collations normally reverse.
  data->AsciiFastPath =
      ByteOrderCollates(data->Collator, " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") &&
      ByteOrderCollates(data->Collator, " 0123456789abcdefghijklmnopqrstuvwxyz");
  return data;
}

std::unique_ptr<TLocaleData>& Current() {
  static std::unique_ptr<TLocaleData> current;
  return current;
}

std::once_flag& DefaultOnce() {
  static std::once_flag once;
  return once;
}

inline int ByteCompare(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

TLocaleData::~TLocaleData() {
  // The collator is still null when LoadLocale throws before opening it.
  if (Collator != nullptr) ucol_close(Collator);
}

namespace {
// The locale in use once one is loaded: read on every comparison and formatting call, so
// the once-only set-up is not entered again after it.
std::atomic<const TLocaleData*> gInUse{nullptr};
}  // namespace

const TLocaleData& UserLocale() {
  // The acquire pairs with the release stores of gInUse, so a thread that sees the pointer also
  // sees the loaded data behind it.
  if (const TLocaleData* inUse = gInUse.load(std::memory_order_acquire)) return *inUse;
  std::call_once(DefaultOnce(), [] {
    if (Current()) return;
    const char* env = std::getenv("ZK_LOCALE");
    std::string name = env != nullptr && *env != '\0' ? env : "pt_BR";
    try {
      Current() = LoadLocale(name);
    } catch (const Exception&) {
      // An unusable ZK_LOCALE falls back to pt_BR. If that fails too, the exception leaves
      // call_once with the flag unused, and the next call tries again.
      Current() = LoadLocale("pt_BR");
    }
  });
  gInUse.store(Current().get(), std::memory_order_release);
  return *Current();
}

int CompareCollated(const TLocaleData& locale, std::string_view a, uint8_t classA,
                    std::string_view b, uint8_t classB) {
  // A shared bit puts both texts in one verified alphabet: "123" (3) and "ABC" (1) compare by
  // bytes, while "abc" (2) and "ABC" (1) go to ICU, as does any text with an accented letter (0).
  if (locale.AsciiFastPath && (classA & classB) != 0) return ByteCompare(a, b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r =
      ucol_strcollUTF8(locale.Collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  // Distinct texts that the collator finds equal are ordered by their bytes, which keeps 0 for
  // identical texts. A failed ICU call takes the same route.
  if (U_FAILURE(status) || r == UCOL_EQUAL) return ByteCompare(a, b);
  return r == UCOL_LESS ? -1 : 1;
}

}  // namespace internal

void SetUserLocale(std::string_view name) {
  // Loading comes first, so an unknown name throws while the present locale is still in place.
  auto data = internal::LoadLocale(name);
  // Uses up the once-only flag, or waits for a default load already running, so the default set-up
  // cannot run after this.
  std::call_once(internal::DefaultOnce(), [] {});
  // This destroys the previous data and closes its collator while gInUse still points to it until
  // the next line, which is why no other thread may be reading the locale now.
  internal::Current() = std::move(data);
  internal::gInUse.store(internal::Current().get(), std::memory_order_release);
}

const TFormatSettings& FormatSettings() { return internal::UserLocale().Settings; }

int CollateCompare(std::string_view a, std::string_view b) {
  return internal::CompareCollated(internal::UserLocale(), a, b);
}

std::string CollationKey(std::string_view text) {
  const internal::TLocaleData& locale = internal::UserLocale();
  // ICU needs UTF-16 here.
  std::u16string u16(text.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  // A text never has more UTF-16 units than UTF-8 bytes, so the buffer is large enough.
  u_strFromUTF8(reinterpret_cast<UChar*>(u16.data()), static_cast<int32_t>(u16.size()), &len,
                text.data(), static_cast<int32_t>(text.size()), &status);
  // Malformed UTF-8 gets the sort key of an empty text, followed by its own bytes.
  if (U_FAILURE(status)) len = 0;
  const UChar* src = reinterpret_cast<const UChar*>(u16.data());
  std::string key(64, '\0');
  int32_t need = ucol_getSortKey(locale.Collator, src, len,
                                 reinterpret_cast<uint8_t*>(key.data()),
                                 static_cast<int32_t>(key.size()));
  // ucol_getSortKey returns the full length needed even when the buffer is too small, so one retry
  // at that size suffices.
  if (need > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(need));
    need = ucol_getSortKey(locale.Collator, src, len, reinterpret_cast<uint8_t*>(key.data()),
                           need);
  }
  // Drop the terminating zero; then the text itself breaks ties as CollateCompare does
  // (sort-key bytes are never zero, so the separator sorts a shorter key first).
  key.resize(need > 0 ? static_cast<size_t>(need - 1) : 0);
  key.push_back('\0');
  key.append(text);
  return key;
}

}  // namespace zk
