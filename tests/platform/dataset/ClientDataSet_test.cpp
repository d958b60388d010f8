// The client dataset: order, ranges, keyed lookup, editing, fields and Data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "platform/dataset/ClientDataSet.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tests/support/Process.h"

namespace zk {
namespace {

template <class E, class F>
void ExpectError(F&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocale("pt_BR");
    Define(ds);
    const TDateTime jan1 = EncodeDate(2026, 1, 1), jan2 = EncodeDate(2026, 1, 2);
    //        ID  EMP              NUM        VAL    QTD  DT
    Add(ds, {1, 2, "Bruno", 10.5, 1.5, jan2});
    Add(ds, {2, 1, "Álvaro", 3, 2.0, jan1});
    Add(ds, {3, Variant::Null(), "alberto", Variant::Null(), 3.0, Variant::Null()});
    Add(ds, {4, 1, "Ana", 3, 1.5, jan1});
    Add(ds, {5, 2, "Álvaro", 10.5, 2.0, jan2});
    Add(ds, {6, 1, "Álvaro", 3, 1.5, jan1});
  }

  static void Define(TClientDataSet& d) {
    d.FieldDefs().Add("ID", TFieldType::ftInteger);
    d.FieldDefs().Add("EMP", TFieldType::ftInteger);
    d.FieldDefs().Add("NUM", TFieldType::ftString, 25);
    d.FieldDefs().Add("VAL", TFieldType::ftFixed, 14, 2);
    d.FieldDefs().Add("QTD", TFieldType::ftFloat);
    d.FieldDefs().Add("DT", TFieldType::ftDate);
    d.CreateDataSet();
  }
  static void Add(TClientDataSet& d, const std::vector<Variant>& values) {
    d.Append();
    for (size_t i = 0; i < values.size(); ++i) d.Fields(static_cast<int>(i)).SetAsVariant(values[i]);
    d.Post();
  }
  // The IDs of the rows from First to the end of data.
  static std::string Ids(TClientDataSet& d) {
    std::string out;
    for (d.First(); !d.Eof(); d.Next()) {
      if (!out.empty()) out += ",";
      out += d.FieldByName("ID").AsString();
    }
    return out;
  }
  static int CurrentId(TClientDataSet& d) { return d.FieldByName("ID").AsInteger(); }

  TClientDataSet ds;
};

TEST_F(DataSetTest, IndexOrderIsStableWithNullsFirstAndLocaleCollation) {
  struct TCase {
    const char* Index;
    const char* Ids;
  };
  const TCase cases[] = {
      {"", "1,2,3,4,5,6"},
      {"EMP", "3,2,4,6,1,5"},
      {"emp;num", "3,2,6,4,5,1"},
      {" Emp ; Num ", "3,2,6,4,5,1"},
      {"NUM", "3,2,5,6,4,1"},
      {"VAL;QTD", "3,4,6,2,1,5"},
      {"DT", "3,2,4,6,1,5"},
      {"QTD;ID", "1,4,6,2,5,3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    ds.SetIndexFieldNames(c.Index);
    EXPECT_EQ(ds.IndexFieldNames(), c.Index);
    EXPECT_EQ(Ids(ds), c.Ids);
  }
}

TEST_F(DataSetTest, UnknownIndexFieldKeepsTheIndex) {
  ds.SetIndexFieldNames("EMP");
  ExpectError<EDatabaseError>([&] { ds.SetIndexFieldNames("EMP;NOPE"); }, "Field 'NOPE' not found");
  EXPECT_EQ(ds.IndexFieldNames(), "EMP");
  EXPECT_EQ(Ids(ds), "3,2,4,6,1,5");
}

TEST_F(DataSetTest, RangeKeysAreConvertedToTheFieldType) {
  struct TCase {
    const char* Name;
    const char* Index;
    std::vector<Variant> Keys;
    const char* Ids;
  };
  const TCase cases[] = {
      {"text for integer", "EMP", {"1"}, "2,4,6"},
      {"double for integer", "EMP", {1.0}, "2,4,6"},
      {"integer and text", "EMP;NUM", {1, "Álvaro"}, "2,6"},
      {"text key for a text field of digits", "EMP;NUM", {"2", "Bruno"}, "1"},
      {"text for fixed", "VAL", {"3"}, "2,4,6"},
      {"double for fixed", "VAL", {10.5}, "1,5"},
      {"locale text for fixed", "VAL", {"10,5"}, "1,5"},
      {"currency for fixed", "VAL", {Currency::FromDouble(10.5)}, "1,5"},
      {"locale text for double", "QTD", {"1,5"}, "1,4,6"},
      {"integer for double", "QTD", {2}, "2,5"},
      {"text for date", "DT", {"01/01/2026"}, "2,4,6"},
      {"date-time for date", "DT", {TDateTime{EncodeDate(2026, 1, 1).Value + 0.4}}, "2,4,6"},
      {"null", "EMP", {Variant::Null()}, "3"},
      {"fewer keys than fields", "EMP;NUM;ID", {2}, "5,1"},
      {"no such key", "EMP", {7}, ""},
      {"collation distinguishes accents", "NUM", {"Alvaro"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ds.SetIndexFieldNames(c.Index);
    ds.SetRange(c.Keys, c.Keys);
    const std::string want = c.Ids;
    const int count = want.empty() ? 0 : static_cast<int>(std::count(want.begin(), want.end(), ',')) + 1;
    EXPECT_EQ(ds.RecordCount(), count);
    EXPECT_EQ(ds.IsEmpty(), count == 0);
    EXPECT_EQ(ds.Eof(), count == 0);  // SetRange moves to the first row of the range
    EXPECT_EQ(Ids(ds), want);
    ds.CancelRange();
    EXPECT_EQ(ds.RecordCount(), 6);
  }
}

TEST_F(DataSetTest, RangeErrors) {
  ds.SetIndexFieldNames("EMP");
  ExpectError<EConvertError>([&] { ds.SetRange({"abc"}, {"abc"}); }, "'abc' is not a valid integer value");
  ExpectError<EDatabaseError>([&] { ds.SetRange({1, 2}, {1, 2}); },
                              "SetRange: 2 key values for an index of 1 fields ('EMP')");
  ExpectError<EDatabaseError>([&] { ds.SetRange({1}, {2}); },
                              "SetRange: only equal start and end values are supported");
  // A range in force stays as it was when a new one fails.
  const std::vector<Variant> one = {1}, bad = {"abc"};
  ds.SetRange(one, one);
  ExpectError<EConvertError>([&] { ds.SetRange(bad, bad); }, "'abc' is not a valid integer value");
  EXPECT_EQ(Ids(ds), "2,4,6");
  ds.SetRange({2}, {2});
  EXPECT_EQ(Ids(ds), "1,5");
  ds.CancelRange();
  ds.SetIndexFieldNames("QTD");
  ExpectError<EConvertError>([&] { ds.SetRange({"1.5"}, {"1.5"}); },
                             "'1.5' is not a valid floating point value");
  ds.SetIndexFieldNames("DT");
  ExpectError<EConvertError>([&] { ds.SetRange({"31/13/2026"}, {"31/13/2026"}); },
                             "'31/13/2026' is not a valid date");
  ds.SetIndexFieldNames("");
  ExpectError<EDatabaseError>([&] { ds.SetRange({1}, {1}); },
                              "SetRange: 1 key values for an index of 0 fields ('')");
}

TEST_F(DataSetTest, DeleteInsideARangeKeepsTheRange) {
  ds.SetIndexFieldNames("EMP");
  ds.SetRange({1}, {1});  // 2, 4, 6
  EXPECT_EQ(CurrentId(ds), 2);
  ds.Delete();
  EXPECT_EQ(CurrentId(ds), 4);  // the following row
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Next();
  ds.Delete();  // the last row of the range: the new last becomes current, Eof set
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 4);
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.First();
  ds.Delete();
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.FieldByName("ID").IsNull());
  ExpectError<EDatabaseError>([&] { ds.Delete(); }, "Cannot perform this operation on an empty dataset");
  ds.CancelRange();
  EXPECT_EQ(Ids(ds), "3,1,5");
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, WalkAndDeleteEveryRowOfEachRange) {
  // The printouts' pattern: per key, restrict, walk, delete what was handled.
  ds.SetIndexFieldNames("EMP;NUM");
  std::string seen;
  for (int emp : {1, 2}) {
    ds.SetRange({emp}, {emp});
    while (!ds.Eof()) {
      seen += ds.FieldByName("ID").AsString() + " ";
      ds.Delete();
    }
    EXPECT_TRUE(ds.IsEmpty());
  }
  EXPECT_EQ(seen, "2 6 4 5 1 ");
  ds.CancelRange();
  EXPECT_EQ(Ids(ds), "3");
}

TEST_F(DataSetTest, EofAfterNextOnTheLastRowAndAfterDeletingIt) {
  ds.First();
  for (int i = 0; i < 5; ++i) ds.Next();
  EXPECT_FALSE(ds.Eof());
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 6);  // the fields still read the last row
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 6);
  ds.First();
  for (int i = 0; i < 5; ++i) ds.Next();
  ds.Delete();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(CurrentId(ds), 5);
  EXPECT_EQ(ds.RecordCount(), 5);

