#include "app/run/RunRenderer.h"

#include "app/render/PdfPlugin.h"
#include "platform/Exception.h"

namespace zk {

TRunRenderer::TRunRenderer(const TOutputFormat& format, const TzkPageDef& page, std::FILE* out,
                           const TPdfPlugin* pdf) {
  if (format.Name == "text") {
    FObserver = &FText.emplace(page);
  } else if (format.Name == "pdf") {
    if (pdf == nullptr) throw Exception("the PDF renderer is not loaded");
    FPdf = pdf->MakeDocument(page);
    FObserver = FPdf.get();
  } else if (format.Name == "html") {
    FObserver = &FHtml.emplace(page);
  } else if (format.Name == "trace") {
    FObserver = &FTrace.emplace(out);
  } else {
    throw Exception("no renderer for the format " + format.Name);
  }
  // Pages are laid out on a thread of their own while the report goes on; the trace, which
  // records the report's calls as they happen, is written in step with them.
  if (!FTrace && TRenderThread::Worthwhile()) FObserver = &FThread.emplace(*FObserver);
}

TRunRenderer::~TRunRenderer() {
  FThread.reset();
}

void TRunRenderer::WriteTo(std::FILE* out, const std::string& title, TDateTime created) {
  if (FText) FText->WriteTo(out);
  if (FPdf) FPdf->WriteTo(out, title, created);
  if (FHtml) FHtml->WriteTo(out, title);
}

}  // namespace zk
