#include "app/run/RunRenderer.h"

#include "app/render/Ageing.h"
#include "app/render/AgeingPage.h"
#include "app/render/HtmlRenderer.h"
#include "app/render/PdfDocument.h"
#include "app/render/PdfPlugin.h"
#include "app/render/SheetRenderer.h"
#include "app/render/SheetRows.h"
#include "app/render/TextRenderer.h"
#include "app/render/TraceWriter.h"
#include "platform/Exception.h"

namespace zk {

namespace {

class TTextFormat final : public TFormatRenderer {
 public:
  explicit TTextFormat(const TRendererSetup& setup) : FText(setup.Page) {}
  TzkReportObserver& Observer() override { return FText; }
  void WriteTo(std::FILE* out, const TRunDescription& /*run*/) override { FText.WriteTo(out); }

 private:
  TTextRenderer FText;
};

// The PDF, and with the ageing its summary pages after the report's: the ageing is read from
// the sheet's rows of the run (SheetRows), made on the report's thread.
class TPdfFormat final : public TFormatRenderer {
 public:
  explicit TPdfFormat(const TRendererSetup& setup) {
    if (setup.Pdf == nullptr) throw Exception("the PDF renderer is not loaded");
    FPdf = setup.Pdf->MakeDocument(setup.Page, setup.Out);
    if (setup.Ageing != nullptr) {
      FAgeingOptions = *setup.Ageing;
      FAgeing.emplace(FAgeingOptions.Ranges, FAgeingOptions.ListZero);
      FRows.emplace(setup.Report, *FAgeing);
    }
  }
  TzkReportObserver& Observer() override { return *FPdf; }
  TzkReportObserver* DirectObserver() override { return FRows ? &*FRows : nullptr; }
  void WriteTo(std::FILE* out, const TRunDescription& run) override {
    if (FRows) {
      RequireAgeingModel(FRows->Model());
      AddAgeingPages(*FPdf, FAgeing->Table(FAgeingOptions.Order, FAgeingOptions.English),
                     {run.PeriodEnd, run.Title, FAgeingOptions.English});
    }
    FPdf->WriteTo(out, {run.Title, run.ParameterSummary(), run.Model, run.Creator(), run.Moment});
  }

 private:
  std::unique_ptr<TPdfDocument> FPdf;
  TAgeingOptions FAgeingOptions;
  std::optional<TAgeing> FAgeing;
  std::optional<TSheetRows> FRows;  // feeds FAgeing; declared after it, so gone before it
};

class TTraceFormat final : public TFormatRenderer {
 public:
  explicit TTraceFormat(const TRendererSetup& setup) : FTrace(setup.Out) {}
  TzkReportObserver& Observer() override { return FTrace; }
  void WriteTo(std::FILE* /*out*/, const TRunDescription& /*run*/) override {}  // written already

 private:
  TTraceWriter FTrace;
};

class THtmlFormat final : public TFormatRenderer {
 public:
  explicit THtmlFormat(const TRendererSetup& setup) : FHtml(setup.Page) {}
  TzkReportObserver& Observer() override { return FHtml; }
  void WriteTo(std::FILE* out, const TRunDescription& run) override { FHtml.WriteTo(out, run.Title); }

 private:
  THtmlRenderer FHtml;
};

// A workbook or a CSV: rows written as the run goes (on a thread of the sheet's own), the
// rest at the end.
class TSheetFormatRenderer final : public TFormatRenderer {
 public:
  TSheetFormatRenderer(const TRendererSetup& setup, TSheetFormat sheet)
      : FSheet(setup.Report, sheet, setup.Out, setup.Page, setup.Ageing) {}
  TzkReportObserver& Observer() override { return FSheet; }
  void WriteTo(std::FILE* out, const TRunDescription& run) override { FSheet.WriteTo(out, run); }

 private:
  TSheetRenderer FSheet;
};

}  // namespace

std::unique_ptr<TFormatRenderer> MakeTextRenderer(const TRendererSetup& setup) {
  return std::make_unique<TTextFormat>(setup);
}
std::unique_ptr<TFormatRenderer> MakePdfRenderer(const TRendererSetup& setup) {
  return std::make_unique<TPdfFormat>(setup);
}
std::unique_ptr<TFormatRenderer> MakeTraceRenderer(const TRendererSetup& setup) {
  return std::make_unique<TTraceFormat>(setup);
}
std::unique_ptr<TFormatRenderer> MakeHtmlRenderer(const TRendererSetup& setup) {
  return std::make_unique<THtmlFormat>(setup);
}
std::unique_ptr<TFormatRenderer> MakeXlsxRenderer(const TRendererSetup& setup) {
  return std::make_unique<TSheetFormatRenderer>(setup, TSheetFormat::Xlsx);
}
std::unique_ptr<TFormatRenderer> MakeCsvRenderer(const TRendererSetup& setup) {
  return std::make_unique<TSheetFormatRenderer>(
      setup, setup.Plain ? TSheetFormat::CsvPlain : TSheetFormat::Csv);
}
std::unique_ptr<TFormatRenderer> MakeAgeingJsonRenderer(const TRendererSetup& setup) {
  return std::make_unique<TSheetFormatRenderer>(setup, TSheetFormat::AgeingJson);
}
std::unique_ptr<TFormatRenderer> MakeAgeingCsvRenderer(const TRendererSetup& setup) {
  return std::make_unique<TSheetFormatRenderer>(
      setup, setup.Plain ? TSheetFormat::AgeingCsvPlain : TSheetFormat::AgeingCsv);
}

TRunRenderer::TRunRenderer(const TOutputFormat& format, const TRendererSetup& setup)
    : FRenderer(format.MakeRenderer(setup)), FObserver(&FRenderer->Observer()) {
  // Pages are laid out on a thread of their own while the report goes on; the trace, which
  // records the report's calls as they happen, is written in step with them, and so are the
  // rows of a spreadsheet, which read the report as it prints.
  if (format.KeepsPages) FObserver = &FThread.emplace(*FObserver);
}

TRunRenderer::~TRunRenderer() {
  FThread.reset();
}

void TRunRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  FRenderer->WriteTo(out, run);
}

}  // namespace zk
