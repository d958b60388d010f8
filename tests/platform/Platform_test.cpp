// A first pass over every part of the class library: one walk through each facility.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"

namespace zk {
namespace {

// Walks through formatting, variants, the client dataset and the string list, expecting pt_BR
// texts where the locale matters. The dataset test is one sequence: define fields, create the
// dataset, post records, then index, restrict, delete, search and copy, with each step relying on
// the state left by the one before. The string list is compared with a plain vector searched from
// the front.
TEST(Smoke, FormattingAndConversionInPtBR) {
  SetUserLocale("pt_BR");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.56), "1.234,56");
  EXPECT_EQ(FormatFloat("#,##0.00", 2.675), "2,68");
  EXPECT_EQ(FormatFloat("#,##0.00", -0.001), "0,00");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(DateToStr(EncodeDate(2026, 12, 22)), "22/12/2026");
  EXPECT_EQ(StrToDate("22/12/2026"), EncodeDate(2026, 12, 22));
  try {
    StrToDate("31/13/2026");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/13/2026' is not a valid date");
  }
  EXPECT_EQ(StrToFloatDef("3,5", 0), 3.5);
  EXPECT_EQ(Variant("3").AsInt64(), 3);
  // Currency counts ten-thousandths, so 2.675 becomes 26750 units with no rounding to cents.
  EXPECT_EQ(Currency::FromDouble(2.675).Units, 26750);
}

TEST(Smoke, DataSetIndexRangeFindKeyAndData) {
  SetUserLocale("pt_BR");
  TClientDataSet ds;
  ds.FieldDefs().Add("EMP", TFieldType::ftInteger);
  ds.FieldDefs().Add("NUM", TFieldType::ftString, 25);
  ds.FieldDefs().Add("VALOR", TFieldType::ftFixed, 14, 2);
  ds.CreateDataSet();
  const int emps[] = {2, 1, 2, 1};
  const char* nums[] = {"B", "A", "A", "B"};
  for (int i = 0; i < 4; ++i) {
    ds.Append();
    // The field was defined as "EMP"; the lower-case name must find it too.
    ds.FieldByName("emp").SetAsInteger(emps[i]);
    ds.FieldByName("NUM").SetAsString(nums[i]);
    ds.FieldByName("VALOR").SetAsFloat(1.005 * (i + 1));
    ds.Post();
  }
  ds.SetIndexFieldNames("EMP;NUM");
  std::string walk;
  for (ds.First(); !ds.Eof(); ds.Next())
    walk += ds.FieldByName("EMP").AsString() + ds.FieldByName("NUM").AsString();
  EXPECT_EQ(walk, "1A1B2A2B");
  // The bounds give only EMP, the first index field, so both records of 2 are inside. Delete then
  // removes 2A and leaves 2B current.
  ds.SetRange({"2"}, {"2"});
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("NUM").AsString(), "B");
  // The key {1, "B"} lies outside the range on 2, so the range is lifted before the search. That
  // record was the fourth appended, with 1.005 * 4 = 4.02.
  ds.CancelRange();
  EXPECT_TRUE(ds.FindKey({1, "B"}));
  EXPECT_EQ(ds.FieldByName("VALOR").AsString(), "4,02");
  auto data = ds.GetData();
  TClientDataSet copy;
  copy.SetData(data);
  EXPECT_EQ(copy.RecordCount(), 3);
  EXPECT_EQ(copy.FindField("nope"), nullptr);
  EXPECT_THROW(copy.FieldByName("nope"), EDatabaseError);
  TStringList list;
  list.Add("x");
  EXPECT_EQ(list.IndexOf("x"), 0);
  EXPECT_EQ(list.IndexOf("y"), -1);
}

// IndexOf gives the first position of a text, with repeats, whether the list is short enough
// to be searched in place or long enough to be hashed, and again after Clear.
TEST(StringList, IndexOfGivesTheFirstPositionAtEveryLength) {
  TStringList list;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> added;
    for (int i = 0; i < 40; ++i) {
      std::string text = "line " + std::to_string(i % 13) + (i % 2 ? std::string(20, 'x') : "");
      EXPECT_EQ(list.Add(text), i);
      added.push_back(text);
      for (int probe = 0; probe < 13; ++probe) {
        for (const char* tail : {"", "xxxxxxxxxxxxxxxxxxxx"}) {
          const std::string wanted = "line " + std::to_string(probe) + tail;
          const auto first = std::find(added.begin(), added.end(), wanted);
          const int expected = first == added.end() ? -1 : static_cast<int>(first - added.begin());
          ASSERT_EQ(list.IndexOf(wanted), expected) << wanted << " after " << i + 1;
        }
      }
    }
    EXPECT_EQ(list.Count(), 40);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("line 0"), -1);
  }
}

}  // namespace
}  // namespace zk
