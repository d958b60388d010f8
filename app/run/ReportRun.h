#pragma once

// One run of the report, as `zkhost print` runs it and as the browser interface runs it, so
// that both print the same for the same parameters: the database opened read-only; the
// parameter form driven as a person fills it; the definition's texts applied; then, inside
// one read-only transaction, the bills filled (beside the module's first statement, where a
// snapshot reader exists) and Imprimir called; the last page closed. The module and the
// definition are loaded by the caller and outlive the run; what the run prints goes to the
// observers it is given (renderers, progress, messages).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "app/run/RunControl.h"
#include "host/data/Connection.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {


// Whether a --db text names something the program can open: a PostgreSQL URI or connection
// string, or an existing file. The empty text when it can; otherwise what is wrong.
std::string CheckDatabaseText(const std::string& database);

// The time a report shows as its emission: now, or SOURCE_DATE_EPOCH (seconds since 1970,
// shown as UTC) when it is set, for reproducible output. Raises EUsageError for a
// SOURCE_DATE_EPOCH that is no such number.
TDateTime RunTimeNow();

// `text` on one line: line breaks become blanks (a run's failure is reported on one line).
std::string OneLine(std::string text);

// The wait limits of `zkhost ... --timeout SECONDS`: every limit that many seconds (0: no
// limit); a negative count (the option not given) keeps TzkWaitLimits' defaults.
TzkWaitLimits WaitLimitsOfOption(int seconds);

// Opens `database` read-only, as a run does, waiting on it within `limits`. Raises EUsageError
// for a text that names nothing openable (CheckDatabaseText), EDatabaseTimeout (which says how
// to change the limit) when a limit ran out, and EDatabaseError when the engine cannot open it.
std::unique_ptr<TzkConnection> OpenReadOnlyDatabase(const std::string& database,
                                                    const TzkWaitLimits& limits = {});

// Makes `connection` the calling thread's default connection for as long as it lives.
class TScopedDefaultConnection {
 public:
  explicit TScopedDefaultConnection(TzkConnection& connection) {
    SetDefaultConnection(&connection);
  }
  ~TScopedDefaultConnection() { SetDefaultConnection(nullptr); }
  TScopedDefaultConnection(const TScopedDefaultConnection&) = delete;
  TScopedDefaultConnection& operator=(const TScopedDefaultConnection&) = delete;
};

// Watches `report` by `observers`, in order, for as long as it lives (detached also on
// failure).
class TObserving {
 public:
  TObserving(TzkrwReport& report, std::vector<TzkReportObserver*> observers)
      : FReport(report), FObservers(std::move(observers)) {
    for (TzkReportObserver* observer : FObservers)
      report.AddObserver(*observer);
  }
  ~TObserving() {
    for (TzkReportObserver* observer : FObservers)
      FReport.RemoveObserver(*observer);
  }
  TObserving(const TObserving&) = delete;
  TObserving& operator=(const TObserving&) = delete;

 private:
  TzkrwReport& FReport;
  const std::vector<TzkReportObserver*> FObservers;
};

class TReportRun {
 public:
  // `definition` and `module` are borrowed and outlive the run. `request` is checked
  // (CheckAssignments).
  TReportRun(const TLoadedDefinition& definition, const TReportModule& module,
             TFormRequest request);
  // Frees the report and what it made, then closes the connection.
  ~TReportRun();
  TReportRun(const TReportRun&) = delete;
  TReportRun& operator=(const TReportRun&) = delete;

  // Opens `database` read-only (OpenReadOnlyDatabase), waiting on it within `limits`. With
  // `control`, the connection and its snapshot readers stop when the control cancels the run
  // (borrowed; outlives the run). The report object is made here.
  void Open(const std::string& database, TRunControl* control = nullptr,
            const TzkWaitLimits& limits = {});

  // REQUIRES Open. The date and time the report shows as its emission.
  void SetRunTime(TDateTime when);

  // Watches the run from now on, in the order added; borrowed, each outlives Execute.
  void AddObserver(TzkReportObserver& observer);

  // REQUIRES Open. Runs the report (see the file comment) and returns the page count.
  // Statements reach the SQL observer in force (a TSqlLog while one lives). Raises what the
  // form, the fill or the module raise, the first failure of the run (a rollback's own
  // failure is dropped); ERunCancelled, with the control's reason, for a run its control
  // cancelled; EDatabaseTimeout, saying how to change the limit, for a wait that outlasted it.
  int Execute();

  TzkrwReport& Report() { return *FReport; }
  const TFormRequest& Request() const { return FRequest; }
  TDateTime RunTime() const { return FRunTime; }
  bool IsOpen() const { return FReport != nullptr; }

 private:
  int ExecuteInTransaction();

  const TLoadedDefinition& FDefinition;
  const TReportModule& FModule;
  TFormRequest FRequest;
  TDateTime FRunTime;
  std::string FDatabase;
  TRunControl* FControl = nullptr;
  // Declared in the order they must outlive each other: the connection until every dataset
  // of the run is gone.
  std::unique_ptr<TzkConnection> FConnection;
  std::unique_ptr<TzkrwReport> FReport;
  std::vector<TzkReportObserver*> FObservers;
};

}  // namespace zk
