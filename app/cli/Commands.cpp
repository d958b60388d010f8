#include "app/cli/Commands.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/os/Process.h"
#include "app/common/AppError.h"
#include "app/fill/BillsFill.h"
#include "app/fill/BillsQuery.h"
#include "app/form/DefinitionLoader.h"
#include "app/fill/DemoDatabase.h"
#include "app/load/ModuleLoader.h"
#include "app/common/Output.h"
#include "app/form/ParamForm.h"
#include "app/load/Paths.h"
#include "app/render/PdfPlugin.h"
#include "app/cli/Progress.h"
#include "app/render/RenderThread.h"
#include "app/common/SqlLog.h"
#include "app/render/TextRenderer.h"
#include "app/render/TraceWriter.h"
#include "host/data/Connection.h"
#include "host/data/Driver.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"

namespace zk {

namespace fs = std::filesystem;

namespace {

void ApplyLocale(const std::string& locale) {
  if (locale.empty()) return;
  try {
    SetUserLocale(locale);
  } catch (const Exception& e) {
    throw TUsageError("--locale " + locale + ": " + e.Message() +
                      " (expected a locale such as pt_BR or en_US)");
  }
}

TLoadedDefinition LoadDefinition(const std::string& path) {
  return LoadDefinitionFile(path.empty() ? DefaultDefinitionPath() : fs::path(path));
}

TReportModule LoadModule(const std::string& path) {
  return TReportModule::Load(path.empty() ? DefaultModulePath() : fs::path(path));
}

std::vector<TParamAssignment> ParseAssignments(const std::vector<std::string>& texts) {
  std::vector<TParamAssignment> out;
  out.reserve(texts.size());
  for (const auto& text : texts)
    out.push_back(ParseAssignment(text));
  return out;
}

void Warn(const std::string& text) {
  std::fprintf(stderr, "zkhost: note: %s\n", text.c_str());
}

// The time the report shows as its emission: now, or SOURCE_DATE_EPOCH (seconds since 1970,
// shown as UTC) when it is set, for reproducible output.
TDateTime RunTime() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (end == nullptr || *end != '\0' || seconds < 0) {
      throw TUsageError(std::string("SOURCE_DATE_EPOCH=") + epoch +
                        ": expected a number of seconds since 1970-01-01 00:00 UTC");
    }
    now = static_cast<std::time_t>(seconds);
    parts = os::UtcTime(now);
  } else {
    parts = os::LocalTime(now);
  }
  return TDateTime{EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday).Value +
                   EncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), 0).Value};
}

// Makes `connection` the default connection for as long as it lives.
class TDefaultConnection {
 public:
  explicit TDefaultConnection(TzkConnection& connection) { SetDefaultConnection(&connection); }
  ~TDefaultConnection() { SetDefaultConnection(nullptr); }
  TDefaultConnection(const TDefaultConnection&) = delete;
  TDefaultConnection& operator=(const TDefaultConnection&) = delete;
};

// Detaches an observer when the scope ends, also on failure.
class TObserving {
 public:
  TObserving(TzkrwReport& report, TzkReportObserver& observer)
      : FReport(report), FObserver(observer) {
    report.AddObserver(observer);
  }
  ~TObserving() { FReport.RemoveObserver(FObserver); }
  TObserving(const TObserving&) = delete;
  TObserving& operator=(const TObserving&) = delete;

 private:
  TzkrwReport& FReport;
  TzkReportObserver& FObserver;
};

std::unique_ptr<TzkConnection> OpenDatabase(const std::string& database) {
  if (std::string problem = CheckDatabaseText(database); !problem.empty()) {
    throw TUsageError(problem);
  }
  TzkOpenOptions options;
  options.ReadOnly = true;
  return OpenConnection(database, options);
}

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
    } catch (const Exception& e) {
      throw Exception("the database " + DescribeDatabase(database) +
                      " is not a database of this report (it cannot be read or has no table " +
                      table + "; zkhost demo-db makes one): " + e.Message());
    }
  }
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string CheckDatabaseText(const std::string& database) {
  if (database.empty()) return "--db: expected a SQLite database file or a postgresql:// URI";
  if (IsPostgresDatabaseText(database)) return {};
  std::error_code error;
  if (!fs::exists(database, error)) {
    return "--db " + database +
           ": no such file (expected a SQLite database file or a postgresql:// URI)";
  }
  if (fs::is_directory(database, error)) {
    return "--db " + database + ": is a directory (expected a SQLite database file)";
  }
  return {};
}