  TClientDataSet empty;
  Define(empty);
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.IsEmpty());
  empty.First();
  empty.Next();
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.FieldByName("NUM").IsNull());
  EXPECT_EQ(empty.FieldByName("NUM").AsString(), "");
  EXPECT_EQ(empty.FieldByName("VAL").AsCurrency(), Currency{});
  EXPECT_EQ(empty.FieldByName("DT").AsDateTime().Value, 0.0);
}

TEST_F(DataSetTest, FindKeyOnTheCurrentIndex) {
  ds.SetIndexFieldNames("EMP;NUM");
  EXPECT_TRUE(ds.FindKey({1, "Álvaro"}));
  EXPECT_EQ(CurrentId(ds), 2);  // the first of equal keys in index order
  EXPECT_TRUE(ds.FindKey({"2"}));
  EXPECT_EQ(CurrentId(ds), 5);
  EXPECT_TRUE(ds.FindKey({Variant::Null()}));
  EXPECT_EQ(CurrentId(ds), 3);
  ds.First();
  ds.Next();
  ds.Next();
  ds.Next();  // ID 4
  EXPECT_FALSE(ds.FindKey({9}));
  EXPECT_FALSE(ds.FindKey({1, "Bruno"}));
  EXPECT_EQ(CurrentId(ds), 4);  // unchanged

  ds.SetRange({2}, {2});
  EXPECT_FALSE(ds.FindKey({1}));
  EXPECT_FALSE(ds.FindKey({1, "Álvaro"}));
  EXPECT_TRUE(ds.FindKey({2, "Bruno"}));
  EXPECT_EQ(CurrentId(ds), 1);
  ds.SetIndexFieldNames("EMP;NUM;ID");
  ds.SetRange({1, "Álvaro"}, {1, "Álvaro"});
  EXPECT_TRUE(ds.FindKey({1}));  // a shorter key inside a longer range: the range's first row
  EXPECT_EQ(CurrentId(ds), 2);
  EXPECT_TRUE(ds.FindKey({1, "Álvaro", 6}));
  EXPECT_EQ(CurrentId(ds), 6);
  ExpectError<EDatabaseError>([&] { ds.FindKey({1, "a", 2, 3}); },
                              "FindKey: 4 key values for an index of 3 fields ('EMP;NUM;ID')");
  ExpectError<EConvertError>([&] { ds.FindKey({"x"}); }, "'x' is not a valid integer value");
}

TEST_F(DataSetTest, EditThatChangesAnIndexedFieldMovesTheRow) {
  ds.SetIndexFieldNames("NUM");  // 3,2,5,6,4,1
  ASSERT_TRUE(ds.FindKey({"Bruno"}));
  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  ds.FieldByName("NUM").SetAsString("Aaron");
  EXPECT_EQ(ds.FieldByName("NUM").AsString(), "Aaron");  // the edit buffer reads back
  ds.Post();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(CurrentId(ds), 1);  // the edited row stays current
  EXPECT_EQ(Ids(ds), "1,3,2,5,6,4");

  // Moving among equal keys keeps the order of arrival.
  ASSERT_TRUE(ds.FindKey({"Ana"}));
  ds.Edit();
  ds.FieldByName("NUM").SetAsString("Álvaro");
  ds.Next();  // navigation posts the open edit
  EXPECT_EQ(Ids(ds), "1,3,2,4,5,6");

  // A change of a field outside the index leaves the order alone; Cancel drops changes.
  ASSERT_TRUE(ds.FindKey({"alberto"}));
  ds.Edit();
  ds.FieldByName("QTD").SetAsFloat(9);
  ds.FieldByName("NUM").SetAsString("Zé");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NUM").AsString(), "alberto");
  EXPECT_EQ(ds.FieldByName("QTD").AsFloat(), 3.0);
  ds.Edit();
  ds.FieldByName("QTD").SetAsFloat(9);
  ds.Post();
  EXPECT_EQ(Ids(ds), "1,3,2,4,5,6");

  // An edit inside a range that takes the row out of it.
  ds.SetIndexFieldNames("EMP");
  ds.SetRange({2}, {2});  // 1, 5
  ds.Edit();
  ds.FieldByName("EMP").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(Ids(ds), "5");
}

TEST_F(DataSetTest, AppendWhileIndexedGoesToItsPlaceAndCancelDropsIt) {
  ds.SetIndexFieldNames("EMP;NUM");
  ds.Append();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_TRUE(ds.FieldByName("ID").IsNull());
  ds.FieldByName("ID").SetAsInteger(7);
  ds.FieldByName("EMP").SetAsString("1");
  ds.FieldByName("NUM").SetAsString("Álvaro");
  ds.Post();
  EXPECT_EQ(CurrentId(ds), 7);
  EXPECT_EQ(Ids(ds), "3,2,6,7,4,5,1");
  ds.First();
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(8);
  ds.Cancel();
  EXPECT_EQ(CurrentId(ds), 3);  // back where it was
  EXPECT_EQ(ds.RecordCount(), 7);
  ds.Append();
  ds.Delete();  // deleting the row being inserted drops it
  EXPECT_EQ(ds.RecordCount(), 7);

  // Edit of an empty dataset starts a new row.
  TClientDataSet empty;
  Define(empty);
  empty.Edit();
  EXPECT_EQ(empty.State(), TDataSetState::dsInsert);
  empty.FieldByName("ID").SetAsInteger(1);
  empty.Post();
  EXPECT_EQ(empty.RecordCount(), 1);
}

