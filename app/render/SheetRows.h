#pragma once

// The printed lines of a run as the typed rows of a spreadsheet (layout in SheetLayout.h),
// handed in batches to a sink (XlsxRenderer, CsvRenderer).
//
// Each line that carries data becomes one row, in print order: the kind of line in the
// report's words, the company and establishment it belongs to, and the cells of its items.
// Amounts are read back from the texts the report printed (so a row holds exactly what the
// pages show, in cents), dates from the locale's short date, the codes the database keeps as
// whole numbers as whole numbers; identifiers kept as texts and names stay text.
// As on the pages, the analytical model's bill heading row holds the bill's fields and its
// installment and total rows the installment's; an installment row adds the days it is
// overdue at "pDataFinal".
//
// The company and establishment of a line are not printed on it: they are read from the
// bills dataset's row while the line prints (a bill heading, a bill, a person, a group), or,
// for a line printed once the walk has moved on (totals), those of the last bill walked (the
// report's progress step comes before that move). A line that sums over establishments (a
// person of the super-synthetic model, a period total) shows the establishments of the run
// instead: "Todos", or the codes chosen in "pCodigoEstab".
//
// So this observer reads the report while it prints: it runs on the report's thread, never
// behind a TRenderThread. The model, the period's end and the establishments are read from
// the parameters when the first line prints, after the form has run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/SheetLayout.h"
#include "app/render/SheetSink.h"
#include "host/report/zkrwReport.h"
#include "platform/Locale.h"

namespace zk {

class TSheetRows : public TzkReportObserver {
 public:
  // `report` and `sink` must outlive this object.
  TSheetRows(TzkrwReport& report, TSheetSink& sink);
  ~TSheetRows() override;

  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Progress(int done, int total) override;
  // Hands over the last rows and ends the sink (Begin first, for a run that printed nothing).
  // Raises what the sink raises.
  void Finished(int pageCount) override;

  // Rows made so far (header not counted).
  int64_t RowCount() const { return FRows; }
  // REQUIRES a line printed or Finished: the model whose layout the rows follow.
  int Model() const { return FModel; }

 private:
  void Start();
  void ReadCompanyOfBill();
  const std::vector<TSheetField>& FieldsOfItems(const TzkPrintedSection& section,
                                                const TSheetSectionRule& rule);
  void SetText(TSheetField field, std::string_view text);
  // A code: an Integer cell when the text is a whole number, otherwise a Text cell.
  void SetCode(TSheetField field, std::string_view text);
  void SetValue(TSheetField field, TSheetCellType type, int64_t value);
  std::optional<int64_t> ReadDate(const TzkPrintedSection& section, const TzkPrintedItem& item);
  std::optional<int64_t> ReadAmount(const TzkPrintedSection& section, const TzkPrintedItem& item);
  void HandOver();
  // The analytical model's own open amount of the row just made (SheetLayout.h): an
  // installment prints a line per payment, each showing the installment's value; its open
  // amount goes on its last line alone (the earlier ones of the same installment lose theirs),
  // so that the column adds up to the bills' and the period's balances.
  void SetOpenAmount(TSheetLineKind kind);
  // The amount in `field`'s cell of the row just made; 0 when it holds none.
  int64_t AmountOfRow(TSheetField field) const;

  TzkrwReport& FReport;
  TSheetSink& FSink;
  bool FStarted = false;
  bool FFinished = false;
  int FModel = 0;
  std::vector<int> FColumnOf;           // by TSheetField: the column, or -1
  std::vector<TSheetCellType> FTypeOf;  // by TSheetField
  std::unique_ptr<TSheetBatch> FBatch;
  std::vector<std::vector<TSheetField>> FItemFields;  // by section number, by item
  std::vector<bool> FItemFieldsKnown;
  int64_t FPeriodEnd = 0;  // "pDataFinal" as a date serial
  std::string FAllEstablishments;
  std::string FCompany, FEstablishment;  // of the last bill seen
  std::string FScratch;
  // The installment whose payment lines are being made (analytical model): its number, what
  // its lines paid and discounted so far, and the row in the batch that holds its open amount
  // (its last line so far), or -1.
  std::string FInstallment;
  int64_t FInstallmentPaid = 0;
  int64_t FInstallmentDiscount = 0;
  int64_t FOpenRow = -1;
  int64_t FRows = 0;
};

// The amount a text of the "#,##0.00" pattern shows, in cents: an optional minus, digits
// grouped by the locale's thousands separator, the decimal separator and up to two decimals
// ("1.234,56" in pt_BR, "1,234.56" in en_US). nullopt for anything else, the empty text too.
std::optional<int64_t> ReadAmountCents(std::string_view text, const TFormatSettings& settings);

// `text` without surrounding blanks, with every invalid UTF-8 sequence replaced by U+FFFD.
void AppendCleanText(std::string& out, std::string_view text);

}  // namespace zk
