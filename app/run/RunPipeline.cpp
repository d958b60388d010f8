#include "app/run/RunPipeline.h"

#include <optional>

#include "app/common/AppError.h"
#include "app/common/SqlLog.h"
#include "app/load/Paths.h"
#include "app/render/PdfPlugin.h"
#include "app/render/RenderThread.h"
#include "app/render/RunDescription.h"
#include "app/run/ReportRun.h"
#include "app/run/RunRenderer.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

// The dates given relative to the run, as the parameters sheet shows them beside their dates.
std::vector<std::pair<std::string, std::string>> ExpressionsOf(const TFormRequest& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const TParamAssignment& e : request.Expressions) out.emplace_back(e.Name, e.Value);
  return out;
}


// The run, from the database to the committed output; raises what fails.
int Execute(const TRunInput& input, uint64_t& bytes) {
  TRunControl& control = *input.Control;
  control.Check();  // a run stopped before it started does not start
  TReportRun run(*input.Definition, *input.Module, input.Request);
  run.Open(input.Database, &control, input.Limits);
  std::optional<TSqlLog> sqlLog;
  if (!input.SqlLog.empty()) {
    try {
      sqlLog.emplace(PathFromUtf8(input.SqlLog));
    } catch (const Exception& e) {
      throw EUsageError("--sql-log: " + e.Message());
    }
  }
  const TDateTime runTime = RunTimeNow();
  run.SetRunTime(runTime);

  const TOutputFormat* format = input.Format;
  std::optional<TPdfPlugin> pdfPlugin;  // outlives the document it makes
  const TPdfPlugin* pdf = input.Pdf;
  if (format != nullptr && format->NeedsPdf && pdf == nullptr && input.LoadPdf) {
    pdf = &pdfPlugin.emplace(PdfPluginPath());
  }
  std::optional<TRunRenderer> renderer;
  std::optional<TRenderThread> pagesThread;  // destroyed before the pages' keeper is read
  if (format != nullptr) {
    renderer.emplace(*format, TRendererSetup{run.Report(), input.Definition->Definition.Page,
                                             input.Output->Stream(), pdf, input.Plain,
                                             input.Ageing ? &*input.Ageing : nullptr});
  }
  TCancelPoint cancelPoint(control);
  run.AddObserver(cancelPoint);
  for (TzkReportObserver* observer : input.Observers)
    run.AddObserver(*observer);
  if (input.Watch) {
    input.Watch(run.Report(), [&run](TzkReportObserver& observer) { run.AddObserver(observer); });
  }
  if (renderer) {
    run.AddObserver(renderer->Observer());
    if (TzkReportObserver* direct = renderer->DirectObserver()) run.AddObserver(*direct);
  } else if (input.Pages != nullptr) {
    run.AddObserver(pagesThread.emplace(*input.Pages));
  }

  const int pages = run.Execute();
  pagesThread.reset();
  if (renderer) {
    renderer->WriteTo(input.Output->Stream(),
                      DescribeRun(input.Definition->Definition, run.Report().GetParams(),
                                  input.Module->ReportClass(), runTime,
                                  {input.Database, FormatOptionWord(*format), input.OutputName,
                                   input.Locale, input.Plain, input.AgeingWords,
                                   ExpressionsOf(input.Request)}));
  }
  if (input.Output != nullptr) {
    input.Output->Commit();
    bytes = input.Output->Bytes();
  }
  if (sqlLog) sqlLog->Close();
  return pages;
}

}  // namespace

TRunOutcome RunReport(const TRunInput& input) {
  TRunOutcome outcome;
  try {
    outcome.Pages = Execute(input, outcome.Bytes);
    return outcome;
  } catch (...) {
    outcome = OutcomeOfFailure(std::current_exception(), input.Control);
  }
  // What the run wrote is dropped, and what was at the output's file stays as it was.
  if (input.Output != nullptr) input.Output->Discard();
  if (outcome.End != TRunEnd::UsageError) outcome.Message = OneLine(outcome.Message);
  return outcome;
}

}  // namespace zk
