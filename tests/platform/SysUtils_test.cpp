// Conversion and formatting of numbers, dates and texts in fixed locales.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace zk {
namespace {

// Checks number, date and text conversions against tables of expected results, and amounts also
// against texts built from integer cents. SetUserLocale changes settings that later calls read, so
// the tests that depend on a locale set it before they format or parse. Failures come in two
// forms: the Try functions return an empty optional, while StrToDate, the Encode functions and
// FormatFloat throw EConvertError with the refused input in the message. Dates are day counts from
// 30 December 1899, with the time as a fraction of a day.
struct TFormatCase {
  const char* Name;
  // Written the same way for both locales: the comma asks for grouping, the point starts the
  // decimals, 0 forces a digit and # allows one. Thus 7.25 under "#,#00000.0" is padded to five
  // integer digits and gives 00.007,3 in pt_BR.
  const char* Pattern;
  double Value;
  const char* PtBR;
  const char* EnUS;
};

TEST(FormatFloat, PatternFamilyInBothLocales) {
  // Ties are judged on the decimal text of the value, not on its binary form: 1.005 is stored
  // slightly below the tie and still gives 1,01. The sign is settled after rounding, so -0.001
  // prints as 0,00 but -0.005 as -0,01.
  const TFormatCase cases[] = {
      {"zero", "#,##0.00", 0.0, "0,00", "0.00"},
      {"tie rounds away on the decimal value", "#,##0.00", 2.675, "2,68", "2.68"},
      {"tie 1.005", "#,##0.00", 1.005, "1,01", "1.01"},
      {"tie 0.125", "#,##0.00", 0.125, "0,13", "0.13"},
      {"negative tie", "#,##0.00", -2.675, "-2,68", "-2.68"},
      {"negative rounding to zero has no sign", "#,##0.00", -0.001, "0,00", "0.00"},
      {"negative zero", "#,##0.00", -0.0, "0,00", "0.00"},
      {"negative half cent", "#,##0.00", -0.005, "-0,01", "-0.01"},
      {"grouping", "#,##0.00", 1234567.891, "1.234.567,89", "1,234,567.89"},
      {"carry into a new group", "#,##0.00", 999.995, "1.000,00", "1,000.00"},
      {"large", "#,##0.00", 1e15, "1.000.000.000.000.000,00", "1,000,000,000,000,000.00"},
      {"more leading zeros than a 64-bit integer has digits", "0000000000000000000000000.00", 12.5,
       "0000000000000000000000012,50", "0000000000000000000000012.50"},
      {"grouped leading zeros", "#,#00000.0", 7.25, "00.007,3", "00,007.3"},
      {"larger than 2^64", "#,##0.00", 1e20, "100.000.000.000.000.000.000,00",
       "100,000,000,000,000,000,000.00"},
      {"negative grouped", "#,##0.00", -98765.4321, "-98.765,43", "-98,765.43"},
      {"tiny", "#,##0.00", 1e-300, "0,00", "0.00"},
      {"no grouping", "0.00", 1234.5, "1234,50", "1234.50"},
      {"no decimals", "#,##0", 1234.5, "1.235", "1,235"},
      {"optional decimals", "0.0#", 1.5, "1,5", "1.5"},
      {"optional decimals rounded", "0.0#", 1.235, "1,24", "1.24"},
      {"no integer digit", "#.00", 0.5, ",50", ".50"},
      {"three decimals", "#,##0.000", 1.0005, "1,001", "1.001"},
      {"four decimals", "0.0000", 1.2345, "1,2345", "1.2345"},
      {"sum with a binary tail", "0.00", 0.1 + 0.2, "0,30", "0.30"},
      {"cents below 1e11", "#,##0.00", 12345678901.23, "12.345.678.901,23",
       "12,345,678,901.23"},
      {"cents above 1e11", "#,##0.00", 123456789012.34, "123.456.789.012,34",
       "123,456,789,012.34"},
      {"more decimals than the pattern", "0.00", 1.23456, "1,23", "1.23"},
  };
  for (const char* locale : {"pt_BR", "en_US"}) {
    SetUserLocale(locale);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.Name);
      EXPECT_EQ(FormatFloat(c.Pattern, c.Value), std::string(locale) == "pt_BR" ? c.PtBR : c.EnUS);
    }
  }
}