TEST_F(DataSetTest, DataRoundTripKeepsDefinitionsRowsAndNulls) {
  ds.First();
  ds.Next();
  ds.Delete();  // ID 2
  TDataPacketPtr packet = ds.GetData();
  ds.First();
  ds.Edit();
  ds.FieldByName("NUM").SetAsString("changed after the snapshot");
  ds.Post();

  TClientDataSet copy;
  copy.SetIndexFieldNames("NUM");
  copy.SetData(packet);
  EXPECT_TRUE(copy.Active());
  EXPECT_TRUE(copy.FieldDefs() == ds.FieldDefs());
  EXPECT_EQ(copy.FieldDefs()[2].Size, 25);
  EXPECT_EQ(copy.IndexFieldNames(), "NUM");
  EXPECT_EQ(Ids(copy), "3,5,6,4,1");
  copy.SetIndexFieldNames("");
  EXPECT_EQ(Ids(copy), "1,3,4,5,6");  // arrival order
  copy.First();
  EXPECT_EQ(copy.FieldByName("NUM").AsString(), "Bruno");
  EXPECT_EQ(copy.FieldByName("VAL").AsCurrency().Units, 105000);
  EXPECT_EQ(copy.FieldByName("DT").AsDateTime(), EncodeDate(2026, 1, 2));
  copy.Next();
  EXPECT_TRUE(copy.FieldByName("EMP").IsNull());
  EXPECT_TRUE(copy.FieldByName("VAL").IsNull());
  EXPECT_TRUE(copy.FieldByName("DT").IsNull());

  // SetData replaces the rows, keeps the index and lifts the range.
  ds.SetIndexFieldNames("EMP");
  ds.SetRange({1}, {1});
  ds.SetData(copy.GetData());
  EXPECT_EQ(ds.IndexFieldNames(), "EMP");
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(Ids(ds), "3,4,6,1,5");
  EXPECT_EQ(ds.FieldByName("NUM").AsString(), "Álvaro");

  // A packet with other definitions re-creates the fields; an index naming a field that the
  // packet lacks is dropped with an error.
  TClientDataSet other;
  other.FieldDefs().Add("X", TFieldType::ftString, 5);
  other.CreateDataSet();
  Add(other, {"a"});
  ExpectError<EDatabaseError>([&] { ds.SetData(other.GetData()); }, "Field 'EMP' not found");
  EXPECT_EQ(ds.IndexFieldNames(), "");
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.Fields(0).AsString(), "a");
}

// Field names match without regard to ASCII case, eight bytes at a time: every pair of bytes,
// in a word and in the tail, compares as the bytes' own ASCII lowering says (bytes of UTF-8
// letters are never folded).
TEST(FieldNames, MatchWithoutRegardToAsciiCaseOnly) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const bool same = internal::LowerAscii(static_cast<char>(a)) == internal::LowerAscii(static_cast<char>(b));
      for (size_t at : {size_t{0}, size_t{7}, size_t{9}}) {
        std::string x = "CodigoEmpresa", y = "CODIGOEMPRESA";
        x[at] = static_cast<char>(a);
        y[at] = static_cast<char>(b);
        const bool rest = internal::SameTextAscii(std::string_view(x).substr(0, at),
                                                  std::string_view(y).substr(0, at));
        ASSERT_EQ(internal::SameTextAscii(x, y), same && rest) << a << " " << b << " at " << at;
      }
    }
  }
  TClientDataSet d;
  d.FieldDefs().Add("CODIGOEMPRESA", TFieldType::ftInteger);
  d.FieldDefs().Add("CODIGOESTAB", TFieldType::ftInteger);
  d.FieldDefs().Add("NUMERODUPLICATASai", TFieldType::ftString, 20);
  d.CreateDataSet();
  EXPECT_EQ(d.FieldByName("codigoEmpresa").Index(), 0);
  EXPECT_EQ(d.FieldByName("numeroduplicatasai").Index(), 2);
  EXPECT_EQ(d.FindField("NUMERODUPLICATASaí"), nullptr);
  EXPECT_EQ(d.FindField("CODIGOEMPRESAS"), nullptr);
}

// SameValue says for every pair of rows what comparing their values as variants says (a NaN
// double equal to a NaN), for every field type, with nulls, -0.0, and texts stored inline and
// apart; also while the current row is being edited.
TEST(DataSetSameValue, AgreesWithVariantEqualityForEveryPairOfRows) {
  TClientDataSet d;
  d.FieldDefs().Add("I", TFieldType::ftInteger);
  d.FieldDefs().Add("S", TFieldType::ftString, 40);
  d.FieldDefs().Add("F", TFieldType::ftFixed, 14, 2);
  d.FieldDefs().Add("D", TFieldType::ftFloat);
  d.FieldDefs().Add("DT", TFieldType::ftDate);
  d.FieldDefs().Add("TS", TFieldType::ftDateTime);
  d.FieldDefs().Add("B", TFieldType::ftBoolean);
  d.CreateDataSet();
  const double nan = std::nan("");
  const Variant null = Variant::Null();
  const TDateTime day = EncodeDate(2026, 5, 4);
  const TDateTime noon{day.Value + 0.5};
  const std::vector<std::vector<Variant>> rows = {
      {1, "abc", 1.5, 0.0, day, noon, true},
      {1, "abc", 1.5, -0.0, day, noon, true},
      {2, "a text longer than a cell holds", 1.25, nan, null, day, false},
      {null, "a text longer than a cell holds", null, nan, day, null, null},
      {2, "", Variant(Currency::FromUnits(15000)), 1e300, day, noon, false},
      {null, null, 1.5, null, null, null, true},
  };
  for (const auto& values : rows) {
    d.Append();
    for (size_t i = 0; i < values.size(); ++i) d.Fields(static_cast<int>(i)).SetAsVariant(values[i]);
    d.Post();
  }
  const auto same = [](const Variant& a, const Variant& b) {
    if (a.VarType() == TVarType::varDouble && b.VarType() == TVarType::varDouble)
      return a.AsDouble() == b.AsDouble() || (std::isnan(a.AsDouble()) && std::isnan(b.AsDouble()));
    return a == b;
  };
  std::vector<TClientDataSet::TRowRef> refs;
  std::vector<std::vector<Variant>> stored;
  for (d.First(); !d.Eof(); d.Next()) {
    refs.push_back(d.CurrentRow());
    stored.emplace_back();
    for (int f = 0; f < d.FieldCount(); ++f) stored.back().push_back(d.Fields(f).AsVariant());
  }
  ASSERT_EQ(refs.size(), rows.size());
  d.First();
  for (size_t a = 0; a < refs.size(); ++a, d.Next()) {
    for (size_t b = 0; b < refs.size(); ++b) {
      for (int f = 0; f < d.FieldCount(); ++f) {
        SCOPED_TRACE(testing::Message() << "rows " << a << ", " << b << ", field " << f);
        EXPECT_EQ(d.SameValue(d.Fields(f), refs[b]), same(stored[a][f], stored[b][f]));
      }
    }
  }
  // The edit buffer is what the current row holds while editing.
  d.First();
  d.Edit();
  d.FieldByName("S").SetAsString("a text longer than a cell holds");
  EXPECT_TRUE(d.SameValue(d.FieldByName("S"), refs[2]));
  EXPECT_FALSE(d.SameValue(d.FieldByName("S"), refs[0]));
  d.Cancel();

  TClientDataSet other;
  other.FieldDefs().Add("I", TFieldType::ftInteger);
  other.CreateDataSet();
  ExpectError<EDatabaseError>([&] { d.SameValue(other.Fields(0), refs[0]); },
                              "SameValue: a field of another dataset");
}

