#pragma once

// The renderer of one output format for a run: made before the run, watching it, and
// writing the document once the run has finished. Text, PDF and HTML keep their pages until
// then (laid out on a thread of their own where the machine has a processor to spare); the
// trace and a CSV are written as the run goes.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/render/HtmlRenderer.h"
#include "app/render/PdfDocument.h"
#include "app/render/RenderThread.h"
#include "app/render/RunDescription.h"
#include "app/render/SheetRenderer.h"
#include "app/render/TextRenderer.h"
#include "app/render/TraceWriter.h"
#include "app/run/Formats.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {

class TPdfPlugin;

class TRunRenderer {
 public:
  // The renderer of `format` for pages of `page`, watching `report` (which outlives this
  // object); a trace and a CSV go to `out` as they happen. `pdf` (borrowed; it outlives this
  // object) makes the PDF document and is required for pdf. `csvPlain`: the CSV for programs
  // (",", ".", ISO dates, no BOM). Raises what the renderer's constructor raises.
  TRunRenderer(const TOutputFormat& format, TzkrwReport& report, const TzkPageDef& page,
               std::FILE* out, const TPdfPlugin* pdf, bool csvPlain = false);
  ~TRunRenderer();
  TRunRenderer(const TRunRenderer&) = delete;
  TRunRenderer& operator=(const TRunRenderer&) = delete;

  // What the run is to be watched by.
  TzkReportObserver& Observer() { return *FObserver; }
  // REQUIRES the run finished. Writes the document to `out` (a trace and a CSV are written
  // already); `run` gives a PDF's and a workbook's document information, the workbook's
  // sheet of parameters and an HTML document's title.
  void WriteTo(std::FILE* out, const TRunDescription& run);

 private:
  std::optional<TTextRenderer> FText;
  std::unique_ptr<TPdfDocument> FPdf;
  std::optional<TTraceWriter> FTrace;
  std::optional<THtmlRenderer> FHtml;
  std::optional<TSheetRenderer> FSheet;
  std::optional<TRenderThread> FThread;  // destroyed first: it replays into the renderer
  TzkReportObserver* FObserver = nullptr;
};

}  // namespace zk
