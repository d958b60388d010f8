/*
 * Checks a decimal rounding function, a text splitter and a left padder with tables of named
 * cases, so that a failure reports the case it came from. Rounding gets a second check: a slow
 * reference working on decimal text recomputes 20000 generated amounts at three precisions, and
 * both results must be equal as doubles, with no tolerance.
 */
#include "host/data/zkUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <algorithm>
#include <limits>

namespace zk {
namespace {

using ::testing::ElementsAreArray;

TEST(RoundValor, RoundsHalfAwayFromZeroOnTheDecimalValue) {
  struct Case {
    const char* name;
    double value;
    int decimals;
    double expected;
  };
  const Case cases[] = {
      {"binary 2.675 is below the tie", 2.675, 2, 2.68},
      {"negative tie", -2.675, 2, -2.68},
      {"1.005", 1.005, 2, 1.01},
      {"exact binary tie", 0.125, 2, 0.13},
      {"below the tie", 0.124999, 2, 0.12},
      {"carry through nines", 99.995, 2, 100.0},
      {"to units", 1234.5, 0, 1235.0},
      {"negative half to units", -0.5, 0, -1.0},
      {"to hundreds", 1249.0, -2, 1200.0},
      {"already short enough", 12.3, 2, 12.3},
      {"rounds to zero", 0.0049, 2, 0.0},
      {"sum with binary noise", 0.1 + 0.2, 2, 0.3},
      {"large value", 123456789012.345, 2, 123456789012.35},
      {"huge value is kept", 1e300, 2, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundValor(c.value, c.decimals), c.expected);
  }
  // -0.0 == 0.0 holds, so EXPECT_EQ in the table could not notice a leftover minus sign; signbit
  // can.
  EXPECT_FALSE(std::signbit(RoundValor(-0.0049, 2))) << "a value rounding to zero has no sign";
  EXPECT_TRUE(std::isnan(RoundValor(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(RoundValor(std::numeric_limits<double>::infinity(), 2),
            std::numeric_limits<double>::infinity());
}

// Rounds the shortest decimal text of `value` half away from zero, digit by digit, and reads
// the result back: the definition RoundValor must meet, computed the slow way.
double RoundByText(double value, int decimals) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 2.675 stays "2.675" although its binary value is slightly lower. The fixed form must fit in 64
  // characters, which the amounts below do at up to about 3.3e8.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  std::string text(buf, res.ptr);
  const size_t point = text.find('.');
  std::string whole = point == std::string::npos ? text : text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Pads so that the first dropped digit exists: 12.3 to 2 decimals turns "3" into "300". The
  // casts need `decimals` to be zero or more.
  fraction.resize(std::max<size_t>(fraction.size(), static_cast<size_t>(decimals) + 1), '0');
  std::string digits = whole + fraction.substr(0, static_cast<size_t>(decimals));
  if (fraction[static_cast<size_t>(decimals)] >= '5') {
    // Carries to the left: 99.995 to 2 decimals gives digits "9999" and dropped digit '5', the
    // nines become "0000", and with no digit left to raise a '1' goes in front, "10000".
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  // The exponent puts the decimal point back, "10000e-2" being 100, so strtod rounds to binary
  // once, where a division would work on an already converted number.
  const double rounded = std::strtod((digits + "e-" + std::to_string(decimals)).c_str(), nullptr);
  return rounded == 0.0 ? 0.0 : (value < 0 ? -rounded : rounded);
}

TEST(RoundValor, AgreesWithRoundingTheDecimalTextOnRandomAmounts) {
  // The fixed seed repeats the same amounts on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Sums and differences of cents, thirds, and values landing on or next to a tie.
    const double cents = static_cast<double>(static_cast<int64_t>(random() % 2000000000) - 1000000000);
    double value = 0.0;
    switch (i % 4) {
      case 0: value = cents / 100.0 + cents / 1000.0; break;
      case 1: value = cents / 3.0; break;
      case 2: value = cents / 1000.0 + 0.005; break;
      // An odd `cents` gives a tie at 2 decimals, such as 1 / 200 = 0.005; nextafter then moves to
      // the adjacent double above or below it.
      case 3: value = std::nextafter(cents / 200.0, random() % 2 ? 1e300 : -1e300); break;
    }
    for (int decimals : {0, 2, 4}) {
      SCOPED_TRACE(testing::Message() << value << " to " << decimals);
      ASSERT_EQ(RoundValor(value, decimals), RoundByText(value, decimals));
    }
  }
}

TEST(StrToStrArray, SplitsAndDropsEmptyPieces) {
  struct Case {
    const char* name;
    const char* text;
    const char* separator;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"three pieces", "a;b;c", ";", {"a", "b", "c"}},
      {"empty pieces dropped", ";a;;b;", ";", {"a", "b"}},
      {"empty text", "", ";", {}},
      {"only separators", ";;;", ";", {}},
      {"pieces are not trimmed", " a ; b", ";", {" a ", " b"}},
      {"no separator in the text", "abc", ";", {"abc"}},
      {"separator of two characters", "a<>b<><>c", "<>", {"a", "b", "c"}},
      {"empty separator", "abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(StrToStrArray(c.text, c.separator), ElementsAreArray(c.expected));
  }
}

TEST(PreencherEsquerda, PadsToCharactersNotBytes) {
  struct Case {
    const char* name;
    const char* text;
    size_t width;
    char pad;
    std::string expected;
  };
  // "ação" has 4 characters but 6 bytes in UTF-8: counting bytes would add no padding at width 6.
  // The width is a minimum, so the 28-character text is not cut to 25.
  const Case cases[] = {
      {"bill number", "123", 25, ' ', std::string(22, ' ') + "123"},
      {"accented text counts characters", "ação", 6, '*', "**ação"},
      {"empty text", "", 3, ' ', "   "},
      {"exactly the width", "12345", 5, ' ', "12345"},
      {"longer text stays as it is", "1234567890123456789012345678", 25, ' ',
       "1234567890123456789012345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreencherEsquerda(c.text, c.width, c.pad), c.expected);
  }
}

}  // namespace
}  // namespace zk