// Rows copied one by one with the appender, then moved whole into an indexed dataset: every
// cell (nulls, texts longer than a cell holds) arrives as it was, the source is left empty.
TEST_F(DataSetTest, CopiedRowsAndMovedRowsKeepEveryCell) {
  Add(ds, {7, 3, "Maximiliano Fernandes", 8.25, 0.5, EncodeDate(2026, 2, 3)});  // a long text
  ds.SetIndexFieldNames("NUM");
  TClientDataSet copy;
  Define(copy);
  Add(copy, {99, 9, "left over", 1, 1.0, EncodeDate(2026, 3, 1)});
  std::vector<TClientDataSet::TRowRef> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) rows.push_back(ds.CurrentRow());
  {
    TRowAppender appender(copy);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      appender.NewRow();
      appender.CopyRow(ds, *it);
    }
    appender.NewRow();
    appender.CopyRow(ds, rows[0]);
    appender.SetString(2, "a text longer than the eight bytes of a cell");
    appender.Finish();
  }
  EXPECT_EQ(Ids(copy), "99,7,1,4,6,5,2,3,3");

  TClientDataSet target;
  Define(target);
  target.SetIndexFieldNames("ID");
  target.TakeRows(copy);
  EXPECT_TRUE(copy.Active());
  EXPECT_EQ(copy.RecordCount(), 0);
  EXPECT_EQ(Ids(target), "1,2,3,3,4,5,6,7,99");
  const auto row = [&](TClientDataSet& d) {
    std::string out;
    for (int i = 0; i < d.FieldCount(); ++i)
      out += (d.Fields(i).IsNull() ? std::string("null") : d.Fields(i).AsString()) + "|";
    return out;
  };
  for (ds.First(); !ds.Eof(); ds.Next()) {
    SCOPED_TRACE(CurrentId(ds));
    ASSERT_TRUE(target.FindKey({CurrentId(ds)}));
    EXPECT_EQ(row(target), row(ds));
  }
  ASSERT_TRUE(target.FindKey({3}));
  target.Next();
  EXPECT_EQ(target.FieldByName("NUM").AsString(), "a text longer than the eight bytes of a cell");

  TClientDataSet other;
  other.FieldDefs().Add("ID", TFieldType::ftString, 5);
  other.CreateDataSet();
  ExpectError<EDatabaseError>([&] { target.TakeRows(other); },
                              "Cannot move rows between datasets of other fields");
  TRowAppender appender(other);
  appender.NewRow();
  ExpectError<EDatabaseError>([&] { appender.CopyRow(ds, rows[0]); },
                              "Cannot copy a row between datasets of other fields");
  target.Edit();
  ExpectError<EDatabaseError>([&] { target.TakeRows(copy); },
                              "Cannot move rows while a row is being edited");
}

TEST_F(DataSetTest, FieldDefinitionsAndLookup) {
  TClientDataSet work;
  work.FieldDefs().Assign(ds.FieldDefs());
  work.CreateDataSet();
  ASSERT_EQ(work.FieldCount(), 6);
  EXPECT_EQ(work.Fields(3).FieldName(), "VAL");
  EXPECT_EQ(work.Fields(3).DataType(), TFieldType::ftFixed);
  EXPECT_EQ(work.Fields(3).Scale(), 2);
  EXPECT_EQ(work.Fields(3).Index(), 3);
  EXPECT_EQ(&work.FieldByName("val"), &work.Fields(3));
  EXPECT_EQ(work.FindField("nope"), nullptr);
  ExpectError<EDatabaseError>([&] { work.FieldByName("NOPE"); }, "Field 'NOPE' not found");
  EXPECT_EQ(work.FieldDefs().IndexOf("qtd"), 4);
  EXPECT_EQ(work.FieldDefs().IndexOf("x"), -1);

  TClientDataSet dup;
  dup.FieldDefs().Add("a", TFieldType::ftInteger);
  dup.FieldDefs().Add("A", TFieldType::ftString);
  ExpectError<EDatabaseError>([&] { dup.CreateDataSet(); }, "Duplicate field name 'A'");
  EXPECT_FALSE(dup.Active());
  ExpectError<EDatabaseError>([&] { dup.First(); }, "Cannot perform this operation on a closed dataset");
  work.Close();
  EXPECT_FALSE(work.Active());
  EXPECT_EQ(work.FieldCount(), 0);
}

class FieldConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocale("pt_BR");
    ds.FieldDefs().Add("B", TFieldType::ftBoolean);
    ds.FieldDefs().Add("I", TFieldType::ftInteger);
    ds.FieldDefs().Add("F", TFieldType::ftFloat);
    ds.FieldDefs().Add("C", TFieldType::ftFixed, 14, 2);
    ds.FieldDefs().Add("S", TFieldType::ftString, 20);
    ds.FieldDefs().Add("D", TFieldType::ftDate);
    ds.FieldDefs().Add("T", TFieldType::ftDateTime);
    ds.CreateDataSet();
    ds.Append();
  }
  TClientDataSet ds;
};

TEST_F(FieldConversionTest, WritesConvertToTheFieldType) {
  const TDateTime evening{EncodeDate(2026, 12, 22).Value + EncodeTime(17, 5, 9, 0).Value};
  struct TCase {
    const char* Name;
    const char* Field;
    Variant Value;
    const char* Text;  // AsString afterwards
  };
  const TCase cases[] = {
      {"fixed rounds a double tie away", "C", 2.675, "2,68"},
      {"fixed negative tie", "C", -2.675, "-2,68"},
      {"fixed below the tie", "C", 1.00499999, "1"},
      {"fixed has no grouping", "C", 1234.5, "1234,5"},
      {"fixed from currency", "C", Currency::FromUnits(12345), "1,23"},
      {"fixed from locale text", "C", "7,125", "7,13"},
      {"fixed tiny negative", "C", -0.004, "0"},
      {"double 15 digits", "F", 1.0 / 3.0, "0,333333333333333"},
      {"double from text", "F", "-2,5", "-2,5"},
      {"integer rounds a double", "I", 2.5, "3"},
      {"integer rounds a negative double", "I", -2.5, "-3"},
      {"integer from text", "I", " 42 ", "42"},
      {"integer 64-bit", "I", 9007199254740993LL, "9007199254740993"},
      {"date drops the time", "D", evening, "22/12/2026"},
      {"date from text", "D", "5/1/2026", "05/01/2026"},
      {"date from ISO text", "D", "2026-01-05", "05/01/2026"},
      {"date-time keeps the time", "T", evening, "22/12/2026 17:05:09"},
      {"date-time at midnight", "T", EncodeDate(2026, 1, 5), "05/01/2026"},
      {"text from double", "S", 2.5, "2,5"},
      {"text from integer", "S", 12, "12"},
      {"boolean", "B", true, "True"},
      {"boolean from text", "B", "false", "False"},
      {"null clears", "I", Variant::Null(), ""},
      {"empty clears", "C", Variant(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TField& f = ds.FieldByName(c.Field);
    f.SetAsVariant(c.Value);
    EXPECT_EQ(f.AsString(), c.Text);
    EXPECT_EQ(f.IsNull(), c.Value.IsClear());
  }
  ds.FieldByName("C").SetAsFloat(2.675);
  EXPECT_EQ(ds.FieldByName("C").AsCurrency().Units, 26800);
  EXPECT_EQ(ds.FieldByName("C").AsFloat(), 2.68);
  EXPECT_EQ(ds.FieldByName("C").AsInteger(), 3);
  EXPECT_EQ(ds.FieldByName("C").AsVariant(), Variant(Currency::FromUnits(26800)));
  ds.FieldByName("I").SetAsString("");
  EXPECT_TRUE(ds.FieldByName("I").IsNull());
  ds.FieldByName("S").SetAsString("");
  EXPECT_FALSE(ds.FieldByName("S").IsNull());
  ds.Post();
  EXPECT_EQ(ds.FieldByName("C").AsString(), "2,68");
  EXPECT_EQ(ds.FieldByName("D").AsVariant(), Variant(EncodeDate(2026, 1, 5)));
  EXPECT_EQ(ds.FieldByName("F").AsVariant(), Variant(-2.5));
  EXPECT_EQ(ds.FieldByName("I").AsVariant(), Variant::Null());
}

TEST_F(FieldConversionTest, ReadsConvertAndReportBadValues) {
  ds.FieldByName("S").SetAsString("12");
  ds.FieldByName("F").SetAsFloat(3e9);
  ds.FieldByName("I").SetAsInteger(3000000000LL);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), 12);
  EXPECT_EQ(ds.FieldByName("S").AsFloat(), 12.0);
  EXPECT_EQ(ds.FieldByName("S").AsCurrency().Units, 120000);
  EXPECT_EQ(ds.FieldByName("F").AsLargeInt(), 3000000000LL);
  EXPECT_EQ(ds.FieldByName("I").AsFloat(), 3e9);
  EXPECT_EQ(ds.FieldByName("I").AsCurrency().Units, 30000000000000LL);
  EXPECT_EQ(ds.FieldByName("B").AsBoolean(), false);
  ExpectError<EConvertError>([&] { ds.FieldByName("I").AsInteger(); },
                             "Value 3000000000 of field 'I' is out of the Integer range");
  ExpectError<EConvertError>([&] { ds.FieldByName("F").AsInteger(); },
                             "Value 3000000000 of field 'F' is out of the Integer range");

  ds.Edit();
  ds.FieldByName("S").SetAsString("abc");
  ds.Post();
  ExpectError<EConvertError>([&] { ds.FieldByName("S").AsInteger(); }, "'abc' is not a valid integer value");
  ExpectError<EConvertError>([&] { ds.FieldByName("S").AsFloat(); },
                             "'abc' is not a valid floating point value");
  ExpectError<EConvertError>([&] { ds.FieldByName("S").AsDateTime(); }, "'abc' is not a valid date");
  ExpectError<EConvertError>([&] { ds.FieldByName("S").AsBoolean(); }, "'abc' is not a valid boolean value");

  // Writing needs edit or insert state; a text that is no value of the type raises.
  ExpectError<EDatabaseError>([&] { ds.FieldByName("I").SetAsInteger(1); },
                              "Dataset not in edit or insert mode");
  ds.Edit();
  ExpectError<EConvertError>([&] { ds.FieldByName("I").SetAsString("1,5"); },
                             "'1,5' is not a valid integer value");
  ExpectError<EConvertError>([&] { ds.FieldByName("D").SetAsString("31/02/2026"); },
                             "'31/02/2026' is not a valid date");
  ExpectError<EConvertError>([&] { ds.FieldByName("C").SetAsFloat(1e300); },
                             "Value 1E300 is out of range for a fixed-point field");
  ExpectError<EVariantError>([&] { ds.FieldByName("S").SetAsVariant(VarArrayOf({1})); },
                             "Could not convert variant of type (Array) into type (String)");
}