int RunPrint(const TPrintOptions& options) {
  ApplyLocale(options.Locale);
  const TLoadedDefinition definition = LoadDefinition(options.Definition);
  const TFormRequest request =
      CheckAssignments(definition, ParseAssignments(options.Params), true, Warn);
  if (std::string problem = CheckDatabaseText(options.Database); !problem.empty()) {
    throw TUsageError(problem);
  }
  if (options.Format == "pdf" && !PdfRendererBuilt()) {
    throw TUsageError(
        "--format pdf: this zkhost was built without its PDF renderer (build option "
        "ZK_WITH_PDF=OFF); --format text or trace print the same report");
  }
  TOutput output(options.Output);
  if (options.Format == "pdf" && output.IsTerminal()) {
    throw TUsageError(
        "--format pdf: a PDF is not for a terminal; give -o FILE.pdf or "
        "redirect the output");
  }

  // Declared in the order they must outlive each other: the module's code runs until the
  // report is gone, the connection until every dataset of the run is.
  TReportModule module = LoadModule(options.Module);
  const TzkrwBaseDllClass& reportClass = module.ReportClass();
  std::unique_ptr<TzkConnection> connection = OpenDatabase(options.Database);
  TDefaultConnection defaultConnection(*connection);
  std::optional<TSqlLog> sqlLog;
  if (!options.SqlLog.empty()) {
    try {
      sqlLog.emplace(options.SqlLog);
    } catch (const Exception& e) {
      throw TUsageError("--sql-log: " + e.Message());
    }
  }

  const TzkPageDef& page = definition.Definition.Page;
  TConsole console(stderr, !options.Quiet && TConsole::IsTerminal(stderr));
  std::optional<TTextRenderer> text;
  std::optional<TPdfPlugin> pdfPlugin;  // outlives the document it makes
  std::unique_ptr<TPdfDocument> pdf;
  std::optional<TTraceWriter> trace;
  const TDateTime runTime = RunTime();

  // Made with new: a report's handle, which Imprimir takes, exists only in low memory.
  auto reportObject = std::make_unique<TzkrwReport>(definition.Definition);
  TzkrwReport& report = *reportObject;
  report.SetRunTime(runTime);
  TObserving watchConsole(report, console);
  TzkReportObserver* renderer = nullptr;
  if (options.Format == "text") {
    renderer = &text.emplace(page);
  } else if (options.Format == "pdf") {
    pdf = pdfPlugin.emplace(PdfPluginPath()).MakeDocument(page);
    renderer = pdf.get();
  } else {
    renderer = &trace.emplace(output.Stream());
  }
  // Pages are laid out on a thread of their own while the report goes on; the trace, which
  // records the report's calls as they happen, is written in step with them.
  std::optional<TRenderThread> renderThread;
  if (!trace && TRenderThread::Worthwhile()) renderer = &renderThread.emplace(*renderer);
  TObserving watchRenderer(report, *renderer);

  try {
    RunParamForm(report, definition, reportClass, request);
    ApplyTexts(report, definition);
    // One read-only transaction: the bills and every statement of the module see one
    // snapshot of the database.
    connection->BeginReadOnlyTransaction();
    try {
      CheckTables(*connection, options.Database, request.Direction);
      const std::string sql = BuildBillsQuery(definition, report.GetParams(), request.Direction);
      TBillsFill bills(report, *connection, sql, sqlLog ? &*sqlLog : nullptr);
      module.Imprimir(report.Handle());
      bills.Complete();  // for a run that read no bills
      connection->Commit();
    } catch (...) {
      // The failure that ended the run is what the person sees, not one of the rollback.
      try {
        connection->Rollback();
      } catch (const Exception&) {
      }
      throw;
    }
    const int pages = report.Finish();
    if (text) text->WriteTo(output.Stream());
    if (pdf) pdf->WriteTo(output.Stream(), report.GetParams().GetValues("hTitulo"), runTime);
    output.Commit();
    if (sqlLog) sqlLog->Close();
    if (pages == 0 && !options.Quiet) {
      console.Clear();
      Warn("nothing was printed: no bill matches the parameters");
    }
  } catch (const Exception& e) {
    console.Clear();
    // A trace keeps what happened up to the failure; a half-drawn document is removed.
    if (trace) {
      output.Commit();
    } else {
      output.Discard();
    }
    if (dynamic_cast<const TUsageError*>(&e) != nullptr) throw;
    throw Exception(OneLine(e.Message()));
  }
  return 0;
}

