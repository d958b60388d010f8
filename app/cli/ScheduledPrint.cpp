/*
 * Runs one saved report for a given day and returns the document in memory, with its period and a
 * summary for the mail. TScheduledPrint::Run resolves the parameters, loads the definition and the
 * module, and hands RunReport a TRunInput that points at its own locals. Three helpers surround
 * that call: TMemoryOutput collects the document, TClosingLines notes the last printed section,
 * and TRunDeadline cancels through TRunControl. CancelAll, called from another thread, reaches the
 * same control through FRunning, under FLock.
 */
#include "app/cli/ScheduledPrint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/load/ModuleLoader.h"
#include "app/load/Paths.h"
#include "app/form/DefinitionLoader.h"
#include "app/run/ReportRun.h"
#include "app/run/RunPipeline.h"
#include "app/common/AppError.h"
#include "app/run/Formats.h"
#include "app/run/RunControl.h"
#include "app/schedule/MailTexts.h"
#include "platform/FileNames.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

// Cancels the run when it outlasts `seconds` (0: never).
class TRunDeadline {
 public:
  TRunDeadline(TRunControl& control, int seconds) {
    if (seconds <= 0) return;
    FThread = std::thread([this, &control, seconds] {
      std::unique_lock lock(FLock);
      // wait_for returns the value of FDone: true when the run ended first, false when the time
      // ran out, and the run is cancelled in that second case alone.
      if (!FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) {
        control.Cancel("the run took longer than " + std::to_string(seconds) +
                       " s (--run-timeout)");
      }
    });
  }
  // Wakes the waiting thread at once, so a run of 5 s under a limit of 600 s does not wait for the
  // rest. The join also ensures that `control` is not used after this object is gone.
  ~TRunDeadline() {
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

// The document kept in memory: a scratch file the C library removes when it is closed.
class TMemoryOutput final : public TRunOutput {
 public:
  TMemoryOutput() : FFile(std::tmpfile()) {
    if (FFile == nullptr) throw Exception("cannot make a scratch file for the report");
  }
  ~TMemoryOutput() override { std::fclose(FFile); }
  std::FILE* Stream() override { return FFile; }
  // The bytes are copied out of the scratch file here, so Bytes() is 0 and Take() is empty until
  // then. Flushing first brings late write errors to light before the file is read back.
  void Commit() override {
    if (std::fflush(FFile) != 0 || std::ferror(FFile)) throw Exception("the report could not be written");
    std::rewind(FFile);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, FFile)) > 0;) FBytes.append(buffer, n);
  }
  void Discard() override { FBytes.clear(); }
  uint64_t Bytes() const override { return FBytes.size(); }
  std::string Take() { return std::move(FBytes); }

 private:
  std::FILE* FFile;
  std::string FBytes;
};

// The report's closing section, as printed (the period's totals: their caption and figures),
// each item's text trimmed, for the mail's body.
class TClosingLines final : public TzkReportObserver {
 public:
  // Each section with some text replaces the one before, so the last such section is what remains.
  // The items " Total " and "90,00" become "Total   90,00"; blank items are skipped, and a section
  // of blanks leaves the earlier line in place.
  void SectionPrinted(const TzkrwReport&, const TzkPrintedSection& section) override {
    std::string line;
    for (const TzkPrintedItem& item : section.Items) {
      const size_t a = item.Text.find_first_not_of(' ');
      if (a == std::string::npos) continue;
      line += (line.empty() ? "" : "   ") + item.Text.substr(a, item.Text.find_last_not_of(' ') - a + 1);
    }
    if (!line.empty()) FLast = std::move(line);
  }
  const std::string& Text() const { return FLast; }

 private:
  std::string FLast;
};

std::string Iso(const std::string& date) {
  const auto d = TryStrToDate(date);
  return d ? DateToISO(*d) : std::string();
}

}  // namespace

