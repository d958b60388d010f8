// Currency arithmetic and rounding; Variant conversions and their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/dataset/ClientDataSet.h"
#include "platform/Currency.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/Variant.h"

namespace zk {
namespace {

// Units are ten-thousandths, so 1.00005 stands for 10000.5 of them: the tie goes away from zero,
// to 10001, and -1.00005 to -10001. 0.00004999 is 0.4999 of a unit and drops to 0.
TEST(Currency, FromDoubleRoundsHalfAwayOnTheShortestDecimal) {
  struct TCase {
    double Value;
    int64_t Units;
  };
  const TCase cases[] = {
      {0.0, 0},
      {2.675, 26750},
      {1.00005, 10001},
      {-1.00005, -10001},
      {0.00004999, 0},
      {-0.00004, 0},
      {0.1 + 0.2, 3000},  // 0.30000000000000004
      {1234567.89, 12345678900},
      {922337203685476.0, 9223372036854760000},
      {1e-300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(Currency::FromDouble(c.Value).Units, c.Units);
  }
  // The table above accepts 922337203685476.0 and this list refuses 922337203685477.0, which pins
  // the upper bound of FromDouble to within one whole currency unit. NaN and infinity must raise
  // the same error as a number that is too large.
  for (double bad : {922337203685477.0, -1e300, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    try {
      Currency::FromDouble(bad);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining values are
      // still tried.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message().find("out of range for a Currency"), std::string::npos) << e.Message();
    }
  }
}

TEST(Currency, ArithmeticIsExactAndRoundToGoesHalfAway) {
  Currency sum;
  // Each addend is exactly 1000 units, so ten of them make 10000. Adding 0.1 ten times as a double
  // would end just below 1.
  for (int i = 0; i < 10; ++i) sum += Currency::FromDouble(0.1);
  EXPECT_EQ(sum, Currency::FromUnits(10000));
  EXPECT_EQ(sum.ToDouble(), 1.0);
  Currency a = Currency::FromDouble(100.0), b = Currency::FromDouble(60.0),
           c = Currency::FromDouble(40.0);
  EXPECT_EQ((a - b - c).Units, 0);
  EXPECT_EQ((a - b - c).ToDouble(), 0.0);
  EXPECT_EQ((-a).Units, -1000000);
  // This has to come before the subtraction below, which leaves a at 40, less than b.
  EXPECT_LT(b, a);
  a -= b;
  EXPECT_EQ(a.Units, 400000);

  struct TRound {
    int64_t Units;
    int Decimals;
    int64_t Want;
  };
  // Rounding to d decimals works in steps of 10^(4-d) units. With 2 decimals the step is 100:
  // 26750 is 267.5 steps and becomes 268, or 26800, while 26749 falls back to 26700. With 4
  // decimals the step is 1 and nothing changes.
  const TRound rounds[] = {{26750, 2, 26800}, {-26750, 2, -26800}, {26749, 2, 26700},
                           {15000, 0, 20000}, {-15000, 0, -20000}, {14999, 0, 10000},
                           {12345, 4, 12345}, {12345, 3, 12350},   {5, 3, 10},
                           {-9223372036854770001, 0, -9223372036854770000}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(std::to_string(r.Units) + "@" + std::to_string(r.Decimals));
    EXPECT_EQ(Currency::FromUnits(r.Units).RoundTo(r.Decimals).Units, r.Want);
  }
  // Rounding up past the end of the range is an error, never a wrapped value.
  try {
    // INT64_MAX units are 922337203685477.5807, which would round up to 9223372036854780000 units,
    // more than an int64_t holds.
    Currency::FromUnits(INT64_MAX).RoundTo(0);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "Value 9223372036854775807 ten-thousandths rounded to 0 decimals is out of range "
              "for a Currency");
  }
}

TEST(Variant, ConversionsBetweenTypes) {
  SetUserLocale("pt_BR");
  // Empty and Null are different types and compare unequal, yet both read as zero, false or empty
  // text instead of raising.
  EXPECT_EQ(Variant().VarType(), TVarType::varEmpty);
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_EQ(Variant::Null().AsInt64(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant::Null().AsDouble(), 0.0);
  EXPECT_FALSE(Variant::Null().AsBoolean());

  EXPECT_EQ(Variant("3").AsInt64(), 3);
  EXPECT_EQ(Variant(" -12 ").AsInteger(), -12);
  // Text with a decimal part is read by the locale and then rounded, ties away from zero. A
  // dataset's integer field is stricter: it refuses the text "1,5".
  EXPECT_EQ(Variant("2,5").AsInt64(), 3);
  EXPECT_EQ(Variant(2.5).AsInt64(), 3);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -3);
  EXPECT_EQ(Variant(Currency::FromUnits(25000)).AsInt64(), 3);
  EXPECT_EQ(Variant("3,25").AsDouble(), 3.25);
  EXPECT_EQ(Variant(7).AsDouble(), 7.0);
  EXPECT_EQ(Variant(2.675).AsCurrency().Units, 26750);
  EXPECT_EQ(Variant("2,675").AsCurrency().Units, 26750);
  EXPECT_EQ(Variant(3).AsCurrency().Units, 30000);
  EXPECT_EQ(Variant("22/12/2026").AsDateTime(), EncodeDate(2026, 12, 22));
  // The ISO form is accepted beside the locale's own day/month/year order.
  EXPECT_EQ(Variant("2026-12-22").AsDateTime(), EncodeDate(2026, 12, 22));
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_FALSE(Variant("False").AsBoolean());
  EXPECT_TRUE(Variant(2).AsBoolean());

  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(42).AsString(), "42");
  EXPECT_EQ(Variant(1234.5).AsString(), "1234,5");
  EXPECT_EQ(Variant(Currency::FromUnits(12345)).AsString(), "1,2345");
  EXPECT_EQ(Variant(EncodeDate(2026, 12, 22)).AsString(), "22/12/2026");
  // The value counts days, so adding 0.5 gives noon. At midnight, as in the line above, the time
  // is left out of the text.
  EXPECT_EQ(Variant(TDateTime{EncodeDate(2026, 12, 22).Value + 0.5}).AsString(),
            "22/12/2026 12:00:00");
  SetUserLocale("en_US");
  EXPECT_EQ(Variant(1234.5).AsString(), "1234.5");
  EXPECT_EQ(Variant("3.25").AsDouble(), 3.25);
}

TEST(Variant, ErrorsNameTheTextAndTheTargetType) {
  SetUserLocale("pt_BR");
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  };
  // Conversion errors quote the value only when it is text; arrays and numbers are named by type
  // alone. Range errors show the number itself: 3000000000 exceeds the 32-bit limit of 2147483647,
  // and 1e19 the 64-bit one of about 9.22e18.
  const TCase cases[] = {
      {"text to double", [] { (void)Variant("abc").AsDouble(); },
       "Could not convert variant 'abc' of type (String) into type (Double)"},
      {"text to integer", [] { (void)Variant("12x").AsInt64(); },
       "Could not convert variant '12x' of type (String) into type (Integer)"},
      {"point in pt_BR", [] { (void)Variant("3.5").AsDouble(); },
       "Could not convert variant '3.5' of type (String) into type (Double)"},
      {"text to date", [] { (void)Variant("31/13/2026").AsDateTime(); },
       "Could not convert variant '31/13/2026' of type (String) into type (Date)"},
      {"text to boolean", [] { (void)Variant("yes").AsBoolean(); },
       "Could not convert variant 'yes' of type (String) into type (Boolean)"},
      {"array to text", [] { (void)VarArrayOf({1, 2}).AsString(); },
       "Could not convert variant of type (Array) into type (String)"},
      {"elements of a scalar", [] { (void)Variant(1).Elements(); },
       "Could not convert variant of type (Integer) into type (Array)"},
      {"32-bit range", [] { (void)Variant(3000000000LL).AsInteger(); },
       "Variant value 3000000000 is out of range for type (Integer)"},
      {"64-bit range", [] { (void)Variant(1e19).AsInt64(); },
       "Variant value 1E19 is out of range for type (Integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      ADD_FAILURE() << "no error";
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // EVariantError is an EConvertError.
  EXPECT_THROW((void)Variant("abc").AsDouble(), EConvertError);
}

TEST(Variant, ArraysAndEquality) {
  Variant a = VarArrayOf({16, "x", Variant::Null()});
  ASSERT_TRUE(a.IsArray());
  // ASSERT rather than EXPECT: the next line indexes the elements and must not run on an empty
  // list.
  ASSERT_EQ(a.Elements().size(), 3u);
  EXPECT_EQ(a.Elements()[0].AsInt64(), 16);
  EXPECT_TRUE(a == VarArrayOf({16, "x", Variant::Null()}));
  EXPECT_FALSE(a == VarArrayOf({16, "x"}));
  EXPECT_FALSE(Variant(1) == Variant(1.0));  // no conversion
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_TRUE(Variant("a") == Variant(std::string("a")));
  EXPECT_STREQ(VarTypeName(TVarType::varString), "String");
}

// Adds nothing to its base; it exists so that an object's class at run time can differ from the
// one asked for.
class TDerivedDataSet : public TClientDataSet {};

TEST(CheckedCast, ChecksTheClass) {
  auto derived = CheckedCast<TDerivedDataSet>(std::make_unique<TDerivedDataSet>());
  EXPECT_NE(derived, nullptr);
  // A null pointer passes through as null and is not an invalid cast.
  EXPECT_EQ(CheckedCast<TDerivedDataSet>(nullptr), nullptr);
  try {
    // The object really is a plain TClientDataSet, so the downcast must raise instead of returning
    // a pointer of the wrong class.
    CheckedCast<TDerivedDataSet>(std::make_unique<TClientDataSet>());
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
}

}  // namespace
}  // namespace zk
