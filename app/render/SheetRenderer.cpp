/*
 * Builds the chain that carries report rows to their output: TSheetRows feeds an optional thread,
 * which feeds either one writer or a tee of a writer and the ageing. The constructor assembles it
 * from the far end, since each link takes a reference to the next. Report events are passed to
 * TSheetRows, and Finished ends the stream before the ageing table is read. CSV and JSON output is
 * complete after Finished, while a workbook is written only by WriteTo.
 */
#include "app/render/SheetRenderer.h"

#include "app/render/AgeingJson.h"
#include "app/render/CsvRenderer.h"
#include "app/render/SheetThread.h"
#include "app/render/XlsxRenderer.h"

namespace zk {

namespace {
constexpr size_t kAgeingLargest = 20;  // the largest overdue balances the ageing view lists
}  // namespace

TSheetRenderer::TSheetRenderer(TzkrwReport& report, TSheetFormat format, std::FILE* out,
                               const TzkPageDef& page, const TAgeingOptions* ageing)
    : FOut(out), FFormat(format) {
  // The ageing's own documents are written from the table at the end.
  const bool ageingCsv = format == TSheetFormat::AgeingCsv ||
                         format == TSheetFormat::AgeingCsvPlain || format == TSheetFormat::AgeingJson;
  // The ageing formats need a table even without options, so defaults stand in for a null
  // `ageing`.
  if (ageing != nullptr || ageingCsv) {
    const TAgeingOptions options = ageing != nullptr ? *ageing : TAgeingOptions{};
    FAgeing = std::make_unique<TAgeing>(options.Ranges, options.ListZero);
    FEnglish = options.English;
    FOrder = options.Order;
  }
  TSheetSink* sink = nullptr;
  if (format == TSheetFormat::Xlsx) {
    FXlsx = std::make_unique<TXlsxRenderer>(page);
    sink = FXlsx.get();
    if (FAgeing) {
      // The tee stands between the rows and both receivers, so the ageing is computed from the
      // same rows the workbook gets and the report is walked once.
      FTee = std::make_unique<TSheetTee>(*FXlsx, *FAgeing);
      sink = FTee.get();
    }
  } else if (ageingCsv) {
    sink = FAgeing.get();  // the CSV is written from the table at the end
  } else {
    FCsv = std::make_unique<TCsvRenderer>(
        out, format == TSheetFormat::CsvPlain ? TCsvForm::Plain : TCsvForm::Locale);
    sink = FCsv.get();
    if (FAgeing) {
      FTee = std::make_unique<TSheetTee>(*FCsv, *FAgeing);
      sink = FTee.get();
    }
  }
  auto thread = std::make_unique<TSheetThread>(*sink);
  // When the object reports that it is not threaded it is dropped at the end of the constructor,
  // and `sink` still points at the writer or tee, which TSheetRows then calls directly.
  if (thread->Threaded()) {
    FThread = std::move(thread);
    sink = FThread.get();
  }
  FRows.emplace(report, *sink);
}

TSheetRenderer::~TSheetRenderer() {
  // TSheetRows refers to the thread's sink, and the thread to the writers, so they are destroyed
  // in that order while the writers still exist.
  FRows.reset();
  FThread.reset();
}

void TSheetRenderer::SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) {
  FRows->SectionPrinted(report, section);
}

void TSheetRenderer::Progress(int done, int total) {
  FRows->Progress(done, total);
}

void TSheetRenderer::Finished(int pageCount) {
  FRows->Finished(pageCount);
  // Checked only after FRows->Finished, because the model is known once TSheetRows has started,
  // which for a run without lines happens in that call.
  if (FAgeing) RequireAgeingModel(FRows->Model());
  if (FFormat == TSheetFormat::AgeingJson) {
    const std::string json = AgeingJson(FAgeing->Table(FOrder, FEnglish), kAgeingLargest);
    // A short count means the output took only part of the document, so it raises instead of
    // leaving truncated JSON unnoticed.
    if (std::fwrite(json.data(), 1, json.size(), FOut) != json.size()) {
      throw Exception("cannot write the ageing");
    }
  } else if (FFormat == TSheetFormat::AgeingCsv || FFormat == TSheetFormat::AgeingCsvPlain) {
    std::vector<TSheetColumn> columns;
    const TSheetBatch rows = AgeingRows(FAgeing->Table(FOrder, FEnglish), FEnglish, columns);
    // A writer of its own for the table; FCsv is null in the ageing formats, so nothing else
    // writes rows to FOut.
    TCsvRenderer csv(FOut, FFormat == TSheetFormat::AgeingCsvPlain ? TCsvForm::Plain
                                                                  : TCsvForm::Locale);
    csv.Begin(columns);
    csv.Rows(rows);
    csv.End();
  }
}

void TSheetRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  if (!FXlsx) return;
  if (FAgeing) {
    std::vector<TSheetColumn> columns;
    // AgeingRows fills `columns` as well as returning the rows, so it must run before `columns` is
    // moved into the sheet.
    TSheetBatch rows = AgeingRows(FAgeing->Table(FOrder, FEnglish), FEnglish, columns);
    FXlsx->AddSheet("Vencimentos", std::move(columns), std::move(rows));
  }
  FXlsx->WriteTo(out, run);
}

}  // namespace zk