// Every amount in cents prints its cents, whatever its size and sign: the texts are built
// here from the integer number of cents.
TEST(FormatFloat, AmountsInCentsPrintTheirCents) {
  SetUserLocale("pt_BR");
  const auto expected = [](long long cents) {
    // Negated in unsigned arithmetic, because the lowest long long has no positive counterpart and
    // negating it as signed would overflow.
    const unsigned long long mag = cents < 0 ? 0ULL - static_cast<unsigned long long>(cents)
                                             : static_cast<unsigned long long>(cents);
    std::string units = std::to_string(mag / 100);
    std::string grouped;
    for (size_t i = 0; i < units.size(); ++i) {
      // A separator goes in where the digits left are a multiple of three. For 1234567 that is
      // before the 2 and before the 5; i > 0 keeps one from leading a text such as 123.
      if (i > 0 && (units.size() - i) % 3 == 0) grouped.push_back('.');
      grouped.push_back(units[i]);
    }
    const unsigned frac = static_cast<unsigned>(mag % 100);
    std::string out = cents < 0 ? "-" : "";
    out += grouped;
    out += ',';
    out.push_back(static_cast<char>('0' + frac / 10));
    out.push_back(static_cast<char>('0' + frac % 10));
    return out;
  };
  std::vector<long long> cents;
  // The step of 7 shares no factor with 100, so every two-digit ending occurs on both sides of
  // zero.
  for (long long c = -100000; c <= 100000; c += 7) cents.push_back(c);
  for (long long c : {999999999999LL, 1000000000000LL, 9999999999999LL, 10000000000001LL,
                      -9999999999999LL, 123456789012345LL})
    cents.push_back(c);
  for (long long c : cents) {
    SCOPED_TRACE(c);
    // These integers are exact as doubles and have at most 15 digits, so the quotient's shortest
    // decimal text is the amount itself.
    EXPECT_EQ(FormatFloat("#,##0.00", static_cast<double>(c) / 100.0), expected(c));
  }

  // Amounts with binary noise (sums and differences of cents, thirds, values next to a tie)
  // print the cents their shortest decimal text rounds to, half away from zero.
  const auto centsOfText = [](double value) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 2.675 stays "2.675" and its binary tail does not appear. The fixed format keeps an
    // exponent out of the text.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
    std::string text(buf, res.ptr);
    const size_t point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // Padding to three digits makes the indexing below valid for any amount: "5" becomes "500",
    // which is 50 cents and a rounding digit of 0.
    fraction.resize(std::max<size_t>(fraction.size(), 3), '0');
    long long c = std::stoll(text.substr(0, point)) * 100 + std::stoll(fraction.substr(0, 2));
    // The third decimal alone settles the rounding, whatever follows it: 2.675 gives 267 and then
    // 268. The sign returns afterwards, so negative amounts also round away from zero.
    if (fraction[2] >= '5') ++c;
    return value < 0 ? -c : c;
  };
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Draws a whole number from -10000000 to 9999999.
    const auto draw = [&] { return static_cast<double>(static_cast<long long>(random() % 20000000) - 10000000); };
    double value = 0.0;
    switch (i % 3) {
      case 0: value = draw() / 100.0 + draw() / 100.0 - draw() / 100.0; break;
      case 1: value = draw() / 3.0; break;
      // Multiples of 0.005 include the exact ties; one step to the neighbouring double puts the
      // value just beside them. A draw of 25 gives 0.125, and the double just below it must print
      // 0,12, not 0,13.
      case 2: value = std::nextafter(draw() / 200.0, random() % 2 ? 1e300 : -1e300); break;
    }
    SCOPED_TRACE(testing::Message() << value);
    ASSERT_EQ(FormatFloat("#,##0.00", value), expected(centsOfText(value)));
  }
}

