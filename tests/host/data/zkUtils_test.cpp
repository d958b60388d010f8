#include "host/data/zkUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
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
  EXPECT_TRUE(std::isnan(RoundValor(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(RoundValor(std::numeric_limits<double>::infinity(), 2),
            std::numeric_limits<double>::infinity());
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