int RunForm(const TFormOptions& options) {
  ApplyLocale(options.Locale);
  const TLoadedDefinition definition = LoadDefinition(options.Definition);
  const TFormRequest request =
      CheckAssignments(definition, ParseAssignments(options.Params), false, Warn);
  TReportModule module = LoadModule(options.Module);
  const TzkrwBaseDllClass& reportClass = module.ReportClass();
  std::unique_ptr<TzkConnection> connection;
  std::optional<TDefaultConnection> defaultConnection;
  if (!options.Database.empty()) {
    connection = OpenDatabase(options.Database);
    defaultConnection.emplace(*connection);
  }
  TConsole console(stderr, false);
  auto reportObject = std::make_unique<TzkrwReport>(definition.Definition);
  TzkrwReport& report = *reportObject;
  report.SetRunTime(RunTime());
  TObserving watchConsole(report, console);
  RunParamForm(report, definition, reportClass, request);
  const TzkpqPowerParam& params = report.GetParams();
  std::string out;
  for (const auto& param : definition.Definition.Params) {
    out += param.Name + "=" + params.GetValues(param.Name) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunDemoDb(const TDemoDbOptions& options) {
  TDemoOptions demo;
  demo.Database = options.Database;
  demo.Bills = options.Bills;
  demo.Seed = options.Seed;
  demo.Force = options.Force;
  demo.Schema = options.Schema.empty() ? DefaultSchemaPath() : fs::path(options.Schema);
  TConsole console(stderr, !options.Quiet && TConsole::IsTerminal(stderr));
  demo.Progress = [&](int64_t done, int64_t total) {
    console.Progress(static_cast<int>(done), static_cast<int>(total));
  };
  const TDemoSummary s = CreateDemoDatabase(demo);
  console.Clear();
  std::printf(
      "%s: %lld companies, %lld establishments, %lld persons; %lld bills (%lld Sai, %lld Ent), "
      "%lld installments, %lld payments, %lld fiscal entries\n",
      DescribeDatabase(options.Database).c_str(), static_cast<long long>(s.Companies),
      static_cast<long long>(s.Establishments), static_cast<long long>(s.Persons),
      static_cast<long long>(s.BillsSai + s.BillsEnt), static_cast<long long>(s.BillsSai),
      static_cast<long long>(s.BillsEnt), static_cast<long long>(s.Installments),
      static_cast<long long>(s.Payments), static_cast<long long>(s.FiscalEntries));
  return 0;
}

int RunInfo(const TInfoOptions& options) {
  TReportModule module = LoadModule(options.Module);
  const TzkrwBaseDllClass& reportClass = module.ReportClass();
  std::string version;
  {
    const TzkReportDefinition empty;
    auto report = std::make_unique<TzkrwReport>(empty);
    std::unique_ptr<TzkrwBaseDll> instance = reportClass.Create(*report);
    version = instance->Versao();
  }
  std::error_code error;
  const fs::path file = fs::absolute(module.File(), error);
  std::printf("module   %s\nclass    %s\nversion  %s\n", (error ? module.File() : file).string().c_str(),
              reportClass.ClassName(), version.c_str());
  return 0;
}

}  // namespace zk
