// The money-rounding engine: decimal texts and doubles rounded half away from zero on their
// decimal digits, by the fast path and by the digits alike.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "platform/Decimal.h"

namespace zk {
namespace {

TEST(Decimal, TextToScaledUnits) {
  struct TCase {
    const char* Name;
    const char* Text;
    int Scale;
    std::optional<int64_t> Units;
  };
  const TCase cases[] = {
      {"plain", "1234.56", 2, 123456},
      {"tie away from zero", "2.675", 2, 268},
      {"negative tie", "-2.675", 2, -268},
      {"blanks and plus", "  +10.5\t", 0, 11},
      {"leading and fraction zeros", "000.00495", 4, 50},
      {"rounds to zero unsigned", "-0.004", 2, 0},
      {"exponent", "1.5e3", 2, 150000},
      {"negative exponent", "15e-3", 2, 2},
      {"integer to more places", "7", 4, 70000},
      {"many digits past the places", "0.12345678901234567890123456789012345678901234567895", 2, 12},
      {"nines carry", "9.999", 2, 1000},
      {"largest that fits", "9223372036854775807", 0, INT64_MAX},
      {"too large", "9223372036854775808", 0, std::nullopt},
      {"empty", "", 2, std::nullopt},
      {"sign alone", "-", 2, std::nullopt},
      {"exponent without digits", "1e", 2, std::nullopt},
      {"trailing text", "12.5x", 2, std::nullopt},
      {"comma is not a point", "12,5", 2, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecimalTextToScaledUnits(c.Text, c.Scale), c.Units);
  }
}

TEST(Decimal, DoublesRoundAsTheirShortestText) {
  // Whatever path a double takes, it rounds as its shortest decimal text does: the shortest
  // text that reads back as the same double, written by the standard library (std::to_chars),
  // and rounded by the text path, which the table above holds to literals.
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<int64_t> cents(-100000000000, 100000000000);
  std::uniform_int_distribution<int> extra(0, 9999);
  for (int i = 0; i < 20000; ++i) {
    const double value = static_cast<double>(cents(gen)) / 100.0 +
                         (i % 2 ? static_cast<double>(extra(gen)) / 1e6 : 0.0);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    char shortest[400];
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    ASSERT_EQ(written.ec, std::errc()) << text;
    const std::string shortestText(shortest, written.ptr);
    for (int scale : {0, 2, 4}) {
      ASSERT_EQ(ScaledRound(value, scale, INT64_MAX), DecimalTextToScaledUnits(shortestText, scale))
          << text << " at " << scale;
    }
  }
}

TEST(Decimal, RoundDecimal) {
  EXPECT_EQ(RoundDecimal(2.675, 2), 2.68);
  EXPECT_EQ(RoundDecimal(-2.675, 2), -2.68);
  EXPECT_EQ(RoundDecimal(1234.5, -1), 1230.0);
  EXPECT_EQ(RoundDecimal(1235.0, -1), 1240.0);
  EXPECT_FALSE(std::signbit(RoundDecimal(-0.004, 2)));
  EXPECT_EQ(RoundDecimal(1e300, 2), 1e300);
}

}  // namespace
}  // namespace zk