TRunResult TScheduledPrint::Run(const TSavedReport& report,
                                const std::vector<TParamAssignment>& params,
                                const std::string& format, TDateTime day) {
  (void)report;
  if (!FOptions.Locale.empty()) SetUserLocale(FOptions.Locale);
  // The format is settled before anything is loaded, so an unknown one fails early, with the
  // reason it was left out if there is one.
  const TOutputFormat* found = FindFormat(format);
  if (found == nullptr) {
    const std::string why = FormatLeftOut(format);
    throw EUsageError("format " + format + ": " +
                      (why.empty() ? "expected " + FormatNameList() : why));
  }
  TRunResult result;
  result.Extension = found->Extension;
  result.MimeType = found->MimeType;
  // The ageing saved with the report (its "--ageing" and "--ageing-order" entries, as the
  // command line gives them) goes into a workbook's sheet of its own; other formats have no
  // place for it.
  std::vector<TParamAssignment> formParams;
  std::string ageingRanges, ageingOrder;
  bool ageingGiven = false;
  // The ageing entries are taken out because the form's check below must see form parameters
  // alone. ageingGiven is kept apart from the texts, since an entry with an empty value still asks
  // for the ageing, with default ranges.
  for (const TParamAssignment& p : params) {
    if (p.Name == kSavedAgeing) {
      ageingRanges = p.Value;
      ageingGiven = true;
    } else if (p.Name == kSavedAgeingOrder) {
      ageingOrder = p.Value;
      ageingGiven = true;
    } else {
      formParams.push_back(p);
    }
  }
  const std::vector<TParamAssignment> resolved = ResolveForDay(formParams, day);
  for (const TParamAssignment& p : resolved) {
    if (p.Name == "pDataInicial") result.PeriodFrom = p.Value;
    if (p.Name == "pDataFinal") result.PeriodTo = p.Value;
  }
  result.PeriodFromIso = Iso(result.PeriodFrom);
  result.PeriodToIso = Iso(result.PeriodTo);

  // Loaded for each run, as `print` loads them: a changed definition or module is taken up.
  const TLoadedDefinition definition = LoadDefinitionFile(
      FOptions.Definition.empty() ? DefaultDefinitionPath() : PathFromUtf8(FOptions.Definition));
  TFormRequest request = CheckAssignments(definition, resolved, true, [](const std::string&) {});
  // The workbook's sheet of parameters shows each relative date as it was saved.
  for (size_t i = 0; i < formParams.size(); ++i) {
    // Relies on `resolved` having the same order as formParams. A pDataFinal saved as "fim do mes
    // anterior" comes back as a date, differs and is recorded; a value that comes back unchanged
    // is not.
    if (formParams[i].Value != resolved[i].Value) request.Expressions.push_back(formParams[i]);
  }
  TReportModule module = TReportModule::Load(
      FOptions.Module.empty() ? DefaultModulePath() : PathFromUtf8(FOptions.Module));
  TMemoryOutput output;
  TRunControl control;
  // Holds pointers to the definition, module, control, format, output and observer, so those must
  // live until RunReport returns.
  TRunInput input;
  input.Definition = &definition;
  input.Module = &module;
  input.Request = std::move(request);
  input.Database = FOptions.Database;
  input.Limits = WaitLimitsOfOption(FOptions.Timeout);
  input.Control = &control;
  input.Format = found;
  input.Output = &output;
  input.Locale = FOptions.Locale;
  std::string model;
  // The definition's default stands unless the request visits the parameter; with several visits
  // the last one counts.
  if (const TzkParamDef* param = definition.FindParam("pModelo")) model = param->Default;
  std::string listZero;
  for (const TParamAssignment& visit : input.Request.Visits) {
    if (visit.Name == "pModelo") model = visit.Value;
    if (visit.Name == "pListarSaldoZero") listZero = visit.Value;
  }
  // Applied when the report asks for it, the format has a place for it and the model is "1";
  // otherwise the saved ageing is passed over without an error.
  if (ageingGiven && (found->TakesAgeingSheet || found->TakesAgeingPage) && model == "1") {
    TAgeingOptions ageing;
    if (!ageingRanges.empty()) ageing.Ranges = ParseAgeingRanges(ageingRanges);
    if (!ageingOrder.empty()) ageing.Order = ParseAgeingOrder(ageingOrder);
    // Tests the start of the name: "en_US" counts as English, "pt_BR" does not.
    ageing.English = FormatSettings().LocaleName.rfind("en", 0) == 0;
    ageing.ListZero = listZero == "1";
    input.Ageing = ageing;
    input.AgeingWords = ageingRanges.empty() ? "--ageing" : "--ageing " + ageingRanges;
    if (!ageingOrder.empty()) input.AgeingWords += " --ageing-order " + ageingOrder;
  }
  TClosingLines closing;
  input.Observers = {&closing};
  TRunOutcome outcome;
  {
    std::lock_guard lock(FLock);
    // Testing FStopped and publishing FRunning under one lock leaves no gap: CancelAll either came
    // earlier, and the run is refused here, or comes later and finds the control to cancel.
    if (!FStopped.empty()) throw Exception(FStopped);
    FRunning = &control;
  }
  {
    // The inner scope ends the deadline's thread as soon as the run returns, before the control is
    // ended and the outcome is read.
    TRunDeadline deadline(control, FOptions.RunTimeout);
    outcome = RunReport(input);
  }
  {
    std::lock_guard lock(FLock);
    FRunning = nullptr;
  }
  control.End();
  if (!outcome.Succeeded()) {
    // A usage error keeps its own type, so callers can tell a wrong parameter from a run that
    // failed.
    if (outcome.End == TRunEnd::UsageError) throw EUsageError(outcome.Message);
    throw Exception(outcome.Message);
  }
  result.Document = output.Take();
  // A run without pages has no closing figures, so the mail gets a fixed text instead.
  result.Summary = outcome.Pages == 0 ? MailText("empty") : closing.Text();
  return result;
}

// The reason is kept as well as passed on: the run in progress is cancelled, and later calls of
// Run throw it instead of starting.
void TScheduledPrint::CancelAll(const std::string& why) {
  std::lock_guard lock(FLock);
  FStopped = why;
  if (FRunning != nullptr) FRunning->Cancel(why);
}

}  // namespace zk
