#pragma once

// The scheduler's runs (TScheduledRunner) bound to the run pipeline (app/run/RunPipeline), as
// `zkhost print` runs it: the saved report's parameters, its dates resolved for the
// occurrence's day (the expressions kept for the workbook's sheet), run into a document of the
// schedule's format kept in memory, within the server's run limits (--timeout for each wait on
// the database, --run-timeout for the whole run).

#include <mutex>
#include <string>

#include "app/schedule/ScheduledRun.h"

namespace zk {

class TRunControl;

struct TScheduledPrintOptions {
  std::string Database;
  std::string Definition;  // "": the installed one
  std::string Module;      // "": the installed one
  std::string Locale;      // "": the process's
  int Timeout = -1;        // as TPrintOptions::Timeout
  int RunTimeout = 3600;   // seconds a run may take; 0: no limit
};

class TScheduledPrint final : public TScheduledRunner {
 public:
  explicit TScheduledPrint(TScheduledPrintOptions options) : FOptions(std::move(options)) {}
  TRunResult Run(const TSavedReport& report, const std::vector<TParamAssignment>& params,
                 const std::string& format, TDateTime day) override;
  // Cancels the run in progress, if any, and refuses every later one with `why` (the server
  // is stopping). Safe from any thread.
  void CancelAll(const std::string& why);

 private:
  TScheduledPrintOptions FOptions;
  std::mutex FLock;
  TRunControl* FRunning = nullptr;  // under FLock
  std::string FStopped;                   // under FLock; "": runs go on
};

}  // namespace zk