// The fold: keyed lookup in a second dataset, then Append with every field copied by
// position, or Edit adding amounts.
TEST(DataSetFold, KeyedLookupThenAppendOrEdit) {
  SetUserLocale("pt_BR");
  TClientDataSet src;
  src.FieldDefs().Add("CHAVE", TFieldType::ftInteger);
  src.FieldDefs().Add("PESSOA", TFieldType::ftInteger);
  src.FieldDefs().Add("NUM", TFieldType::ftString, 25);
  src.FieldDefs().Add("VALOR", TFieldType::ftFixed, 14, 2);
  src.CreateDataSet();
  const struct {
    int Chave, Pessoa;
    const char* Num;
    double Valor;
  } rows[] = {{10, 1, "   1", 100.10}, {11, 2, "   2", 5}, {10, 1, "   1", 0.20}, {10, 3, "   1", 7}};
  for (const auto& r : rows) {
    src.Append();
    src.Fields(0).SetAsInteger(r.Chave);
    src.Fields(1).SetAsInteger(r.Pessoa);
    src.Fields(2).SetAsString(r.Num);
    src.Fields(3).SetAsFloat(r.Valor);
    src.Post();
  }
  TClientDataSet work;
  work.FieldDefs().Assign(src.FieldDefs());
  work.CreateDataSet();
  work.SetIndexFieldNames("CHAVE;PESSOA;NUM");
  for (src.First(); !src.Eof(); src.Next()) {
    std::vector<Variant> key = {src.Fields(0).AsString(), src.Fields(1).AsString(),
                                src.Fields(2).AsString()};
    if (!work.FindKey(key)) {
      work.Append();
      for (int i = 0; i < src.FieldCount(); ++i) work.Fields(i).SetAsVariant(src.Fields(i).AsVariant());
      work.Post();
    } else {
      work.Edit();
      work.FieldByName("VALOR").SetAsFloat(work.FieldByName("VALOR").AsFloat() +
                                           src.FieldByName("VALOR").AsFloat());
      work.Post();
    }
  }
  src.SetData(work.GetData());
  EXPECT_EQ(src.RecordCount(), 3);
  std::string out;
  for (src.First(); !src.Eof(); src.Next())
    out += src.Fields(0).AsString() + "/" + src.Fields(1).AsString() + "=" + src.Fields(3).AsString() + " ";
  EXPECT_EQ(out, "10/1=100,3 11/2=5 10/3=7 ");
}

// Rows that repeat the text of the row above (rows loaded grouped by a key) keep their own
// values through edits of a row of the group, the text compaction that those edits cause, and
// the reclaiming of deleted rows.
// The order of a load, and of an index set after it, is built by the first use that needs it;
// whatever that use is, it sees the index's order with its first row current.
TEST(DataSetOrder, FirstUseAfterALoadOrAnIndexChangeSeesTheOrder) {
  SetUserLocale("pt_BR");
  struct TCase {
    const char* name;
    std::function<void(TClientDataSet&)> use;  // the first use, then what it must have seen
  };
  const auto first = [](TClientDataSet& ds) { return ds.Fields(0).AsInteger(); };
  const TCase cases[] = {
      {"field read", [&](TClientDataSet& ds) { EXPECT_EQ(first(ds), 5); }},
      {"eof", [&](TClientDataSet& ds) { EXPECT_FALSE(ds.Eof()); EXPECT_EQ(first(ds), 5); }},
      {"next", [&](TClientDataSet& ds) { ds.Next(); EXPECT_EQ(first(ds), 4); }},
      {"current row", [&](TClientDataSet& ds) {
         const auto row = ds.CurrentRow();
         ds.Next();
         EXPECT_FALSE(ds.SameValue(ds.Fields(0), row));
         EXPECT_EQ(first(ds), 4);
       }},
      {"find key", [&](TClientDataSet& ds) { ASSERT_TRUE(ds.FindKey({Variant(30)})); EXPECT_EQ(first(ds), 3); }},
      {"range", [&](TClientDataSet& ds) {
         ds.SetRange({Variant(20)}, {Variant(20)});
         EXPECT_EQ(ds.RecordCount(), 1);
         EXPECT_EQ(first(ds), 4);
       }},
      {"delete", [&](TClientDataSet& ds) { ds.Delete(); EXPECT_EQ(first(ds), 4); EXPECT_EQ(ds.RecordCount(), 4); }},
      {"edit", [&](TClientDataSet& ds) {
         ds.Edit();
         ds.Fields(1).SetAsInteger(60);  // moves to the end
         ds.Post();
         ds.First();
         EXPECT_EQ(first(ds), 4);
       }},
      {"append", [&](TClientDataSet& ds) {
         ds.Append();
         ds.Fields(0).SetAsInteger(6);
         ds.Fields(1).SetAsInteger(0);
         ds.Post();
         ds.First();
         EXPECT_EQ(first(ds), 6);
       }},
  };
  for (const TCase& c : cases) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (replaced ? ", index set twice" : ""));
      TClientDataSet ds;
      ds.FieldDefs().Add("ID", TFieldType::ftInteger);
      ds.FieldDefs().Add("KEY", TFieldType::ftInteger);
      ds.CreateDataSet();
      if (replaced) ds.SetIndexFieldNames("ID");
      {
        TRowAppender rows(ds);
        for (int id = 1; id <= 5; ++id) {  // KEY 60 - 10 * id: the reverse of arrival
          rows.NewRow();
          rows.SetInteger(0, id);
          rows.SetInteger(1, 60 - 10 * id);
        }
        rows.Finish();
      }
      if (replaced) ds.SetIndexFieldNames("");
      ds.SetIndexFieldNames("KEY");
      c.use(ds);
    }
  }
}

