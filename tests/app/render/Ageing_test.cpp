// The ageing's ranges, buckets and table, from rows laid out as the analytical model's sheet.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/AppError.h"
#include "app/render/Ageing.h"
#include "app/render/SheetLayout.h"

namespace zk {
namespace {

TEST(AgeingTest, RangesAndTheirBuckets) {
  const TAgeingRanges standard;
  struct Case {
    int64_t days;
    size_t bucket;
  };
  // Due on the period's last day is not yet due; one day late is the first range; each end
  // belongs to its range and the day after it to the next.
  for (const Case c : std::vector<Case>{{-400, 0}, {0, 0}, {1, 1}, {30, 1}, {31, 2}, {60, 2},
                                        {61, 3}, {90, 3}, {91, 4}, {180, 4}, {181, 5}, {5000, 5}}) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(AgeingBucketOf(standard, c.days), c.bucket);
  }
  EXPECT_THAT(AgeingCaptions(standard, false),
              ::testing::ElementsAre("A vencer", "1 a 30 dias", "31 a 60 dias", "61 a 90 dias",
                                     "91 a 180 dias", "Acima de 180 dias"));
  const TAgeingRanges custom = ParseAgeingRanges(" 15, 45 ,720");
  EXPECT_THAT(custom.Ends, ::testing::ElementsAre(15, 45, 720));
  EXPECT_THAT(AgeingCaptions(custom, true),
              ::testing::ElementsAre("Not yet due", "1-15 days", "16-45 days", "46-720 days",
                                     "Over 720 days"));
  EXPECT_EQ(AgeingBucketOf(custom, 721), 4u);

  for (const char* bad : {"", "30,", "30,30", "60,30", "0,30", "x", "30;60", "1,36501", "-5"}) {
    SCOPED_TRACE(bad);
    try {
      ParseAgeingRanges(bad);
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& e) {
      EXPECT_EQ(std::string(e.what()),
                "--ageing " + std::string(bad) +
                    ": expected the last day of each range, ascending, separated by commas, e.g. "
                    "30,60,90,180");
    }
  }
}

// Rows of the analytical layout: a bill heading names the person of the installments below it.
class Rows {
 public:
  Rows() : FFields(SheetFieldsOf(1)), FBatch(FFields.size()) {
    for (const TSheetField f : FFields) FColumns.push_back(SheetColumnOf(f));
  }
  void Heading(int64_t company, int64_t person, const std::string& name) {
    FBatch.StartRow(TSheetRowStyle::Detail);
    Text(TSheetField::Kind, std::string(LineKindName(TSheetLineKind::BillHeading)));
    Value(TSheetField::Company, TSheetCellType::Integer, company);
    Value(TSheetField::Person, TSheetCellType::Integer, person);
    Text(TSheetField::Name, name);
  }
  // A payment line of an installment; `last`: its last (the one that holds its open amount).
  void Installment(int64_t company, int64_t days, int64_t value, int64_t paid, int64_t discount,
                   bool last = true) {
    FBatch.StartRow(TSheetRowStyle::Detail);
    Text(TSheetField::Kind, std::string(LineKindName(TSheetLineKind::Installment)));
    Value(TSheetField::Company, TSheetCellType::Integer, company);
    Value(TSheetField::DaysOverdue, TSheetCellType::Integer, days);
    Value(TSheetField::Value, TSheetCellType::Amount, value);
    Value(TSheetField::Paid, TSheetCellType::Amount, paid);
    Value(TSheetField::Discount, TSheetCellType::Amount, discount);
    // The running balance of the bill is not the installment's own: the ageing never reads it.
    Value(TSheetField::RunningBalance, TSheetCellType::Amount, 999999);
    if (last) Value(TSheetField::OpenAmount, TSheetCellType::Amount, value - paid - discount);
  }
  void Total(int64_t company, int64_t value) {
    FBatch.StartRow(TSheetRowStyle::Total);
    Text(TSheetField::Kind, std::string(LineKindName(TSheetLineKind::BillTotal)));
    Value(TSheetField::Company, TSheetCellType::Integer, company);
    Value(TSheetField::Value, TSheetCellType::Amount, value);
  }
  void Into(TSheetSink& sink) {
    sink.Begin(FColumns);
    sink.Rows(FBatch);
    sink.End();
  }

