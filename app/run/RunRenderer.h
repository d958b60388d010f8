#pragma once

// The renderer of one output format for a run: made before the run, watching it, and
// writing the document once the run has finished. Each format of the table (Formats.h) makes
// its own (TOutputFormat::MakeRenderer); those that keep their pages until the end are laid
// out on a thread of their own where the machine has a processor to spare, the others (the
// trace, a spreadsheet) write as the run goes.

#include <cstdio>
#include <memory>
#include <optional>

#include "app/render/RenderThread.h"
#include "app/render/RunDescription.h"
#include "app/run/Formats.h"
#include "host/report/zkrwReport.h"

namespace zk {

class TPdfPlugin;
struct TAgeingOptions;

// What a format's renderer is made from.
struct TRendererSetup {
  TzkrwReport& Report;       // the run's (outlives the renderer)
  const TzkPageDef& Page;    // the page of the definition
  std::FILE* Out;            // where a format that writes as the run goes writes
  const TPdfPlugin* Pdf;     // required by a format that NeedsPdf; outlives the renderer
  bool Plain;                // the format's form for programs (HasPlainForm: --csv-plain)
  // The ageing asked for (a workbook's sheet "Vencimentos", a PDF's summary pages, the
  // ageing's CSV); null: none.
  const TAgeingOptions* Ageing = nullptr;
};

// One format's renderer, as the run sees it.
class TFormatRenderer {
 public:
  virtual ~TFormatRenderer() = default;
  // What the run is watched by.
  virtual TzkReportObserver& Observer() = 0;
  // What watches the run beside Observer on the report's own thread, never behind a
  // TRenderThread (it reads the report while a line prints: the PDF's ageing); null: none.
  virtual TzkReportObserver* DirectObserver() { return nullptr; }
  // REQUIRES the run finished (and the observer no longer fed). Writes the rest of the
  // document to `out`; `run` gives a PDF's and a workbook's document information, the
  // workbook's sheet of parameters and an HTML document's title.
  virtual void WriteTo(std::FILE* out, const TRunDescription& run) = 0;
};

// The renderers of the table's rows.
std::unique_ptr<TFormatRenderer> MakeTextRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakePdfRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakeTraceRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakeHtmlRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakeXlsxRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakeCsvRenderer(const TRendererSetup& setup);
std::unique_ptr<TFormatRenderer> MakeAgeingCsvRenderer(const TRendererSetup& setup);
// The ageing as JSON (AgeingJson.h): the browser's ageing view, no format of the command line.
std::unique_ptr<TFormatRenderer> MakeAgeingJsonRenderer(const TRendererSetup& setup);

class TRunRenderer {
 public:
  // The renderer of `format` (TOutputFormat::MakeRenderer), on a thread of its own when the
  // format keeps its pages. Raises what the renderer's constructor raises.
  TRunRenderer(const TOutputFormat& format, const TRendererSetup& setup);
  ~TRunRenderer();
  TRunRenderer(const TRunRenderer&) = delete;
  TRunRenderer& operator=(const TRunRenderer&) = delete;

  // What the run is to be watched by, and beside it, when not null, DirectObserver.
  TzkReportObserver& Observer() { return *FObserver; }
  TzkReportObserver* DirectObserver() { return FRenderer->DirectObserver(); }
  // REQUIRES the run finished (the report's Finish has reached the renderer, also through
  // its thread). Writes the document to `out` (TFormatRenderer::WriteTo).
  void WriteTo(std::FILE* out, const TRunDescription& run);

 private:
  std::unique_ptr<TFormatRenderer> FRenderer;
  std::optional<TRenderThread> FThread;  // destroyed first: it replays into the renderer
  TzkReportObserver* FObserver = nullptr;
};

}  // namespace zk
