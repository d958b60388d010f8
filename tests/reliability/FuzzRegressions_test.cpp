// Inputs the fuzz targets of tests/fuzz found to break a property, kept so that the faults
// stay mended. Each test is named after what broke.

#include <gtest/gtest.h>

#include <string>

#include "app/form/DefinitionLoader.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"

namespace zk::reliability {
namespace {

class FuzzRegressionsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserLocale("pt_BR"); }
};

// A date-time of a day count far beyond any calendar (read from 8 random bytes) was cast to
// a 64-bit day number, which is undefined; it now decodes as no date at all, as NaN does.
TEST_F(FuzzRegressionsTest, DayCountBeyondAnyCalendarDecodesAsNoDate) {
  for (double days : {-6.92446e+274, 1e300, -1e12, 1e12}) {
    SCOPED_TRACE(days);
    const TCivilDate date = DecodeDate(TDateTime{days});
    EXPECT_EQ(date.Year, 0);
    EXPECT_EQ(date.Month, 0);
    EXPECT_EQ(date.Day, 0);
    EXPECT_EQ(DateToISO(TDateTime{days}), "0000-00-00");
  }
  // The last representable year still decodes.
  EXPECT_EQ(DateToISO(EncodeDate(9999, 12, 31)), "9999-12-31");
  // The error for such a date names it by that text instead of failing itself.
  try {
    Variant(TDateTime{-6.92446e+274}).AsInteger();
    FAIL() << "nothing raised";
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Variant value 00/00/0000 is out of range for type (Integer)");
  }
}

// An amount next to the ends of the Currency range, converted to a whole number, was rounded
// to whole units inside the 64-bit unit count first: rounding up then overflowed, which is
// undefined and gave a wrong integer. The whole number itself is well within range.
TEST_F(FuzzRegressionsTest, AmountNearTheEndOfItsRangeConvertsToAWholeNumber) {
  struct Case {
    int64_t units;
    int64_t whole;
  } cases[] = {
      {9223372036854775787LL, 922337203685478LL},  // ...477,5787 rounds up
      {-9223372036854775787LL, -922337203685478LL},
      {INT64_MIN, -922337203685478LL},  // ...477,5808
      {INT64_MAX, 922337203685478LL},   // ...477,5807
      {9223372036854770000LL, 922337203685477LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(Variant(Currency::FromUnits(c.units)).AsInt64(), c.whole);
  }
}

// A number too large for a double in a definition file escaped the loader as the JSON
// library's own exception instead of a definition error naming the file.
TEST_F(FuzzRegressionsTest, HugeNumberInADefinitionIsADefinitionError) {
  try {
    ParseDefinition(R"({"page": {"lines": 1e999}})", "fuzz.json");
    FAIL() << "nothing raised";
  } catch (const EDefinitionError& e) {
    EXPECT_EQ(e.Message().rfind("fuzz.json: ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("1e999"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace zk::reliability
