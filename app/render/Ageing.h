#pragma once

// The ageing of the open balance at the period's end: each person's open amount split by how
// many days its installments are past their due date at "pDataFinal", per company, with company
// and grand totals.
//
// It is read from the rows of the analytical model's sheet (SheetRows: the installment lines as
// the report prints them), so it needs no statement of its own and adds up to the report by
// construction: an installment's open amount is its value less what was paid and discounted on
// it up to the period's end (the sheet's "Em aberto", on the installment's last payment line; a
// payment after the period is not printed), the person is the one of the bill heading above it. The buckets of
// a person add up to the sum of that person's bill totals' "Saldo"; those of a company to its
// period total's "Saldo".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/SheetSink.h"

namespace zk {

// The ranges of days overdue: bucket 0 is not yet due (due on or after the period's end), then
// 1 to Ends[0], Ends[0] + 1 to Ends[1], ..., and beyond the last end.
struct TAgeingRanges {
  std::vector<int> Ends = {30, 60, 90, 180};  // ascending, each at least 1
};

// Reads "30,60,90,180" (blanks allowed). Raises EUsageError saying what is expected for an
// empty list, a piece that is not a whole number from 1 to 36500, or ends not ascending.
TAgeingRanges ParseAgeingRanges(std::string_view text);

// The bucket of an installment `daysOverdue` days past its due date (0 or less: not yet due).
size_t AgeingBucketOf(const TAgeingRanges& ranges, int64_t daysOverdue);

// The buckets' captions, in the page's language: "A vencer", "1 a 30 dias", ..., "Acima de 180
// dias"; in English "Not yet due", "1-30 days", ..., "Over 180 days".
std::vector<std::string> AgeingCaptions(const TAgeingRanges& ranges, bool english);

enum class TAgeingOrder : uint8_t {
  PersonCode,  // by the person's code
  Name,        // by the person's name, then code
  Overdue,     // by the overdue balance, largest first, then code
};
// Reads "codigo", "nome" or "vencido" (also "code", "name", "overdue"). Raises EUsageError.
TAgeingOrder ParseAgeingOrder(std::string_view text);

struct TAgeingLine {
  int64_t Company = 0;
  int64_t Person = 0;
  std::string Name;
  std::vector<int64_t> Buckets;  // cents, by bucket
  int64_t Open() const;          // the sum of the buckets
  int64_t Overdue() const;       // the buckets past due (all but the first)
};

struct TAgeingCompany {
  int64_t Company = 0;
  std::vector<TAgeingLine> Lines;  // in the order asked
  std::vector<int64_t> Totals;     // cents, by bucket
};

struct TAgeingTable {
  std::vector<std::string> Captions;  // by bucket
  std::vector<TAgeingCompany> Companies;  // by company code
  std::vector<int64_t> Totals;            // cents, by bucket
  // The largest overdue balances of every company, largest first (at most `count`).
  std::vector<TAgeingLine> LargestOverdue(size_t count) const;
};

// What a run is asked of the ageing: its ranges, the order of its lines, its captions' language,
// and whether a person with nothing open still gets a line ("pListarSaldoZero").
struct TAgeingOptions {
  TAgeingRanges Ranges;
  TAgeingOrder Order = TAgeingOrder::PersonCode;
  bool English = false;
  bool ListZero = false;
};

// Raises Exception saying that the ageing needs the analytical model when `model` (the one whose
// rows were read, TSheetRows::Model) is another.
void RequireAgeingModel(int model);

// Collects the ageing from a run's sheet rows. Only rows of the analytical model's layout carry
// installments; for another layout the table has no line. Use it as a sink beside the one that
// writes the sheet (TSheetTee).
class TAgeing final : public TSheetSink {
 public:
  // `listZero`: a person whose installments have nothing open still gets a line (the report
  // lists zero balances too).
  TAgeing(TAgeingRanges ranges, bool listZero);

  void Begin(const std::vector<TSheetColumn>& columns) override;
  void Rows(const TSheetBatch& batch) override;
  void End() override;

  // REQUIRES End (or at least Begin). The table, its lines ordered by `order`.
  TAgeingTable Table(TAgeingOrder order, bool english) const;

 private:
  struct TPersonKey {
    int64_t Company, Person;
    friend bool operator<(const TPersonKey& a, const TPersonKey& b) {
      return a.Company != b.Company ? a.Company < b.Company : a.Person < b.Person;
    }
  };
  TAgeingRanges FRanges;
  bool FListZero;
  // Columns of the analytical layout, -1 when the sheet has none.
  int FKind = -1, FCompany = -1, FPerson = -1, FName = -1, FDays = -1, FOpen = -1;
  TPersonKey FCurrent{0, 0};  // the person of the last bill heading
  bool FHaveCurrent = false;
  std::map<TPersonKey, TAgeingLine> FLines;
};

// The table as the rows of a sheet (a workbook's "Vencimentos", the ageing CSV): the columns
// "Empresa", "Pessoa", "Nome", one per bucket, "Vencido" (the overdue buckets' sum) and "Saldo"
// (the whole open balance) into `columns`; a row per person line, each company's lines followed
// by its total (bold, "Total da empresa" as the name), and last the grand total ("Total geral").
// In English the last two titles and the totals' names are "Overdue", "Open", "Company total"
// and "Grand total".
TSheetBatch AgeingRows(const TAgeingTable& table, bool english, std::vector<TSheetColumn>& columns);

// A sink that hands every call to two others, in turn.
class TSheetTee final : public TSheetSink {
 public:
  TSheetTee(TSheetSink& first, TSheetSink& second) : FFirst(first), FSecond(second) {}
  void Begin(const std::vector<TSheetColumn>& columns) override {
    FFirst.Begin(columns);
    FSecond.Begin(columns);
  }
  void Rows(const TSheetBatch& batch) override {
    FFirst.Rows(batch);
    FSecond.Rows(batch);
  }
  void End() override {
    FFirst.End();
    FSecond.End();
  }

 private:
  TSheetSink& FFirst;
  TSheetSink& FSecond;
};

}  // namespace zk
