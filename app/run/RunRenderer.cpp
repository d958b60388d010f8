#include "app/run/RunRenderer.h"

#include "app/render/PdfPlugin.h"
#include "platform/Exception.h"

namespace zk {

TRunRenderer::TRunRenderer(const TOutputFormat& format, TzkrwReport& report, const TzkPageDef& page,
                           std::FILE* out, const TPdfPlugin* pdf, bool csvPlain) {
  if (format.Name == "text") {
    FObserver = &FText.emplace(page);
  } else if (format.Name == "pdf") {
    if (pdf == nullptr) throw Exception("the PDF renderer is not loaded");
    FPdf = pdf->MakeDocument(page, out);
    FObserver = FPdf.get();
  } else if (format.Name == "html") {
    FObserver = &FHtml.emplace(page);
  } else if (const auto sheet = SheetFormatOf(format.Name, csvPlain)) {
    FObserver = &FSheet.emplace(report, *sheet, out, page);
  } else if (format.Name == "trace") {
    FObserver = &FTrace.emplace(out);
  } else {
    throw Exception("no renderer for the format " + format.Name);
  }
  // Pages are laid out on a thread of their own while the report goes on; the trace, which
  // records the report's calls as they happen, is written in step with them, and so are the
  // rows of a spreadsheet, which read the report as it prints (they are written on a thread
  // of their own).
  if (!FTrace && !FSheet) FObserver = &FThread.emplace(*FObserver);
}

TRunRenderer::~TRunRenderer() {
  FThread.reset();
}

void TRunRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  if (FText) FText->WriteTo(out);
  if (FPdf) FPdf->WriteTo(out, {run.Title, run.ParameterSummary(), run.Model, run.Creator(), run.Moment});
  if (FHtml) FHtml->WriteTo(out, run.Title);
  if (FSheet) FSheet->WriteTo(out, run);
}

}  // namespace zk