// A walk that deletes most rows as it goes gives their storage back while it walks, and the
// rows left keep their values, their order and their order of arrival.
TEST(DataSetMemory, DeletingMostRowsGivesTheirStorageBackDuringTheWalk) {
  SetUserLocale("pt_BR");
  TClientDataSet ds;
  constexpr int kCols = 12, kRows = 400000;
  for (int c = 0; c < kCols; ++c) ds.FieldDefs().Add("C" + std::to_string(c), TFieldType::ftInteger);
  ds.FieldDefs().Add("NUM", TFieldType::ftString, 25);
  ds.CreateDataSet();
  // C1 is a permutation of the arrival numbers, so the index order is not the arrival order.
  const auto keyOf = [](int i) { return static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows); };
  const auto numOf = [](int i) { return "bill number " + std::to_string(i / 3); };
  {
    TRowAppender rows(ds);
    for (int i = 0; i < kRows; ++i) {
      rows.NewRow();
      rows.SetInteger(0, i);
      rows.SetInteger(1, keyOf(i));
      for (int c = 2; c < kCols; ++c) rows.SetInteger(c, i + c);
      rows.SetString(kCols, numOf(i));
    }
    rows.Finish();
  }
  ds.SetIndexFieldNames("C1");
  const size_t before = test::ResidentBytes();
  for (ds.First(); !ds.Eof();) {
    if (ds.Fields(0).AsInteger() % 10 != 0) {
      ds.Delete();
    } else {
      ds.Next();
    }
  }
  const size_t after = test::ResidentBytes();
  // The rows take 14 words each, about 43 MiB, and nine of ten are gone: at least a quarter of
  // it must be given back (allocators that keep some of what is freed, as a sanitizer's does,
  // give back less than all).
  EXPECT_GE(before, after + (size_t{10} << 20)) << "resident before " << before << ", after " << after;

  ASSERT_EQ(ds.RecordCount(), kRows / 10);
  std::vector<std::pair<int, int>> kept;  // (C1, C0) of the rows left
  for (int i = 0; i < kRows; i += 10) kept.emplace_back(keyOf(i), i);
  std::sort(kept.begin(), kept.end());
  size_t at = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++at) {
    ASSERT_LT(at, kept.size());
    const int i = ds.Fields(0).AsInteger();
    ASSERT_EQ(i, kept[at].second);
    ASSERT_EQ(ds.Fields(1).AsInteger(), kept[at].first);
    ASSERT_EQ(ds.Fields(kCols - 1).AsInteger(), i + kCols - 1);
    ASSERT_EQ(ds.Fields(kCols).AsString(), numOf(i));
  }
  EXPECT_EQ(at, kept.size());
  ASSERT_TRUE(ds.FindKey({Variant(keyOf(120))}));
  EXPECT_EQ(ds.Fields(0).AsInteger(), 120);
  TClientDataSet copy;
  copy.SetData(ds.GetData());
  int expected = 0;
  for (copy.First(); !copy.Eof(); copy.Next(), expected += 10) ASSERT_EQ(copy.Fields(0).AsInteger(), expected);
  EXPECT_EQ(expected, kRows);
}

TEST(DataSetTexts, RepeatedTextsSurviveEditsCompactionAndReclaim) {
  SetUserLocale("pt_BR");
  TClientDataSet ds;
  ds.FieldDefs().Add("ID", TFieldType::ftInteger);
  ds.FieldDefs().Add("NUM", TFieldType::ftString, 150);
  ds.FieldDefs().Add("OBS", TFieldType::ftString, 150);
  ds.CreateDataSet();
  const auto text = [](const char* tag, int n) {
    std::string t = std::string(tag) + std::to_string(n);
    t.resize(150, '.');
    return t;
  };
  constexpr int kRows = 20000, kGroup = 4;
  std::map<int, std::pair<std::string, std::string>> model;
  for (int id = 0; id < kRows; ++id) {
    const std::string num = text("bill-", id / kGroup);
    // A null and a short text (stored in the cell) between repeats of a long one.
    const std::string obs = id % 4 == 0 ? "" : (id % 4 == 1 ? "short" : text("obs-", id / 8));
    ds.Append();
    ds.Fields(0).SetAsInteger(id);
    ds.Fields(1).SetAsString(num);
    if (!obs.empty()) ds.Fields(2).SetAsString(obs);
    ds.Post();
    model[id] = {num, obs};
  }
  const auto check = [&](const char* when) {
    int seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++seen) {
      const int id = ds.Fields(0).AsInteger();
      ASSERT_EQ(model.count(id), 1u) << when << ": row " << id;
      EXPECT_EQ(ds.Fields(1).AsString(), model[id].first) << when << ": row " << id;
      EXPECT_EQ(ds.Fields(2).AsString(), model[id].second) << when << ": row " << id;
    }
    EXPECT_EQ(seen, static_cast<int>(model.size())) << when;
  };
  check("loaded");

  // The first row of every group gets a text of its own (its old text stays the others'),
  // and the rows of the first half lose their OBS: enough released text for a compaction.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    const int id = ds.Fields(0).AsInteger();
    if (id % kGroup != 0 && id >= kRows / 2) continue;
    ds.Edit();
    if (id % kGroup == 0) {
      ds.Fields(1).SetAsString(text("edited-", id));
      model[id].first = text("edited-", id);
    }
    if (id < kRows / 2) {
      ds.Fields(2).Clear();
      model[id].second.clear();
    }
    ds.Post();
  }
  check("edited");

  // Three rows of every four go; the next append reclaims their storage.
  for (ds.First(); !ds.Eof();) {
    const int id = ds.Fields(0).AsInteger();
    if (id % 4 != 3) {
      ds.Delete();
      model.erase(id);
    } else {
      ds.Next();
    }
  }
  ds.Append();
  ds.Fields(0).SetAsInteger(kRows);
  ds.Fields(1).SetAsString(model.rbegin()->second.first);
  ds.Post();
  model[kRows] = {model.rbegin()->second.first, ""};
  check("reclaimed");
}