 private:
  size_t Column(TSheetField f) const {
    return static_cast<size_t>(std::find(FFields.begin(), FFields.end(), f) - FFields.begin());
  }
  void Text(TSheetField f, const std::string& text) { FBatch.SetText(Column(f), text); }
  void Value(TSheetField f, TSheetCellType type, int64_t v) { FBatch.SetValue(Column(f), type, v); }
  std::vector<TSheetField> FFields;
  std::vector<TSheetColumn> FColumns;
  TSheetBatch FBatch;
};

TEST(AgeingTest, EachPersonsOpenAmountsByBucketWithCompanyTotals) {
  Rows rows;
  rows.Heading(1, 20, "Zélia");
  rows.Installment(1, 0, 10000, 1000, 0, false);  // an earlier payment of the next installment
  rows.Installment(1, 0, 10000 - 1000, 1500, 500);  // 70,00 left: not yet due
  rows.Installment(1, 45, 5000, 0, 0);       // 50,00 in 31-60
  rows.Total(1, 15000);
  rows.Heading(1, 10, "Álvaro");
  rows.Installment(1, 200, 30000, 0, 0);  // 300,00 over 180
  rows.Heading(1, 20, "Zélia");           // a second bill of the same person
  rows.Installment(1, 31, 1000, 0, 0);    // 10,00 in 31-60
  rows.Heading(1, 30, "Bruno");
  rows.Installment(1, 10, 4000, 4000, 0);  // settled: nothing open
  rows.Heading(2, 10, "Álvaro");           // the same person in another company
  rows.Installment(2, 1, 700, 0, 0);
  TAgeing ageing(TAgeingRanges{}, false);
  rows.Into(ageing);

  const TAgeingTable byCode = ageing.Table(TAgeingOrder::PersonCode, false);
  ASSERT_EQ(byCode.Companies.size(), 2u);
  const auto& first = byCode.Companies[0];
  ASSERT_EQ(first.Lines.size(), 2u);  // Bruno has nothing open
  EXPECT_EQ(first.Lines[0].Person, 10);
  EXPECT_THAT(first.Lines[0].Buckets, ::testing::ElementsAre(0, 0, 0, 0, 0, 30000));
  EXPECT_EQ(first.Lines[1].Name, "Zélia");
  EXPECT_THAT(first.Lines[1].Buckets, ::testing::ElementsAre(7000, 0, 6000, 0, 0, 0));
  EXPECT_EQ(first.Lines[1].Overdue(), 6000);
  EXPECT_THAT(first.Totals, ::testing::ElementsAre(7000, 0, 6000, 0, 0, 30000));
  EXPECT_THAT(byCode.Companies[1].Totals, ::testing::ElementsAre(0, 700, 0, 0, 0, 0));
  EXPECT_THAT(byCode.Totals, ::testing::ElementsAre(7000, 700, 6000, 0, 0, 30000));

  const TAgeingTable byOverdue = ageing.Table(TAgeingOrder::Overdue, false);
  EXPECT_EQ(byOverdue.Companies[0].Lines[0].Person, 10);
  const TAgeingTable byName = ageing.Table(TAgeingOrder::Name, false);
  EXPECT_EQ(byName.Companies[0].Lines[0].Name, "Álvaro");  // Á sorts among the A's
  const auto largest = byCode.LargestOverdue(2);
  ASSERT_EQ(largest.size(), 2u);
  EXPECT_EQ(largest[0].Overdue(), 30000);
  EXPECT_EQ(largest[1].Overdue(), 6000);

  TAgeing withZero(TAgeingRanges{}, true);
  Rows again;
  again.Heading(1, 30, "Bruno");
  again.Installment(1, 10, 4000, 4000, 0);
  again.Into(withZero);
  ASSERT_EQ(withZero.Table(TAgeingOrder::PersonCode, false).Companies.size(), 1u);
}

TEST(AgeingTest, AnotherModelsRowsGiveNoLine) {
  TAgeing ageing(TAgeingRanges{}, false);
  std::vector<TSheetColumn> columns;
  for (const TSheetField f : SheetFieldsOf(2)) columns.push_back(SheetColumnOf(f));
  ageing.Begin(columns);
  TSheetBatch batch(columns.size());
  batch.StartRow(TSheetRowStyle::Detail);
  batch.SetText(0, LineKindName(TSheetLineKind::Bill));
  ageing.Rows(batch);
  ageing.End();
  EXPECT_TRUE(ageing.Table(TAgeingOrder::PersonCode, false).Companies.empty());
}

}  // namespace
}  // namespace zk
