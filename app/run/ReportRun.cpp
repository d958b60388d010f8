#include "app/run/ReportRun.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "app/common/AppError.h"
#include "app/common/RunClock.h"
#include "app/fill/BillsFill.h"
#include "app/fill/DateCheck.h"
#include "app/fill/BillsQuery.h"
#include "app/run/WatchedConnection.h"
#include "platform/os/Process.h"
#include "host/data/DatabaseAddress.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/FileNames.h"

namespace zk {

namespace fs = std::filesystem;

namespace {

// The tables a run of `direction` reads. A database that lacks one (or is no database at all)
// is refused before the run, with the engine's own words.
void CheckTables(TzkConnection& connection, const std::string& database,
                 const std::string& direction) {
  const std::string tables[] = {"EMPRESA",
                                "ESTAB",
                                "PESSOA",
                                "DUPLICATA" + direction,
                                "DUPLICATA" + direction + "PARCELA",
                                "DUPLICATA" + direction + "PGTO"};
  for (const auto& table : tables) {
    try {
      TClientDataSet probe;
      connection.Prepare("select * from " + table + " where 1=0")->ExecuteInto({}, probe);
    } catch (const ERunCancelled&) {
      throw;
    } catch (const EDatabaseTimeout&) {
      throw;  // a table another session holds locked: the limit is what to report
    } catch (const Exception& e) {
      throw Exception("the database " + DescribeDatabase(database) +
                      " is not a database of this report (it cannot be read or has no table " +
                      table + "; zkhost demo-db makes one): " + e.Message());
    }
  }
}

}  // namespace

std::string CheckDatabaseText(const std::string& database) {
  if (database.empty()) return "--db: expected a SQLite database file or a postgresql:// URI";
  const TzkDatabaseAddress address = ParseDatabaseAddress(database);
  if (!address.NamesFile()) return {};
  std::error_code error;
  if (!fs::exists(PathFromUtf8(address.File), error)) {
    return "--db " + database +
           ": no such file (expected a SQLite database file or a postgresql:// URI)";
  }
  if (fs::is_directory(PathFromUtf8(address.File), error)) {
    return "--db " + database + ": is a directory (expected a SQLite database file)";
  }
  // Refused before anything opens it: reading a named pipe or a device waits without bound.
  if (!fs::is_regular_file(PathFromUtf8(address.File), error)) {
    return "--db " + database +
           ": is not a regular file (a named pipe, a device or a socket; expected a SQLite "
           "database file)";
  }
  return {};
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

TDateTime RunTimeNow() {
  // A fixed moment is shown as UTC; the present in the local time zone.
  const std::optional<int64_t> fixed = FixedRunEpoch();
  const std::tm parts = fixed ? os::UtcTime(static_cast<std::time_t>(*fixed))
                              : os::LocalTime(std::time(nullptr));
  return TDateTime{EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday).Value +
                   EncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), 0).Value};
}

TReportRun::TReportRun(const TLoadedDefinition& definition, const TReportModule& module,
                       TFormRequest request)
    : FDefinition(definition), FModule(module), FRequest(std::move(request)) {}

TReportRun::~TReportRun() {
  FReport.reset();
  FConnection.reset();
}

namespace {

[[noreturn]] void FailTimedOut(const EDatabaseTimeout& e) {
  throw EDatabaseTimeout(e.Message() + "; --timeout SECONDS sets the limit (0: no limit)");
}

}  // namespace

TzkWaitLimits WaitLimitsOfOption(int seconds) {
  if (seconds < 0) return {};
  return {seconds, seconds, seconds};
}

std::unique_ptr<TzkConnection> OpenReadOnlyDatabase(const std::string& database,
                                                    const TzkWaitLimits& limits) {
  if (std::string problem = CheckDatabaseText(database); !problem.empty()) {
    throw EUsageError(problem);
  }
  TzkOpenOptions options;
  options.ReadOnly = true;
  options.Limits = limits;
  try {
    return OpenConnection(database, options);
  } catch (const EDatabaseTimeout& e) {
    FailTimedOut(e);
  }
}

void TReportRun::Open(const std::string& database, TRunControl* control,
                      const TzkWaitLimits& limits) {
  std::unique_ptr<TzkConnection> connection = OpenReadOnlyDatabase(database, limits);
  FDatabase = database;
  FControl = control;
  if (control != nullptr) {
    connection = std::make_unique<TWatchedConnection>(std::move(connection), *control);
  }
  FConnection = std::move(connection);
  // Made with new: a report's handle, which Imprimir takes, exists only in low memory.
  FReport = std::make_unique<TzkrwReport>(FDefinition.Definition);
}

void TReportRun::SetRunTime(TDateTime when) {
  FRunTime = when;
  FReport->SetRunTime(when);
}

void TReportRun::AddObserver(TzkReportObserver& observer) {
  FObservers.push_back(&observer);
}

int TReportRun::Execute() {
  try {
    return ExecuteInTransaction();
  } catch (const EDatabaseTimeout& e) {
    if (FControl != nullptr && FControl->Cancelled()) throw ERunCancelled(FControl->Reason());
    FailTimedOut(e);
  } catch (const Exception&) {
    // However a cancelled run ended (an interrupted statement, a cancel point), it ends as
    // cancelled, with the reason it was given.
    if (FControl != nullptr && FControl->Cancelled()) throw ERunCancelled(FControl->Reason());
    throw;
  }
}

int TReportRun::ExecuteInTransaction() {
  TzkrwReport& report = *FReport;
  TScopedDefaultConnection defaultConnection(*FConnection);
  TObserving observing(report, FObservers);
  RunParamForm(report, FDefinition, FModule.ReportClass(), FRequest);
  ApplyTexts(report, FDefinition);
  // One read-only transaction: the bills and every statement of the module see one
  // snapshot of the database.
  FConnection->BeginReadOnlyTransaction();
  try {
    CheckTables(*FConnection, FDatabase, FRequest.Direction);
    const std::string sql = BuildBillsQuery(FDefinition, report.GetParams(), FRequest.Direction);
    TBillsFill bills(report, *FConnection, sql);
    // The period's dates, beside the run: a bill whose date is no 'yyyy-mm-dd' would leave
    // the period silently.
    TDateCheck dates(*FConnection, "DUPLICATA" + FRequest.Direction, "DATALCTOFIS");
    FModule.Imprimir(report.Handle());
    bills.Complete();  // for a run that read no bills
    dates.Complete();
    FConnection->Commit();
  } catch (...) {
    // The failure that ended the run is what the person sees, not one of the rollback.
    try {
      FConnection->Rollback();
    } catch (const Exception&) {
    }
    throw;
  }
  return report.Finish();
}

}  // namespace zk
