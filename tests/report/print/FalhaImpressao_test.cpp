/*
 * Prints two bills with each of the three models and makes the run fail on purpose, either through
 * the trace observer at a chosen section or through a dropped table. Each case then compares the
 * error text, the lines printed up to the failure and the release of the datasets. The cases share
 * one database, so their order matters.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/report/print/PrintFixture.h"

namespace zk::test {
namespace {

using FalhaImpressaoTest = PrintTest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TBill Bill(int key, std::string number, int person, int fiscalEntry) {
  TBill bill;
  bill.Key = key;
  bill.Number = std::move(number);
  bill.Person = person;
  bill.FiscalEntry = fiscalEntry;
  // The two installments add up to 30,00, the value both summary models show for the bill.
  bill.Installments = {Inst("1", "2026-02-10", 10.0, 1), Inst("2", "2026-03-10", 20.0, 1)};
  return bill;
}

// A failure in the middle of a printout reaches the caller unchanged, after the printout has
// released its datasets.
TEST_F(FalhaImpressaoTest, FailureReachesTheCallerAfterTheDatasetsAreReleased) {
  struct Case {
    std::string name;
    std::string model;
    std::pair<int, int> failAt;  // (section, occurrence) at which the trace raises
    bool dropNotes;              // the fiscal entries' table is missing
    std::string error;
    std::vector<std::string> printed;
  };
  // The trace records a line before it raises, so the failing line is the last one expected: {10,
  // 2} stops at the second section 10. The pair {0, 0} matches no section and leaves the failure
  // to the dropped table.
  const std::vector<Case> cases = {
      {"analytical, at its second installment line",
       "1",
       {10, 2},
       false,
       "falha simulada na seção 10",
       {"8 1 nf=NFE 4567 1", "9", "10 1|10/02/2026|10,00|0,00|0,00|10,00|Aberto",
        "10 2|10/03/2026|20,00|0,00|0,00|30,00|Aberto"}},
      {"synthetic, at its second bill line",
       "2",
       {15, 2},
       false,
       "falha simulada na seção 15",
       {"3", "15 1|10/01/2026|10  Ana|30,00|0,00|0,00|30,00|NFE 4567 1",
        "15 2|10/01/2026|20  Bruno|30,00|0,00|0,00|30,00|NFE 4568 1"}},
      {"super-synthetic, at its first person line",
       "3",
       {21, 1},
       false,
       "falha simulada na seção 21",
       {"21 ||10  Ana|30,00|0,00|0,00|30,00|NFE 4567 1"}},
      {"synthetic, the fiscal document lookup fails",
       "2",
       {0, 0},
       true,
       "no such table: LCTOFISSAI",
       {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBills();
    // ClearBills does not bring the table back, so a case that drops it has to stay last.
    if (c.dropNotes) Exec("drop table if exists LCTOFISSAI");
    AddBill("Sai", Bill(100, "1", 10, 500));
    AddBill("Sai", Bill(101, "2", 20, 501));
    const TRun run = Run({{"pModelo", c.model}}, c.failAt);
    ASSERT_TRUE(run.Error.has_value());
    EXPECT_THAT(*run.Error, HasSubstr(c.error));
    EXPECT_THAT(run.Lines, ElementsAreArray(c.printed));
    EXPECT_TRUE(run.DatasetsReleased);
  }
}

}  // namespace
}  // namespace zk::test