// Random operations against a plain model of the order: a stable sort of the live rows.
TEST(DataSetModel, RandomOperationsKeepTheOrderOfTheModel) {
  SetUserLocale("pt_BR");
  TClientDataSet ds;
  ds.FieldDefs().Add("ID", TFieldType::ftInteger);
  ds.FieldDefs().Add("K", TFieldType::ftInteger);
  ds.FieldDefs().Add("S", TFieldType::ftString, 5);
  ds.CreateDataSet();
  ds.SetIndexFieldNames("K;S");
  struct TRow {
    int Id, K;
    std::string S;
  };
  std::vector<TRow> model;  // arrival order
  const char* texts[] = {"a", "B", "b", "á", " 1", "10"};
  auto sorted = [&](std::optional<int> rangeK) {
    std::vector<TRow> v;
    for (const auto& r : model)
      if (!rangeK || r.K == *rangeK) v.push_back(r);
    std::stable_sort(v.begin(), v.end(), [](const TRow& a, const TRow& b) {
      if (a.K != b.K) return a.K < b.K;
      return CollateCompare(a.S, b.S) < 0;
    });
    std::string out;
    for (const auto& r : v) out += std::to_string(r.Id) + ",";
    return out;
  };
  auto walk = [&] {
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next()) out += ds.Fields(0).AsString() + ",";
    return out;
  };
  std::mt19937 rng(7);
  int nextId = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    int op = static_cast<int>(rng() % 10);
    if (op < 5 || model.empty()) {
      TRow r{nextId++, static_cast<int>(rng() % 8), texts[rng() % 6]};
      ds.Append();
      ds.Fields(0).SetAsInteger(r.Id);
      ds.Fields(1).SetAsInteger(r.K);
      ds.Fields(2).SetAsString(r.S);
      ds.Post();
      ASSERT_EQ(ds.Fields(0).AsInteger(), r.Id);
      model.push_back(r);
    } else if (op < 7) {
      int k = static_cast<int>(rng() % 8);
      ds.SetRange({k}, {k});
      ASSERT_EQ(walk(), sorted(k));
      // Rows deleted at the range's front and further in, each after a walk from its first
      // row, so that the first row is known when the delete comes.
      for (int victims = static_cast<int>(rng() % 4); victims > 0; --victims) {
        ds.First();
        for (int skip = static_cast<int>(rng() % 4) - 1; skip > 0 && !ds.Eof(); --skip) ds.Next();
        if (ds.Eof()) break;
        int id = ds.Fields(0).AsInteger();
        ds.Delete();
        model.erase(std::find_if(model.begin(), model.end(), [&](const TRow& r) { return r.Id == id; }));
        ASSERT_EQ(walk(), sorted(k));
      }
      ds.CancelRange();
    } else if (op < 9) {
      const TRow& target = model[rng() % model.size()];
      ASSERT_TRUE(ds.FindKey({target.K, target.S}));
      ASSERT_EQ(ds.Fields(1).AsInteger(), target.K);
      int id = ds.Fields(0).AsInteger();
      auto it = std::find_if(model.begin(), model.end(), [&](const TRow& r) { return r.Id == id; });
      ds.Edit();
      it->K = static_cast<int>(rng() % 8);
      ds.Fields(1).SetAsInteger(it->K);
      ds.Post();
      ASSERT_EQ(ds.Fields(0).AsInteger(), id);
    } else {
      ASSERT_EQ(walk(), sorted(std::nullopt));
      ASSERT_EQ(ds.RecordCount(), static_cast<int>(model.size()));
    }
  }
  EXPECT_EQ(walk(), sorted(std::nullopt));
}

}  // namespace
}  // namespace zk

namespace zk {
namespace {

// Large datasets take the bulk paths of the index build (packed keys, bucket sort, per-field
// ranks for fields that cannot be packed) and rows added later that the packing did not
// foresee. The order must be exactly that of a stable sort by a plain comparator.
class DataSetBulkTest : public ::testing::Test {
 protected:
  struct TRow {
    int Id;
    std::vector<Variant> Values;  // INT, DBL, DAY, CODE, NAME, LONGTXT
  };

  void SetUp() override {
    SetUserLocale("pt_BR");
    ds.FieldDefs().Add("ID", TFieldType::ftInteger);
    ds.FieldDefs().Add("INT", TFieldType::ftInteger);
    ds.FieldDefs().Add("DBL", TFieldType::ftFloat);
    ds.FieldDefs().Add("DAY", TFieldType::ftDate);
    ds.FieldDefs().Add("CODE", TFieldType::ftString, 12);
    ds.FieldDefs().Add("NAME", TFieldType::ftString, 20);
    ds.FieldDefs().Add("LONGTXT", TFieldType::ftString, 40);
    ds.CreateDataSet();
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) AddRandom(rng, false);
  }

  TRow RandomRow(std::mt19937& rng, bool outside) {
    static const char* kNames[] = {"Álvaro", "alvaro", "Bruno", "Édson", "ana", "Ana", "Zé"};
    TRow r;
    r.Id = nextId++;
    const int spread = outside ? 100000 : 500;
    char code[16];
    std::snprintf(code, sizeof code, "%10u", static_cast<unsigned>(rng() % (outside ? 99999999u : 2000u)));
    // Of 6 to 12 characters: shorter texts read as zeros past their end.
    std::string longText;
    const int length = 6 + static_cast<int>(rng() % 7);
    for (int k = 0; k < length; ++k) longText.push_back(static_cast<char>('0' + rng() % 3));
    r.Values.emplace_back(static_cast<int>(rng() % spread) - spread / 2);
    r.Values.emplace_back(static_cast<double>(rng() % 200) / 8.0 - (outside ? 1e6 : 0));
    r.Values.emplace_back(TDateTime{45000.0 + static_cast<double>(rng() % (outside ? 9000 : 90))});
    r.Values.emplace_back(std::string(code));
    r.Values.emplace_back(kNames[rng() % 7]);
    r.Values.emplace_back(longText);
    for (auto& v : r.Values)
      if (rng() % 17 == 0) v = Variant::Null();
    return r;
  }

  void AddRandom(std::mt19937& rng, bool outside) {
    TRow r = RandomRow(rng, outside);
    ds.Append();
    ds.Fields(0).SetAsInteger(r.Id);
    for (size_t i = 0; i < r.Values.size(); ++i) ds.Fields(static_cast<int>(i + 1)).SetAsVariant(r.Values[i]);
    ds.Post();
    model.push_back(std::move(r));
  }

  static int CompareValues(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    if (a.VarType() == TVarType::varString) return CollateCompare(a.AsString(), b.AsString());
    double x = a.AsDouble(), y = b.AsDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // The IDs in the order of a stable sort of the model by the given value columns (1-based
  // field positions).
  std::vector<int> Expected(const std::vector<int>& fields) const {
    std::vector<const TRow*> rows;
    for (const auto& r : model) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [&](const TRow* a, const TRow* b) {
      for (int f : fields) {
        int c = CompareValues(a->Values[static_cast<size_t>(f - 1)], b->Values[static_cast<size_t>(f - 1)]);
        if (c != 0) return c < 0;
      }
      return false;
    });
    std::vector<int> ids;
    for (const TRow* r : rows) ids.push_back(r->Id);
    return ids;
  }
  std::vector<int> Walk() {
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.Fields(0).AsInteger());
    return ids;
  }

  TClientDataSet ds;
  std::vector<TRow> model;
  int nextId = 0;
};