TEST(FormatFloat, NonFiniteAndInvalidPatterns) {
  SetUserLocale("pt_BR");
  EXPECT_EQ(FormatFloat("#,##0.00", std::nan("")), "NAN");
  EXPECT_EQ(FormatFloat("#,##0.00", std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FormatFloat("#,##0.00", -std::numeric_limits<double>::infinity()), "-INF");
  // Refused are the empty pattern, letters, a second section after a semicolon, a required digit
  // after an optional one, and literal text before the number.
  for (const char* pattern : {"", "abc", "#,##0.00;(#,##0.00)", "0.0#0", "R$ #,##0.00"}) {
    SCOPED_TRACE(pattern);
    try {
      FormatFloat(pattern, 1.0);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid number format '" + std::string(pattern) + "'");
    }
  }
}

TEST(NumberText, FloatCurrAndIntToText) {
  struct TCase {
    const char* Name;
    std::string Got;
    const char* Want;
  };
  // Must come before the table: each Got is computed while the table is built, not when the loop
  // compares it.
  SetUserLocale("pt_BR");
  // FloatToStr keeps 15 significant digits, which turns 0.1 + 0.2 into 0,3. Currency texts drop
  // trailing zeros, so 12345000 units print as 1234,5. The lowest Currency has a magnitude that
  // does not fit in a signed 64-bit integer, so plain negation cannot produce its digits.
  const TCase pt[] = {
      {"float sum", FloatToStr(0.1 + 0.2), "0,3"},
      {"float plain", FloatToStr(1234.5), "1234,5"},
      {"float integer", FloatToStr(100), "100"},
      {"float negative zero", FloatToStr(-0.0), "0"},
      {"float 15 digits", FloatToStr(1.0 / 3.0), "0,333333333333333"},
      {"float large", FloatToStr(1e20), "1E20"},
      {"float small", FloatToStr(-1.5e-7), "-1,5E-7"},
      {"currency", CurrToStr(Currency::FromUnits(12345000)), "1234,5"},
      {"currency whole", CurrToStr(Currency::FromUnits(1000000)), "100"},
      {"currency negative", CurrToStr(Currency::FromUnits(-1)), "-0,0001"},
      {"currency min", CurrToStr(Currency::FromUnits(INT64_MIN)), "-922337203685477,5808"},
      {"int", IntToStr(-1234567), "-1234567"},
      {"hex", IntToHex8(-1), "FFFFFFFF"},
      {"hex small", IntToHex8(255), "000000FF"},
  };
  for (const auto& c : pt) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Got, c.Want);
  }
  SetUserLocale("en_US");
  EXPECT_EQ(FloatToStr(1234.5), "1234.5");
  EXPECT_EQ(CurrToStr(Currency::FromUnits(12345000)), "1234.5");
}

TEST(NumberText, ReadingWithDefaults) {
  SetUserLocale("pt_BR");
  struct TIntCase {
    const char* Text;
    int32_t Want;
  };
  // The default 99 marks a refused text. Surrounding blanks and a sign are accepted, but not a
  // blank between sign and digits, and 2147483648 is one past the 32-bit range.
  const TIntCase ints[] = {{"12", 12},        {"  -7 ", -7},         {"+3", 3},
                           {"", 99},          {"1,5", 99},           {"12a", 99},
                           {"2147483647", 2147483647}, {"2147483648", 99}, {"-2147483648", INT32_MIN},
                           {"- 1", 99},       {"\t42\n", 42}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StrToIntDef(c.Text, 99), c.Want);
  }
  struct TFloatCase {
    const char* Locale;
    const char* Text;
    double Want;
  };
  // Only the locale's own decimal separator is read, and grouping is refused, so "1.234,5" gives
  // the default even in pt_BR. Exponents are accepted, but the words inf and nan are not.
  const TFloatCase floats[] = {
      {"pt_BR", "3,5", 3.5},      {"pt_BR", " -0,25 ", -0.25}, {"pt_BR", "3.5", -1},
      {"pt_BR", "1.234,5", -1},   {"pt_BR", "1e3", 1000},      {"pt_BR", ",5", 0.5},
      {"pt_BR", "abc", -1},       {"pt_BR", "", -1},           {"pt_BR", "inf", -1},
      {"pt_BR", "nan", -1},       {"pt_BR", "5,", 5},          {"en_US", "3.5", 3.5},
      {"en_US", "3,5", -1},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(std::string(c.Locale) + " '" + c.Text + "'");
    SetUserLocale(c.Locale);
    EXPECT_EQ(StrToFloatDef(c.Text, -1), c.Want);
  }
  EXPECT_EQ(TryStrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TryStrToInt64("9223372036854775808"), std::nullopt);
}

