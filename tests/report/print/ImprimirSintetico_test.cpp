/*
 * Prints model "2", one line per bill, and compares the sections with expected texts. In these, 3
 * starts a group, 15 is a bill, 11 a break, 19 the period total and page_end the end of a page
 * between companies. The helpers build the bill line, the closing of a company and a settled bill;
 * the tests combine them with bills from the fixture and pass both to RunCases. Together the cases
 * fix when groups and companies open and close, which bills are left out, and how amounts and
 * documents appear.
 */
#include <string>
#include <vector>

#include "tests/report/print/PrintFixture.h"

namespace zk::test {
namespace {

using ImprimirSinteticoTest = PrintTest;

// The bill line: number, entry date 10/01/2026, person, "value|paid|discount|balance", document.
std::string Line(const std::string& bill, const std::string& person, const std::string& amounts,
                 const std::string& document = "") {
  // An empty `document` still leaves the closing bar, so a bill without one ends in "|".
  return "15 " + bill + "|10/01/2026|" + person + "|" + amounts + "|" + document;
}

// `document` is that of the last bill printed, which the total line repeats: after bills with NFE
// 4567 1 and NFE 4568 1 it shows the second, and after a last bill without a document it shows
// none.
std::vector<std::string> PeriodTotal(const std::string& amounts, const std::string& document = "") {
  return {"11", "19 ||" + Title() + "|" + amounts + "|" + document + " eti"};
}

// One installment stored with situation 3 and one payment. `paid` may differ from `value`, so the
// balance need not be zero: 50.0 with 60.0 paid gives -10,00.
TBill Settled(int company, int key, std::string number, double value, double paid) {
  TBill bill = Open(company, 1, key, std::move(number), value);
  bill.Installments = {Inst("1", "2026-02-10", value, 3)};
  bill.Payments = {Pay("1", "2026-01-20", paid)};
  return bill;
}

// The two installments of `partial` fold into one line: 100 + 50 = 150,00 less 60,00 paid leaves
// 90,00.
TEST_F(ImprimirSinteticoTest, PrintsBillLinesGroupsBreaksAndTotals) {
  TBill partial = Open(1, 1, 100, "123", 100.0, 10, 500);
  partial.Series = "A";
  partial.Installments = {Inst("1", "2026-02-10", 100.0, 2), Inst("2", "2026-03-10", 50.0, 1)};
  partial.Payments = {Pay("1", "2026-01-15", 60.0)};

  // A new company closes the old one with break, total and page end before it opens its group; a
  // new establishment gets just the break and a group start, and the total runs on. With
  // pCodigoEstab given, no section 3 is printed at all.
  RunCases(
      "2",
      {
          {"one company: a line per bill with its document, then the period total",
           "Sai",
           {partial, Open(1, 1, 101, "124", 80.0, 20, 501)},
           {},
           Cat({{"3", Line("123/A", "10  Ana", "150,00|60,00|0,00|90,00", "NFE 4567 1"),
                 Line("124", "20  Bruno", "80,00|0,00|0,00|80,00", "NFE 4568 1")},
                PeriodTotal("230,00|60,00|0,00|170,00", "NFE 4568 1")}),
           {{1, 2}, {2, 2}}},
          {"two companies: period total, page end, the next company opens its group alone",
           "Sai",
           {Open(1, 1, 100, "1", 100.0), Open(2, 1, 200, "2", 40.0, 20)},
           {},
           Cat({{"3", Line("1", "10  Ana", "100,00|0,00|0,00|100,00")},
                PeriodTotal("100,00|0,00|0,00|100,00"),
                {"page_end", "3", Line("2", "20  Bruno", "40,00|0,00|0,00|40,00")},
                PeriodTotal("40,00|0,00|0,00|40,00")})},
          {"a change of establishment: break and group start, no period total",
           "Sai",
           {Open(1, 1, 100, "1", 10.0), Open(1, 2, 101, "2", 20.0, 20)},
           {},
           Cat({{"3", Line("1", "10  Ana", "10,00|0,00|0,00|10,00"), "11", "3",
                 Line("2", "20  Bruno", "20,00|0,00|0,00|20,00")},
                PeriodTotal("30,00|0,00|0,00|30,00")})},
          {"a single establishment: its bills, without group start sections",
           "Sai",
           {Open(1, 1, 100, "1", 10.0), Open(1, 1, 101, "2", 20.0), Open(1, 2, 102, "3", 30.0)},
           {{"pCodigoEstab", "1"}},
           Cat({{Line("1", "10  Ana", "10,00|0,00|0,00|10,00"),
                 Line("2", "10  Ana", "20,00|0,00|0,00|20,00")},
                PeriodTotal("30,00|0,00|0,00|30,00")})},
          {"an outgoing bill without fiscal entry shows no document, not the previous one",
           "Sai",
           {Open(1, 1, 100, "1", 10.0, 10, 500), Open(1, 1, 101, "2", 20.0)},
           {},
           Cat({{"3", Line("1", "10  Ana", "10,00|0,00|0,00|10,00", "NFE 4567 1"),
                 Line("2", "10  Ana", "20,00|0,00|0,00|20,00")},
                PeriodTotal("30,00|0,00|0,00|30,00")})},
      });
}

// The change of company has to be noticed even when the bill next to it is left out; otherwise the
// 100,00 of company 1 would run into the total of company 2. In the first case the progress is 1
// and 2 of 3: the settled bill is part of the total but adds no step. A company with nothing to
// print still opens its group and gets a zero total.
TEST_F(ImprimirSinteticoTest, SkippedBillsStillEndTheirCompany) {
  RunCases("2", {
                    {"the last bill of a company is settled: the company still closes after it",
                     "Sai",
                     {Open(1, 1, 100, "1", 100.0), Settled(1, 101, "2", 50.0, 50.0),
                      Open(2, 1, 200, "3", 40.0)},
                     {},
                     Cat({{"3", Line("1", "10  Ana", "100,00|0,00|0,00|100,00")},
                          PeriodTotal("100,00|0,00|0,00|100,00"),
                          {"page_end", "3", Line("3", "10  Ana", "40,00|0,00|0,00|40,00")},
                          PeriodTotal("40,00|0,00|0,00|40,00")}),
                     {{1, 3}, {2, 3}}},
                    {"every bill of a company is settled: a zero period total",
                     "Sai",
                     {Settled(1, 101, "2", 50.0, 50.0), Open(2, 1, 200, "3", 40.0)},
                     {},
                     Cat({{"3"},
                          PeriodTotal("0,00|0,00|0,00|0,00"),
                          {"page_end", "3", Line("3", "10  Ana", "40,00|0,00|0,00|40,00")},
                          PeriodTotal("40,00|0,00|0,00|40,00")})},
                });
}

TEST_F(ImprimirSinteticoTest, ZeroBalancesListed) {
  TBill noInstallments = Open(1, 1, 102, "3", 0.0);
  noInstallments.Installments.clear();
  TBill withDocument = Open(1, 1, 100, "1", 70.0, 10, 900);
  // The bill values come from a join with the installments, so a bill without installments has no
  // row there and its value has to fall back to 0,00.
  TBill missing = noInstallments;
  missing.Person = 20;
  // In binary floating point 0.3 - 0.1 - 0.2 is about -2.8e-17 and not 0. Formatted as it is, the
  // negative sign could survive as "-0,00"; the line and the total must both show 0,00.
  TBill residue = Settled(1, 100, "1", 0.3, 0.0);
  // Replaces the payment of 0.0 that Settled added: 0.1 paid and 0.2 discount.
  residue.Payments = {Pay("1", "2026-01-20", 0.1, 0.2)};

  // An over-paid bill keeps its negative balance, and it lowers the total: 150,00 in value less
  // 160,00 paid gives -10,00.
  RunCases(
      "2",
      {
          {"settled, over-paid and without installments: every bill printed",
           "Sai",
           {Settled(1, 100, "1", 100.0, 100.0), Settled(1, 101, "2", 50.0, 60.0), noInstallments},
           {{"pListarSaldoZero", "1"}},
           Cat({{"3", Line("1", "10  Ana", "100,00|100,00|0,00|0,00"),
                 Line("2", "10  Ana", "50,00|60,00|0,00|-10,00"),
                 Line("3", "10  Ana", "0,00|0,00|0,00|0,00")},
                PeriodTotal("150,00|160,00|0,00|-10,00")})},
          {"incoming: no document, and a bill missing from the bill values is worth 0,00",
           "Ent",
           {withDocument, missing},
           {{"pListarSaldoZero", "1"}},
           Cat({{"3", Line("1", "10  Ana", "70,00|0,00|0,00|70,00"),
                 Line("3", "20  Bruno", "0,00|0,00|0,00|0,00")},
                PeriodTotal("70,00|0,00|0,00|70,00")})},
          {"a floating residue of the balance prints as 0,00, without sign",
           "Sai",
           {residue},
           {{"pListarSaldoZero", "1"}},
           Cat({{"3", Line("1", "10  Ana", "0,30|0,10|0,20|0,00")},
                PeriodTotal("0,30|0,10|0,20|0,00")})},
      });
}

}  // namespace
}  // namespace zk::test
