#include "app/render/SheetRenderer.h"

#include "app/render/CsvRenderer.h"
#include "app/render/SheetThread.h"
#include "app/render/XlsxRenderer.h"

namespace zk {

TSheetRenderer::TSheetRenderer(TzkrwReport& report, TSheetFormat format, std::FILE* out,
                               const TzkPageDef& page) {
  TSheetSink* sink = nullptr;
  if (format == TSheetFormat::Xlsx) {
    FXlsx = std::make_unique<TXlsxRenderer>(page);
    sink = FXlsx.get();
  } else {
    FCsv = std::make_unique<TCsvRenderer>(
        out, format == TSheetFormat::CsvPlain ? TCsvForm::Plain : TCsvForm::Locale);
    sink = FCsv.get();
  }
  auto thread = std::make_unique<TSheetThread>(*sink);
  if (thread->Threaded()) {
    FThread = std::move(thread);
    sink = FThread.get();
  }
  FRows.emplace(report, *sink);
}

TSheetRenderer::~TSheetRenderer() {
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
}

void TSheetRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  if (FXlsx) FXlsx->WriteTo(out, run);
}

}  // namespace zk