TEST_F(DataSetBulkTest, IndexBuildsMatchAStableSort) {
  struct TCase {
    const char* Index;
    std::vector<int> Fields;
  };
  const TCase cases[] = {
      {"INT", {1}},
      {"DBL;INT", {2, 1}},
      {"DAY;CODE", {3, 4}},
      {"CODE;DBL;DAY", {4, 2, 3}},
      {"NAME;INT", {5, 1}},            // general collation: ranked, not packed
      {"NAME;CODE", {5, 4}},           // a bytewise text ranked after an unpacked field
      {"INT;NAME;DBL", {1, 5, 2}},     // packed fields, then a ranked one
      {"LONGTXT;INT", {6, 1}},         // more varying positions than a key holds
      {"INT;DBL;DAY;CODE;LONGTXT;NAME", {1, 2, 3, 4, 6, 5}},
      {"NAME;DAY;INT", {5, 3, 1}},     // dates and integers ranked by their range
  };
  std::mt19937 rng(5);
  // Enough rows that the builds share their passes with helper threads.
  for (int i = 0; i < 20000; ++i) AddRandom(rng, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    ds.SetIndexFieldNames(c.Index);
    ASSERT_EQ(Walk(), Expected(c.Fields));
    // Rows added afterwards, half of them outside what the index was built from, and some
    // deletes: the order stays exact, lookups find them.
    for (int i = 0; i < 300; ++i) AddRandom(rng, i % 2 == 0);
    for (int i = 0; i < 200; ++i) {
      const size_t victim = rng() % model.size();
      const TRow& r = model[victim];
      std::vector<Variant> key;
      for (int f : c.Fields) key.push_back(r.Values[static_cast<size_t>(f - 1)]);
      ASSERT_TRUE(ds.FindKey(key));
      // FindKey gives the first row with the key: delete exactly that one in the model.
      const int id = ds.Fields(0).AsInteger();
      ds.Delete();
      model.erase(std::find_if(model.begin(), model.end(), [&](const TRow& x) { return x.Id == id; }));
    }
    ASSERT_EQ(Walk(), Expected(c.Fields));
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(model.size()));
  }
}

// Rows appended in bulk (their column stats made again when an index needs them) order as
// rows posted one by one do.
TEST_F(DataSetBulkTest, RowsAppendedInBulkOrderAsPostedRows) {
  // Enough rows that their stats are made again in pieces, on the helper threads, some of
  // them outside the range of the others.
  std::mt19937 grow(23);
  for (int i = 0; i < 20000; ++i) AddRandom(grow, i % 5 == 0);
  TClientDataSet bulk;
  bulk.FieldDefs().Assign(ds.FieldDefs());
  bulk.CreateDataSet();
  {
    TRowAppender rows(bulk);
    for (const TRow& r : model) {
      rows.NewRow();
      rows.SetInteger(0, r.Id);
      for (size_t i = 0; i < r.Values.size(); ++i) rows.SetVariant(static_cast<int>(i + 1), r.Values[i]);
    }
    rows.Finish();
  }
  ASSERT_EQ(bulk.RecordCount(), static_cast<int>(model.size()));
  for (const char* index : {"INT", "DAY;CODE", "CODE;DBL;DAY", "NAME;DAY;INT", "INT;NAME;DBL",
                            "LONGTXT;INT", "INT;DBL;DAY;CODE;LONGTXT;NAME"}) {
    SCOPED_TRACE(index);
    ds.SetIndexFieldNames(index);
    bulk.SetIndexFieldNames(index);
    std::vector<int> ids;
    for (bulk.First(); !bulk.Eof(); bulk.Next()) ids.push_back(bulk.Fields(0).AsInteger());
    ASSERT_EQ(ids, Walk());
  }
  // Rows appended in bulk to an indexed dataset with deleted rows take their places in the
  // order, as the same rows posted one by one to the other dataset do.
  std::mt19937 rng(17);
  ds.SetIndexFieldNames("CODE;INT");
  bulk.SetIndexFieldNames("CODE;INT");
  for (int i = 0; i < 300; ++i) {
    const TRow& victim = model[rng() % model.size()];
    const std::vector<Variant> key = {victim.Values[3], victim.Values[0]};
    ASSERT_TRUE(ds.FindKey(key));
    ASSERT_TRUE(bulk.FindKey(key));
    const int id = ds.Fields(0).AsInteger();
    ASSERT_EQ(bulk.Fields(0).AsInteger(), id);
    ds.Delete();
    bulk.Delete();
    model.erase(std::find_if(model.begin(), model.end(), [&](const TRow& x) { return x.Id == id; }));
  }
  {
    TRowAppender rows(bulk);
    for (int i = 0; i < 500; ++i) {
      const TRow r = RandomRow(rng, i % 2 == 0);
      ds.Append();
      ds.Fields(0).SetAsInteger(r.Id);
      rows.NewRow();
      rows.SetInteger(0, r.Id);
      for (size_t c = 0; c < r.Values.size(); ++c) {
        ds.Fields(static_cast<int>(c + 1)).SetAsVariant(r.Values[c]);
        rows.SetVariant(static_cast<int>(c + 1), r.Values[c]);
      }
      ds.Post();
    }
    rows.Finish();
  }
  {
    std::vector<int> ids;
    for (bulk.First(); !bulk.Eof(); bulk.Next()) ids.push_back(bulk.Fields(0).AsInteger());
    ASSERT_EQ(ids, Walk());
  }
  // An appender destroyed unfinished leaves the dataset as it was.
  {
    TRowAppender rows(bulk);
    rows.NewRow();
    rows.SetInteger(0, -1);
  }
  std::vector<int> ids;
  for (bulk.First(); !bulk.Eof(); bulk.Next()) ids.push_back(bulk.Fields(0).AsInteger());
  EXPECT_EQ(ids, Walk());
}

TEST_F(DataSetBulkTest, AppendsAfterDeletingMostRowsKeepOrderAndCursor) {
  ds.SetIndexFieldNames("CODE;INT");
  // Delete three rows of every four, through the cursor.
  ds.First();
  int n = 0;
  while (!ds.Eof()) {
    if (n++ % 4 != 0) {
      const int id = ds.Fields(0).AsInteger();
      ds.Delete();
      model.erase(std::find_if(model.begin(), model.end(), [&](const TRow& x) { return x.Id == id; }));
    } else {
      ds.Next();
    }
  }
  ASSERT_EQ(ds.RecordCount(), static_cast<int>(model.size()));
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    AddRandom(rng, i % 5 == 0);
    ASSERT_EQ(ds.Fields(0).AsInteger(), model.back().Id);  // the appended row is current
  }
  ASSERT_EQ(Walk(), Expected({4, 1}));
  TClientDataSet copy;
  copy.SetData(ds.GetData());
  std::vector<int> arrival;
  for (copy.First(); !copy.Eof(); copy.Next()) arrival.push_back(copy.Fields(0).AsInteger());
  std::vector<int> want;
  for (const auto& r : model) want.push_back(r.Id);
  EXPECT_EQ(arrival, want);
}

TEST_F(DataSetBulkTest, RangesOverPackedAndUnpackedFieldsAfterGrowth) {
  ds.SetIndexFieldNames("INT;CODE;NAME");
  std::mt19937 rng(11);
  // Grow far past the size the keys were planned for, so that the plan is remade.
  for (int i = 0; i < 30000; ++i) AddRandom(rng, i % 3 == 0);
  for (int probe = 0; probe < 50; ++probe) {
    const TRow& r = model[rng() % model.size()];
    const std::vector<Variant> key = {r.Values[0], r.Values[3]};
    ds.SetRange(key, key);
    std::vector<int> want;
    for (int id : Expected({1, 4, 5})) {
      const TRow& m = model[static_cast<size_t>(id)];
      if (CompareValues(m.Values[0], key[0]) == 0 && CompareValues(m.Values[3], key[1]) == 0) want.push_back(id);
    }
    SCOPED_TRACE(probe);
    ASSERT_EQ(Walk(), want);
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(want.size()));
  }
  ds.CancelRange();
  ASSERT_EQ(Walk(), Expected({1, 4, 5}));
  // The whole content survives a Data round trip with the index rebuilt over it.
  TClientDataSet copy;
  copy.SetIndexFieldNames("INT;CODE;NAME");
  copy.SetData(ds.GetData());
  std::vector<int> ids;
  for (copy.First(); !copy.Eof(); copy.Next()) ids.push_back(copy.Fields(0).AsInteger());
  EXPECT_EQ(ids, Expected({1, 4, 5}));
}

}  // namespace
}  // namespace zk
