#pragma once

// The one way a report is run for a caller (`zkhost print`, the browser interface, and any
// later one): the definition, the module, the request, the database, the format and the
// output go in; the run's outcome comes out. In order: the database opened (TReportRun::Open,
// watched by the run's control); the SQL log opened, where one is asked for; the run's
// time taken (RunTimeNow); the format's renderer made (with the PDF plug-in where the format
// needs it); the run watched by a cancel point, the caller's observers and the renderer, in
// that order; the report run (TReportRun::Execute); the document written, described as the
// equivalent `zkhost print` command describes it; the output committed, then the SQL log.
// So two callers that give the same input write the same bytes.
//
// A failure at any step ends the run: the output and the SQL log are discarded (what was at
// their files stays) and the outcome says why (OutcomeOfFailure). Nothing is raised.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "app/run/Formats.h"
#include "app/run/RunControl.h"
#include "app/run/RunOutcome.h"
#include "host/data/Connection.h"
#include "host/report/zkrwReport.h"

namespace zk {

class TPdfPlugin;

// Where a run's document goes, and what becomes of it at the run's end.
class TRunOutput {
 public:
  virtual ~TRunOutput() = default;
  virtual std::FILE* Stream() = 0;
  // After the whole document is written: puts it in place. Raises Exception when what was
  // written did not reach its place.
  virtual void Commit() = 0;
  // On a failure: drops what was written.
  virtual void Discard() = 0;
  // The size of the committed document, where the output can tell; 0 otherwise.
  virtual uint64_t Bytes() const { return 0; }
};

struct TRunInput {
  const TLoadedDefinition* Definition = nullptr;  // required; borrowed, outlives the run
  const TReportModule* Module = nullptr;          // required; borrowed, outlives the run
  TFormRequest Request;                           // checked (CheckAssignments)
  std::string Database;                           // as --db gives it
  TzkWaitLimits Limits;                           // how long the run waits on the database
  TRunControl* Control = nullptr;                 // required; stops the run from outside

  // The document's format; null for a run that writes no document, whose pages go to
  // `Pages` (the browser's preview).
  const TOutputFormat* Format = nullptr;
  bool Plain = false;                // the format's form for programs (HasPlainForm)
  TRunOutput* Output = nullptr;      // required with a format; borrowed
  const TPdfPlugin* Pdf = nullptr;   // the PDF plug-in, for a format that NeedsPdf
  bool LoadPdf = true;               // without Pdf: load it for this run (else: none, and
                                     // such a format fails with "not loaded")
  // Without a format: what keeps the pages (borrowed, outlives the run), fed from a thread
  // of its own as a format that keeps its pages is.
  TzkReportObserver* Pages = nullptr;

  std::string SqlLog;      // "": no log; else the file of --sql-log
  std::string OutputName;  // the -o text of the equivalent command ("": standard output)
  std::string Locale;      // the --locale text of the equivalent command ("": none)

  // Watch the run after the cancel point and before the renderer, in this order (borrowed;
  // they outlive the run).
  std::vector<TzkReportObserver*> Observers;
  // Called once the report exists, before the run: observers that read the report itself
  // (drill-down) are added by `add`, after Observers.
  std::function<void(TzkrwReport& report, const std::function<void(TzkReportObserver&)>& add)>
      Watch;
};

// Runs `input` (see the file comment). A message of a failure other than a usage error is on
// one line (OneLine).
TRunOutcome RunReport(const TRunInput& input);

}  // namespace zk
