#pragma once

// --format xlsx and --format csv as zkhost runs them: SheetRows watches the report and its
// rows go to the workbook or the CSV writer, on a thread of their own when the machine has a
// processor to spare (TSheetThread), so that writing the cells overlaps the report.
//
// Attach it to the report itself, never behind a TRenderThread (SheetRows reads the report
// while a line prints). The CSV is written to `out` while the report prints; the workbook
// when WriteTo is called, after the report has finished.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/render/Ageing.h"
#include "app/render/RunDescription.h"
#include "app/render/SheetRows.h"
#include "host/report/zkrwReport.h"

namespace zk {

class TAgeing;
struct TAgeingOptions;
class TCsvRenderer;
class TSheetThread;
class TXlsxRenderer;

// A workbook, a CSV of the report's rows, a CSV of the ageing (Ageing.h) in either form, or the
// ageing as JSON (AgeingJson.h, the browser's ageing view).
enum class TSheetFormat { Xlsx, Csv, CsvPlain, AgeingCsv, AgeingCsvPlain, AgeingJson };

class TSheetRenderer final : public TzkReportObserver {
 public:
  // Raises Exception when the workbook cannot be started. `report` must outlive this object,
  // `out` (written by the CSV form) must stay open until Finished. With `ageing` (borrowed,
  // null: none) a workbook gets the sheet "Vencimentos" after the report's; the ageing's CSV
  // takes its options from it (the defaults when null).
  TSheetRenderer(TzkrwReport& report, TSheetFormat format, std::FILE* out, const TzkPageDef& page,
                 const TAgeingOptions* ageing = nullptr);
  ~TSheetRenderer() override;
  TSheetRenderer(const TSheetRenderer&) = delete;
  TSheetRenderer& operator=(const TSheetRenderer&) = delete;

  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Progress(int done, int total) override;
  // Raises what the writer raised (a cell it could not write, a full disk).
  void Finished(int pageCount) override;

  // REQUIRES Finished. The workbook, with its sheet of parameters, to `out`; nothing for the
  // CSV, which is complete by then. Raises Exception when it cannot be written.
  void WriteTo(std::FILE* out, const TRunDescription& run);

  bool NeedsDescription() const { return FXlsx != nullptr; }

 private:
  std::unique_ptr<TXlsxRenderer> FXlsx;
  std::unique_ptr<TCsvRenderer> FCsv;
  std::unique_ptr<TAgeing> FAgeing;
  std::unique_ptr<TSheetSink> FTee;  // the workbook and the ageing, both fed
  bool FEnglish = false;
  TAgeingOrder FOrder{};
  std::FILE* FOut = nullptr;
  TSheetFormat FFormat;
  std::unique_ptr<TSheetThread> FThread;  // stopped before the writers go
  std::optional<TSheetRows> FRows;
};

}  // namespace zk
