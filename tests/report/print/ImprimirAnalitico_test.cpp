/*
 * Prints model "1" over small sets of bills and compares the printed sections, in order, with
 * expected texts. Each expected line starts with its section: 8 opens a bill, 9 is the column
 * heading, 10 an installment or the bill's total, 11 a break and 18 the period total, with the
 * texts of a section joined by "|". The tests describe bills as TBill values, change what a case
 * needs and hand them to RunCases with the parameters, the expected lines and, in some cases, the
 * expected progress steps. The last test calls Run directly and covers all three models.
 */
#include <string>
#include <vector>

#include "tests/report/print/PrintFixture.h"

namespace zk::test {
namespace {

using ImprimirAnaliticoTest = PrintTest;

// Heading, column heading, the line and the total of a bill with one open installment "1"
// due 10/02/2026 and nothing paid.
std::vector<std::string> OpenBill(const std::string& bill, const std::string& value,
                                  const std::string& document = "") {
  // The value appears twice in a line because, with nothing paid, the balance equals it. The total
  // leaves due date and situation empty: "100,00" gives "10 Total||100,00|0,00|0,00|100,00|".
  return {"8 " + bill + " nf=" + document, "9",
          "10 1|10/02/2026|" + value + "|0,00|0,00|" + value + "|Aberto",
          "10 Total||" + value + "|0,00|0,00|" + value + "|"};
}

// The end of a company: the break, then its total, with `amounts` as
// "value|paid|discount|balance". A change of establishment gives a break alone, so cases that need
// one add {"11"} themselves.
std::vector<std::string> PeriodTotal(const std::string& amounts) {
  return {"11", "18 " + Title() + "||" + amounts + "|"};
}

// The balance runs on through the installments of a bill: 100,00 less 60,00 paid leaves 40,00, and
// the second installment of 50,00 raises it to 90,00, which is also the balance of the total.
TEST_F(ImprimirAnaliticoTest, PrintsBillsInstallmentsBreaksAndTotals) {
  TBill partial = Open(1, 1, 100, "123", 100.0, 10, 500);
  partial.Series = "A";
  partial.Installments = {Inst("1", "2026-02-10", 100.0, 2), Inst("2", "2026-03-10", 50.0, 1)};
  partial.Payments = {Pay("1", "2026-01-15", 60.0)};

  TBill second = Open(2, 1, 200, "77", 40.0, 10, 600);
  second.Person = 20;

  // The filter on establishment 2 leaves out the first bill, so that total is 20,00 + 30,00 =
  // 50,00. Where company and establishment change together, two 11 sections precede the total;
  // where the establishment number stays 1, there is one.
  RunCases(
      "1",
      {
          {"one bill: document, partial payment, running balance",
           "Sai",
           {partial},
           {},
           {"8 123/A nf=NFE 4567 1", "9",
            "10 1|10/02/2026|100,00|60,00|0,00|40,00|Pagamento Parcial",
            "10 2|10/03/2026|50,00|0,00|0,00|90,00|Aberto", "10 Total||150,00|60,00|0,00|90,00|",
            "11", "18 " + Title() + "||150,00|60,00|0,00|90,00|"},
           {{1, 1}}},
          {"two companies: each ends with a break and its own period total",
           "Sai",
           {Open(1, 1, 100, "123", 100.0, 10, 500), second},
           {},
           Cat({OpenBill("123", "100,00", "NFE 4567 1"), PeriodTotal("100,00|0,00|0,00|100,00"),
                OpenBill("77", "40,00", "NFS 10 "), PeriodTotal("40,00|0,00|0,00|40,00")}),
           {{1, 2}, {2, 2}}},
          {"establishment breaks; a company change that changes establishment breaks twice",
           "Sai",
           {Open(1, 1, 100, "1", 10.0), Open(1, 2, 101, "2", 20.0), Open(2, 1, 200, "3", 40.0)},
           {},
           Cat({OpenBill("1", "10,00"),
                {"11"},
                OpenBill("2", "20,00"),
                {"11"},
                PeriodTotal("30,00|0,00|0,00|30,00"),
                OpenBill("3", "40,00"),
                PeriodTotal("40,00|0,00|0,00|40,00")})},
          {"a single establishment: its bills only",
           "Sai",
           {Open(1, 1, 100, "1", 10.0), Open(1, 2, 101, "2", 20.0), Open(1, 2, 102, "3", 30.0)},
           {{"pCodigoEstab", "2"}},
           Cat({OpenBill("2", "20,00"), OpenBill("3", "30,00"),
                PeriodTotal("50,00|0,00|0,00|50,00")})},
          {"an outgoing bill without fiscal entry shows no document, not the previous one",
           "Sai",
           {Open(1, 1, 100, "1", 10.0, 10, 500), Open(1, 1, 101, "2", 20.0)},
           {},
           Cat({OpenBill("1", "10,00", "NFE 4567 1"), OpenBill("2", "20,00"),
                PeriodTotal("30,00|0,00|0,00|30,00")})},
          {"incoming bills: no document; the person keeps two bills of one key apart",
           "Ent",
           {Open(1, 1, 100, "1", 10.0, 10, 900),
            [] {
              // Same company, establishment and key 100 as the bill before it. Only the person
              // separates the two, so a lookup by key alone would merge their installments.
              TBill b = Open(1, 1, 100, "2", 20.0);
              b.Person = 20;
              return b;
            }()},
           {},
           Cat({OpenBill("1", "10,00"), OpenBill("2", "20,00"),
                PeriodTotal("30,00|0,00|0,00|30,00")})},
      });
}

// The last argument of Inst is the stored situation: 1 prints as Aberto, 2 as Pagamento Parcial
// and 3 as Quitado.
TEST_F(ImprimirAnaliticoTest, ListsOrDropsWhatHasNothingLeftToPay) {
  TBill settled = Open(1, 1, 100, "1", 100.0);
  settled.Installments = {Inst("1", "2026-02-10", 100.0, 3)};
  settled.Payments = {Pay("1", "2026-01-20", 100.0)};
  TBill noInstallments = Open(1, 1, 101, "2", 0.0);
  // Without installments the bill gives no row in the installment statement, whose join requires
  // one. When listed it still gets its heading and a zero total, but no column heading 9.
  noInstallments.Installments.clear();
  // Open but stored as settled: dropped for its situation, not its balance.
  TBill markedSettled = Open(1, 1, 102, "3", 30.0);
  markedSettled.Installments = {Inst("1", "2026-02-10", 30.0, 3)};

  // Dropped bills still count as progress: the second case steps from 1 to 4 of 4 although only
  // the last bill is printed.
  RunCases("1",
           {
               {"listed: settled lines, and a bill without installments gets a zero total",
                "Sai",
                {settled, noInstallments},
                {{"pListarSaldoZero", "1"}},
                {"8 1 nf=", "9", "10 1|10/02/2026|100,00|100,00|0,00|0,00|Quitado",
                 "10 Total||100,00|100,00|0,00|0,00|", "8 2 nf=", "10 Total||0,00|0,00|0,00|0,00|",
                 "11", "18 " + Title() + "||100,00|100,00|0,00|0,00|"}},
               {"not listed: a company whose bills are all dropped still gets its period total",
                "Sai",
                {settled, noInstallments, markedSettled, Open(2, 1, 200, "4", 40.0)},
                {},
                Cat({PeriodTotal("0,00|0,00|0,00|0,00"), OpenBill("4", "40,00"),
                     PeriodTotal("40,00|0,00|0,00|40,00")}),
                {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
           });
}

// Two payment dates give two rows of the same installment. The value is shown in both but counted
// once: 100 - 30 = 70, then 70 - 20 - 5 = 45, and the total stays at 100,00.
TEST_F(ImprimirAnaliticoTest, InstallmentLinesAndTheirValues) {
  TBill twoPayments = Open(1, 1, 100, "1", 100.0);
  twoPayments.Installments = {Inst("1", "2026-02-10", 100.0, 2)};
  twoPayments.Payments = {Pay("1", "2026-01-10", 30.0), Pay("1", "2026-01-20", 20.0, 5.0)};

  // Both payments fall after the period, so both rows read as unpaid: the same seven texts.
  TBill latePayments = Open(1, 1, 100, "1", 100.0);
  latePayments.Installments = {Inst("1", "2026-02-10", 100.0, 2)};
  latePayments.Payments = {Pay("1", "2026-02-05", 30.0), Pay("1", "2026-02-15", 20.0)};
  // A single late payment gives this bill one row with the same seven texts as the bill before. It
  // must print again, so the check for repeated lines has to start afresh with each bill.
  TBill sameTexts = latePayments;
  sameTexts.Key = 101;
  sameTexts.Number = "2";
  sameTexts.Payments = {Pay("1", "2026-02-05", 30.0)};
  const std::string unpaid = "10 1|10/02/2026|100,00|0,00|0,00|100,00|Pagamento Parcial";

  // Guards the start of the "value once" rule: a previous number that began as 0 would take this
  // first installment for a repeat and lose its 100,00 from the balance of 150,00.
  TBill zero = Open(1, 1, 100, "1", 100.0);
  zero.Installments = {Inst("0", "2026-02-10", 100.0, 1), Inst("1", "2026-03-10", 50.0, 1)};

  RunCases(
      "1",
      {
          {"two payments of one installment: its value once, the balance after each",
           "Sai",
           {twoPayments},
           {},
           {"8 1 nf=", "9", "10 1|10/02/2026|100,00|30,00|0,00|70,00|Pagamento Parcial",
            "10 1|10/02/2026|100,00|20,00|5,00|45,00|Pagamento Parcial",
            "10 Total||100,00|50,00|5,00|45,00|", "11",
            "18 " + Title() + "||100,00|50,00|5,00|45,00|"}},
          {"a line repeating the seven texts prints once per bill, and again in another bill",
           "Sai",
           {latePayments, sameTexts},
           {},
           {"8 1 nf=", "9", unpaid, "10 Total||100,00|0,00|0,00|100,00|", "8 2 nf=", "9", unpaid,
            "10 Total||100,00|0,00|0,00|100,00|", "11",
            "18 " + Title() + "||200,00|0,00|0,00|200,00|"}},
          {"the first installment counts its value also when numbered 0",
           "Sai",
           {zero},
           {},
           {"8 1 nf=", "9", "10 0|10/02/2026|100,00|0,00|0,00|100,00|Aberto",
            "10 1|10/03/2026|50,00|0,00|0,00|150,00|Aberto", "10 Total||150,00|0,00|0,00|150,00|",
            "11", "18 " + Title() + "||150,00|0,00|0,00|150,00|"}},
      });
}

// Every model, in both directions, on tables without a bill: no line, no progress, and the
// datasets released.
TEST_F(ImprimirAnaliticoTest, NoBillsPrintsNothing) {
  for (const char* model : {"1", "2", "3"}) {
    for (const char* direction : {"Sai", "Ent"}) {
      SCOPED_TRACE(std::string("model ") + model + ", " + direction);
      const TRun run = Run({{"pModelo", model}, {"pTipo", direction}});
      // The text after << is evaluated only when the assertion fails, and then Error holds a
      // value.
      ASSERT_FALSE(run.Error.has_value()) << *run.Error;
      // Not even a zero period total is printed, unlike for a company whose bills exist but are
      // all dropped.
      EXPECT_TRUE(run.Lines.empty());
      EXPECT_TRUE(run.Progress.empty());
      EXPECT_TRUE(run.DatasetsReleased);
    }
  }
}

}  // namespace
}  // namespace zk::test
