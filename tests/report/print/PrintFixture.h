#pragma once

// End-to-end harness of the printouts: a small SQLite database made from the schema file, a
// report object built from a definition in code, the bills dataset filled the way the host
// fills it, a run of ImprimirInterno, and a trace of what was printed.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/Connection.h"
#include "host/report/zkrwReport.h"
#include "platform/Variant.h"

namespace zk::test {

class FixtureDb;

// Records, per printed section of the printouts, one text holding the values its line
// depends on; the heading sections that the run sequence and the header object print are
// left out. Formats:
//   "3", "9", "11"                    group start, column heading, break
//   "8 <pDuplicata> nf=<pNF>"         bill heading of the analytical model
//   "10 R1|...|R7", "18 R1|...|R7"    installment, bill total, analytical period total
//   "15 R1|...|R8", "19 ...", "21 ..." bill, period total and person lines
// A line printed while the label etiPessoa is active ends in " eti". A page end that the
// printout asks for is the line "page_end".
class TTraceObserver : public TzkReportObserver {
 public:
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void PageEndRequested() override { Lines.push_back("page_end"); }
  void Progress(int done, int total) override { Progress_.emplace_back(done, total); }

  // Makes the `occurrence`-th printing of section `section` raise
  // Exception("falha simulada na seção N"), after it is recorded.
  void FailAt(int section, int occurrence) {
    FFailSection = section;
    FFailOccurrence = occurrence;
  }

  std::vector<std::string> Lines;
  std::vector<std::pair<int, int>> Progress_;

 private:
  int FFailSection = 0;
  int FFailOccurrence = 0;
  int FSeen = 0;
};

// One bill with its installments and payments, as the tests write them. A fiscal-entry key
// of 0 is stored as NULL.
struct TInstallment {
  std::string Number = "1";
  std::string Due = "2026-02-10";
  double Value = 0.0;
  int Situation = 1;
};
struct TPayment {
  std::string Installment = "1";
  std::string Date;
  double Paid = 0.0;
  double Discount = 0.0;
};
struct TBill {
  int Company = 1;
  int Estab = 1;
  int Key = 0;
  std::string Number;  // stored padded on the left to 25 characters, as the host stores it
  std::string Series;
  int Person = 10;
  std::string Date = "2026-01-10";
  int FiscalEntry = 0;
  std::vector<TInstallment> Installments;
  std::vector<TPayment> Payments;
};

// Shorthands that keep the tables of cases on one line per item.
inline TInstallment Inst(std::string number, std::string due, double value, int situation) {
  return TInstallment{std::move(number), std::move(due), value, situation};
}
inline TPayment Pay(std::string installment, std::string date, double paid, double discount = 0.0) {
  return TPayment{std::move(installment), std::move(date), paid, discount};
}
// A bill with one open installment "1" of `value`, due 2026-02-10, and nothing paid.
inline TBill Open(int company, int estab, int key, std::string number, double value,
                  int person = 10, int fiscalEntry = 0) {
  TBill bill;
  bill.Company = company;
  bill.Estab = estab;
  bill.Key = key;
  bill.Number = std::move(number);
  bill.Person = person;
  bill.FiscalEntry = fiscalEntry;
  bill.Installments = {Inst("1", "2026-02-10", value, 1)};
  return bill;
}

using TParams = std::map<std::string, std::string>;

// One case of a table: the bills of one direction, the parameters over the defaults, and the
// trace expected (and, when given, the progress reports).
struct TCase {
  TCase(std::string name, std::string direction, std::vector<TBill> bills, TParams params,
        std::vector<std::string> expected, std::vector<std::pair<int, int>> progress = {})
      : Name(std::move(name)),
        Direction(std::move(direction)),
        Bills(std::move(bills)),
        Params(std::move(params)),
        Expected(std::move(expected)),
        Progress(std::move(progress)) {}

  std::string Name;
  std::string Direction;
  std::vector<TBill> Bills;
  TParams Params;
  std::vector<std::string> Expected;
  std::vector<std::pair<int, int>> Progress;
};

// The title of the period total lines for the default period.
inline std::string Title() {
  return "Total Período: 01/01/2026 a 31/01/2026";
}

// Concatenates pieces of expected traces.
std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts);

struct TRun {
  std::vector<std::string> Lines;
  std::vector<std::pair<int, int>> Progress;
  std::optional<std::string> Error;  // the message of the Exception that reached the caller
  bool DatasetsReleased = false;     // curParcela and curValorDup empty after the run
  std::string BillsIndex;            // index field names of the bills dataset after the run
};

// A fresh database per test: companies 1 and 2 (establishments 1 and 2 each), persons
// 10 "Ana", 20 "Bruno", 30 "Zeca", 40 "Álvaro", and the outgoing fiscal entries
// (1, 500) "NFE 4567 1", (1, 501) "NFE 4568 1", (2, 600) "NFS 10 " (empty series).
class PrintTest : public ::testing::Test {
 protected:
  PrintTest();
  ~PrintTest() override;
  void SetUp() override;
  void TearDown() override;

  // Stores the bill, its installments and payments in the tables of `direction` ("Sai" or
  // "Ent").
  void AddBill(const std::string& direction, const TBill& bill);
  void Exec(const std::string& sql, const std::vector<Variant>& values = {});
  // Empties the tables of bills, installments and payments of both directions.
  void ClearBills();

  // Runs each case on its own bills with pModelo `model`: the trace, no error, and the
  // datasets released.
  void RunCases(const std::string& model, const std::vector<TCase>& cases);

  // Runs the report with the parameters of the form (defaults: pTipo "Sai", pModelo "1",
  // oStep_1 "0", pListarSaldoZero "0", period 01/01/2026 to 31/01/2026, the rest empty)
  // overridden by `params`. `fail` makes the trace raise at (section, occurrence).
  TRun Run(const TParams& params, std::pair<int, int> fail = {0, 0});

 private:
  std::unique_ptr<FixtureDb> FDb;  // the default connection from SetUp to TearDown
};

}  // namespace zk::test
