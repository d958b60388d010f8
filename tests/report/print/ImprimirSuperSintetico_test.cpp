/*
 * Checks the printout of model 3, which adds up the bills of each person within a company and
 * prints one line per person, then the company's period total. Section 21 is the person line, 11
 * the break and 19 the total. RunCases compares the whole trace, so the order of the persons is
 * checked along with the amounts. Particular care goes to keeping companies apart, because the
 * same person, establishment and bill key can occur in more than one.
 */
#include <string>
#include <vector>

#include "tests/report/print/PrintFixture.h"

namespace zk::test {
namespace {

using ImprimirSuperSinteticoTest = PrintTest;

// The person line: "code  name", "value|paid|discount|balance", document.
std::string Line(const std::string& person, const std::string& amounts,
                 const std::string& document = "") {
  // A person line covers several bills, so the two leading fields for bill number and date stay
  // blank. Person, four amounts and document complete the eight fields.
  return "21 ||" + person + "|" + amounts + "|" + document;
}

std::vector<std::string> PeriodTotal(const std::string& amounts, const std::string& document = "") {
  // Has the shape of a person line, with the title in place of the person and the label etiPessoa
  // active.
  return {"11", "19 ||" + Title() + "|" + amounts + "|" + document + " eti"};
}

// The payment date lies inside the default period, so paid and discount both reduce the balance.
// Situation 3 marks the installment as settled even if the amounts do not cancel out.
TBill Settled(int key, std::string number, double value, double paid, double discount = 0.0) {
  TBill bill = Open(1, 1, key, std::move(number), value);
  bill.Installments = {Inst("1", "2026-02-10", value, 3)};
  bill.Payments = {Pay("1", "2026-01-20", paid, discount)};
  return bill;
}

// Ana's two bills give 100 + 50 = 150 with 60 paid, hence 90,00. They have different documents,
// and her line shows that of the first, NFE 4567 1. Bruno's bill comes first in the dataset but
// prints second, because persons are sorted by code. Establishments are not separated here: 100
// and 40 from two of them make a single line of 140,00 without a break.
TEST_F(ImprimirSuperSinteticoTest, PrintsOneLinePerPersonAndCompanyTotals) {
  TBill anaPartial = Open(1, 1, 101, "2", 100.0, 10, 500);
  anaPartial.Installments = {Inst("1", "2026-02-10", 100.0, 2)};
  anaPartial.Payments = {Pay("1", "2026-01-15", 60.0)};
  // Code order puts Ana (10) before Álvaro (40), and name order reverses them. The accent makes
  // the second case strict: a comparison of raw bytes would place "Á" after "A" and leave Ana
  // first.
  const std::vector<TBill> byNameOrCode = {Open(1, 1, 101, "1", 20.0, 10),
                                           Open(1, 1, 102, "2", 10.0, 40)};

  RunCases(
      "3",
      {
          {"one company: the sums of each person's bills, persons by code",
           "Sai",
           {Open(1, 1, 100, "1", 80.0, 20), anaPartial, Open(1, 1, 102, "3", 50.0, 10, 501)},
           {},
           Cat({{Line("10  Ana", "150,00|60,00|0,00|90,00", "NFE 4567 1"),
                 Line("20  Bruno", "80,00|0,00|0,00|80,00")},
                PeriodTotal("230,00|60,00|0,00|170,00")})},
          {"ordered by code",
           "Sai",
           byNameOrCode,
           {},
           Cat({{Line("10  Ana", "20,00|0,00|0,00|20,00"),
                 Line("40  Álvaro", "10,00|0,00|0,00|10,00")},
                PeriodTotal("30,00|0,00|0,00|30,00")})},
          {"ordered by name",
           "Sai",
           byNameOrCode,
           {{"oStep_1", "2"}},
           Cat({{Line("40  Álvaro", "10,00|0,00|0,00|10,00"),
                 Line("10  Ana", "20,00|0,00|0,00|20,00")},
                PeriodTotal("30,00|0,00|0,00|30,00")})},
          {"two companies: break, period total and page end between them",
           "Sai",
           {Open(1, 1, 100, "1", 100.0), Open(2, 1, 200, "2", 40.0, 20)},
           {},
           Cat({{Line("10  Ana", "100,00|0,00|0,00|100,00")},
                PeriodTotal("100,00|0,00|0,00|100,00"),
                {"page_end", Line("20  Bruno", "40,00|0,00|0,00|40,00")},
                PeriodTotal("40,00|0,00|0,00|40,00")})},
          {"establishments: one line sums the person's bills of all of them",
           "Sai",
           {Open(1, 1, 100, "1", 100.0), Open(1, 2, 101, "2", 40.0)},
           {},
           Cat({{Line("10  Ana", "140,00|0,00|0,00|140,00")},
                PeriodTotal("140,00|0,00|0,00|140,00")})},
          {"a single establishment: its bills only",
           "Sai",
           {Open(1, 1, 100, "1", 100.0), Open(1, 2, 101, "2", 40.0)},
           {{"pCodigoEstab", "2"}},
           Cat({{Line("10  Ana", "40,00|0,00|0,00|40,00")}, PeriodTotal("40,00|0,00|0,00|40,00")})},
          {"incoming: no document",
           "Ent",
           {Open(1, 1, 100, "1", 10.0, 10, 900)},
           {},
           Cat({{Line("10  Ana", "10,00|0,00|0,00|10,00")}, PeriodTotal("10,00|0,00|0,00|10,00")})},
      });
}

// A person is often a customer of several companies; the rows of each company are its own.
TEST_F(ImprimirSuperSinteticoTest, SamePersonInTwoCompanies) {
  // Differs from the bill of company 1 in company, number and amounts only. If rows were matched
  // by establishment and key alone, the 10 paid here could reduce the other company's 100, or one
  // of the two values could be taken for a repeat and left out. Kept apart, they give 100,00 and
  // 40 - 10 = 30,00.
  TBill sameKey = Open(2, 1, 100, "2", 40.0);
  sameKey.Payments = {Pay("1", "2026-01-15", 10.0)};
  RunCases("3", {
                    {"a line in each company",
                     "Sai",
                     {Open(1, 1, 100, "1", 100.0), Open(2, 1, 200, "2", 40.0)},
                     {},
                     Cat({{Line("10  Ana", "100,00|0,00|0,00|100,00")},
                          PeriodTotal("100,00|0,00|0,00|100,00"),
                          {"page_end", Line("10  Ana", "40,00|0,00|0,00|40,00")},
                          PeriodTotal("40,00|0,00|0,00|40,00")})},
                    {"with the same establishment and bill key, each bill counts its value",
                     "Sai",
                     {Open(1, 1, 100, "1", 100.0), sameKey},
                     {},
                     Cat({{Line("10  Ana", "100,00|0,00|0,00|100,00")},
                          PeriodTotal("100,00|0,00|0,00|100,00"),
                          {"page_end", Line("10  Ana", "40,00|10,00|0,00|30,00")},
                          PeriodTotal("40,00|10,00|0,00|30,00")})},
                });
}

// A company whose persons are all settled prints nothing when zero balances are not listed,
// whereas the other two models close such a company with a total of zeros.
TEST_F(ImprimirSuperSinteticoTest, ZeroBalances) {
  // The balance 0.3 - 0.1 - 0.2 leaves a tiny negative remainder in floating point, which must not
  // show up as -0,00.
  TBill residue = Settled(100, "1", 0.3, 0.1, 0.2);
  RunCases(
      "3",
      {
          {"not listed: a settled person prints nothing",
           "Sai",
           {Settled(100, "1", 100.0, 100.0), Open(1, 1, 101, "2", 80.0, 20)},
           {},
           Cat({{Line("20  Bruno", "80,00|0,00|0,00|80,00")},
                PeriodTotal("80,00|0,00|0,00|80,00")})},
          {"listed: the settled person too",
           "Sai",
           {Settled(100, "1", 100.0, 100.0), Open(1, 1, 101, "2", 80.0, 20)},
           {{"pListarSaldoZero", "1"}},
           Cat({{Line("10  Ana", "100,00|100,00|0,00|0,00"),
                 Line("20  Bruno", "80,00|0,00|0,00|80,00")},
                PeriodTotal("180,00|100,00|0,00|80,00")})},
          {"nothing left to pay at all: nothing printed, not even a period total",
           "Sai",
           {Settled(100, "1", 100.0, 100.0)},
           {},
           {}},
          {"a floating residue of the balance prints as 0,00, without sign",
           "Sai",
           {residue},
           {{"pListarSaldoZero", "1"}},
           Cat({{Line("10  Ana", "0,30|0,10|0,20|0,00")}, PeriodTotal("0,30|0,10|0,20|0,00")})},
      });
}

// The bills dataset belongs to the report, not to the printout. An index left on it would keep the
// rows in another order than that of the host's query.
TEST_F(ImprimirSuperSinteticoTest, LeavesTheBillsDatasetWithoutIndex) {
  AddBill("Sai", Open(1, 1, 100, "1", 10.0));
  const TRun run = Run({{"pModelo", "3"}});
  ASSERT_FALSE(run.Error.has_value()) << *run.Error;
  EXPECT_EQ(run.BillsIndex, "");
  // One person line, the break and the period total.
  EXPECT_EQ(run.Lines.size(), 3u);
  EXPECT_TRUE(run.Progress.empty()) << "this model reports no progress";
}

}  // namespace
}  // namespace zk::test