TEST(Text, TrimAndLength) {
  // Control characters count as blanks at the ends, hence the trailing \x01 goes too.
  EXPECT_EQ(Trim(" \t\r\n abc \x01"), "abc");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimView("  Álvaro "), "Álvaro");
  // The length counts characters, not bytes: "Á" takes two bytes in UTF-8, so the text has seven
  // bytes but length 6.
  EXPECT_EQ(Utf8Length("Álvaro"), 6u);
  EXPECT_EQ(Utf8Length(""), 0u);
}

// The year of the calendar on the wall where the test runs (local time, as the C library
// reads TZ), not the year in UTC: two-digit years are read against the person's today.
int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  // Takes its arguments in the opposite order to localtime_r. Both fill the caller's struct
  // instead of a shared static one.
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  return parts.tm_year + 1900;
}

TEST(DateText, ParseAndPrintInBothLocales) {
  struct TCase {
    const char* Locale;
    const char* Text;
    int Y, M, D;  // Y == 0: not a date
  };
  // Day and month may have one or two digits, but the separator must be the locale's and a year of
  // three or five digits is refused. The order follows the locale as well: "22/12/2026" fails in
  // en_US because 22 would be the month.
  const TCase cases[] = {
      {"pt_BR", "22/12/2026", 2026, 12, 22},
      {"pt_BR", "1/2/2026", 2026, 2, 1},
      {"pt_BR", " 01/02/2026 ", 2026, 2, 1},
      {"pt_BR", "29/02/2024", 2024, 2, 29},
      {"pt_BR", "29/02/2025", 0, 0, 0},
      {"pt_BR", "31/13/2026", 0, 0, 0},
      {"pt_BR", "00/12/2026", 0, 0, 0},
      {"pt_BR", "22-12-2026", 0, 0, 0},
      {"pt_BR", "22/12/226", 0, 0, 0},
      {"pt_BR", "22/12/02026", 0, 0, 0},
      {"pt_BR", "122/12/2026", 0, 0, 0},
      {"pt_BR", "22/12/2026x", 0, 0, 0},
      {"pt_BR", "2026-12-22", 0, 0, 0},
      {"pt_BR", "", 0, 0, 0},
      {"en_US", "12/22/2026", 2026, 12, 22},
      {"en_US", "2/1/2026", 2026, 2, 1},
      {"en_US", "22/12/2026", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Locale) + " '" + c.Text + "'");
    SetUserLocale(c.Locale);
    auto got = TryStrToDate(c.Text);
    if (c.Y == 0) {
      EXPECT_FALSE(got.has_value());
      try {
        StrToDate(c.Text);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(c.Text) + "' is not a valid date");
      }
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, EncodeDate(c.Y, c.M, c.D));
    }
  }
  SetUserLocale("pt_BR");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(DateToStr(EncodeDate(2026, 1, 5)), "05/01/2026");
  EXPECT_EQ(DateToStr(EncodeDate(999, 3, 7)), "07/03/0999");  // years are four digits at least
  EXPECT_EQ(DateToStr(EncodeDate(1, 1, 1)), "01/01/0001");
  // A value with no time part prints the date alone; the time appears only when there is one, as
  // for evening below.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 1, 5)), "05/01/2026");
  // Date and time simply add up: 17:05:09 is 61509 of 86400 seconds, about 0.712 of a day.
  TDateTime evening{EncodeDate(2026, 12, 22).Value + EncodeTime(17, 5, 9, 0).Value};
  EXPECT_EQ(DateTimeToStr(evening), "22/12/2026 17:05:09");
  EXPECT_EQ(TimeToStr(evening), "17:05:09");
  SetUserLocale("en_US");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(DateToStr(EncodeDate(2026, 1, 5)), "1/5/2026");
  EXPECT_EQ(DateToStr(StrToDate("12/22/2026")), "12/22/2026");
}

