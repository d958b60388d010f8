// Text order by the locale's collation, including the byte-order fast path for texts of
// blanks, digits and one case of ASCII letters.
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>

#include "platform/Locale.h"

namespace zk {
namespace {

// Checks CollateCompare and CollationKey against fixed orders and against ICU's own collator.
// SetUserLocale selects the collation under test, so each loop calls it before comparing. Results
// are reduced to their sign where only the direction matters, as string comparison promises no
// particular magnitude.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The reference: ICU's own comparison, ties broken bytewise.
int Reference(UCollator* coll, const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &status);
  // ICU ignores control characters such as \x01 by default, so "a\x01" and "a" come out equal
  // there and the bytes decide.
  if (r == UCOL_EQUAL) return Sign(a.compare(b));
  return r == UCOL_LESS ? -1 : 1;
}

TEST(Collation, AccentsSortAmongTheirLetters) {
  for (const char* locale : {"pt_BR", "en_US"}) {
    SCOPED_TRACE(locale);
    SetUserLocale(locale);
    std::vector<std::string> names = {"Bruno", "Álvaro", "alberto", "Alvaro", "Ana", "zeca", "Édson"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CollateCompare(a, b) < 0; });
    // Letters decide before accents and case: "alberto" precedes "Alvaro" because b comes before
    // v. In byte order "Álvaro" and "Édson" would follow "zeca".
    EXPECT_EQ(names, (std::vector<std::string>{"alberto", "Alvaro", "Álvaro", "Ana", "Bruno",
                                                "Édson", "zeca"}));
    EXPECT_EQ(CollateCompare("abc", "abc"), 0);
    EXPECT_NE(CollateCompare("a\x01", "a"), 0);  // equal only when identical
    EXPECT_EQ(Sign(CollationKey("Álvaro").compare(CollationKey("Bruno"))), -1);
    EXPECT_EQ(Sign(CollationKey("a\x01").compare(CollationKey("a"))),
              CollateCompare("a\x01", "a"));
  }
}

TEST(Collation, FastPathAgreesWithICU) {
  for (const char* locale : {"pt_BR", "en_US"}) {
    SCOPED_TRACE(locale);
    SetUserLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* coll = ucol_open(locale, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // The fixed seed gives the same texts on every run, so a failing pair can be reproduced.
    std::mt19937 rng(12345);
    // Alphabets that take the fast path, and mixes that must not.
    auto chars = [](std::string ascii) {
      std::vector<std::string> out;
      for (char c : ascii) out.emplace_back(1, c);
      return out;
    };
    const std::vector<std::string> alphabets[] = {
        chars(" 0123456789"), chars(" 0123456789ABCXYZ"), chars(" 0123456789abcxyz"),
        chars(" 09aAzZ-./"), {" ", "1", "a", "A", "Á", "é", "e"}};
    for (const auto& alphabet : alphabets) {
      std::vector<std::string> pool;
      for (int i = 0; i < 400; ++i) {
        std::string s;
        // Lengths run from 0 to 7; such short texts make prefixes and equal texts likely.
        size_t len = rng() % 8;
        for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
        pool.push_back(s);
      }
      for (size_t i = 0; i + 1 < pool.size(); ++i) {
        // Each text meets at most the 19 after it, which avoids the 79800 pairs of a full
        // comparison.
        for (size_t j = i + 1; j < pool.size() && j < i + 20; ++j) {
          ASSERT_EQ(Sign(CollateCompare(pool[i], pool[j])), Reference(coll, pool[i], pool[j]))
              << "'" << pool[i] << "' vs '" << pool[j] << "'";
        }
      }
    }
    ucol_close(coll);
  }
}

}  // namespace
}  // namespace zk