TEST(DateText, TwoDigitYearsFallWithinFiftyYearsOfToday) {
  SetUserLocale("pt_BR");
  const int year = ThisYear();
  // The offsets -50 and 49 are the ends of a window of exactly 100 years, so each two-digit ending
  // has a single reading. If today is in 2026, 76 means 1976 and 75 means 2075.
  for (int offset : {-50, -49, -1, 0, 1, 48, 49}) {
    int full = year + offset;
    SCOPED_TRACE(full);
    char text[16];
    std::snprintf(text, sizeof text, "15/06/%02d", full % 100);
    EXPECT_EQ(StrToDate(text), EncodeDate(full, 6, 15));
  }
}

TEST(DateTime, CivilAndISO) {
  EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1).Value, 2.0);
  EXPECT_EQ(EncodeDate(2026, 12, 22).Value, 46378.0);
  EXPECT_EQ(EncodeDate(1800, 1, 1).Value, -36522.0);
  for (int days : {-693593, -36522, -1, 0, 1, 46378, 2958465}) {
    SCOPED_TRACE(days);
    // Half a day is added to prove that decoding rounds down, also before day 0: -36522 + 0.5 is
    // -36521.5, which still belongs to day -36522. Cutting towards zero would give the next day.
    TCivilDate d = DecodeDate(TDateTime{static_cast<double>(days) + 0.5});
    EXPECT_EQ(EncodeDate(d.Year, d.Month, d.Day).Value, days);
  }
  try {
    EncodeDate(2026, 2, 30);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    // The message uses the ISO form, as the input was numbers and not a text in the user's locale.
    EXPECT_EQ(e.Message(), "'2026-02-30' is not a valid date");
  }
  try {
    EncodeTime(24, 0, 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'24:00:00.000' is not a valid time");
  }
  // This time has no exact binary fraction of a day, so DecodeTime has to recover the 890
  // milliseconds from a value that is slightly off.
  TDateTime t{EncodeDate(2026, 3, 4).Value + EncodeTime(5, 6, 7, 890).Value};
  int h, m, s, ms;
  DecodeTime(t, h, m, s, ms);
  EXPECT_EQ((std::vector<int>{h, m, s, ms}), (std::vector<int>{5, 6, 7, 890}));
  EXPECT_EQ(DateOf(t), EncodeDate(2026, 3, 4));
  EXPECT_EQ(DateOf(TDateTime{-1.25}).Value, -2.0);
  EXPECT_EQ(DateToISO(t), "2026-03-04");
  EXPECT_EQ(DateTimeToISO(t), "2026-03-04 05:06:07");

  struct TIsoCase {
    const char* Text;
    bool Valid;
  };
  // After the date, a blank or a T may introduce a time, which needs hours and minutes; seconds
  // and their fraction are optional. Month and day need two digits, and a point with no digits
  // after it is refused.
  const TIsoCase iso[] = {{"2026-03-04", true},          {"2026-03-04 05:06", true},
                          {"2026-03-04T05:06:07", true},  {"2026-03-04 05:06:07.890", true},
                          {"2026-3-04", false},           {"2026-02-30", false},
                          {"2026-03-04 25:00", false},    {"2026-03-04x", false},
                          {"2026-03-04 05:06:07.", false}, {"", false}};
  for (const auto& c : iso) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TryISOToDateTime(c.Text).has_value(), c.Valid);
  }
  EXPECT_EQ(*TryISOToDateTime("2026-03-04 05:06:07.890"), t);
}

TEST(Locale, NamesAndErrors) {
  // The hyphenated name is accepted and stored with an underscore.
  SetUserLocale("pt-BR");
  EXPECT_EQ(FormatSettings().LocaleName, "pt_BR");
  EXPECT_EQ(FormatSettings().DecimalSeparator, ",");
  EXPECT_EQ(FormatSettings().ThousandSeparator, ".");
  try {
    SetUserLocale("xx_YY");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown locale 'xx_YY'");
  }
  EXPECT_EQ(FormatSettings().LocaleName, "pt_BR");  // unchanged by the failed call
}

}  // namespace
}  // namespace zk
