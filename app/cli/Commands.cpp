#include "app/cli/Commands.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/cli/Progress.h"
#include "app/cli/ScheduleCommand.h"
#include "app/cli/ScheduleService.h"
#include "platform/os/FileReplace.h"
#include "platform/os/Process.h"
#include "platform/os/StopSignals.h"
#include "app/common/AppError.h"
#include "app/common/Output.h"
#include "app/common/Printable.h"
#include "app/fill/DemoDatabase.h"
#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "app/load/Paths.h"
#include "app/render/PdfPlugin.h"
#include "app/run/Formats.h"
#include "app/run/ReportRun.h"
#include "app/run/RunOutcome.h"
#include "app/run/RunPipeline.h"
#include "app/run/StopRequests.h"
#include "app/serve/Catalogue.h"
#include "app/serve/HostCheck.h"
#include "app/serve/Server.h"
#include "app/serve/UsersFile.h"
#include "host/data/Connection.h"
#include "platform/Locale.h"
#include "host/data/DatabaseAddress.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"
#include "platform/FileNames.h"

namespace zk {

namespace fs = std::filesystem;

namespace {

void ApplyLocale(const std::string& locale) {
  if (locale.empty()) return;
  try {
    SetUserLocale(locale);
  } catch (const Exception& e) {
    throw EUsageError("--locale " + locale + ": " + e.Message() +
                      " (expected a locale such as pt_BR or en_US)");
  }
}

TLoadedDefinition LoadDefinition(const std::string& path) {
  return LoadDefinitionFile(path.empty() ? DefaultDefinitionPath() : PathFromUtf8(path));
}

TReportModule LoadModule(const std::string& path) {
  return TReportModule::Load(path.empty() ? DefaultModulePath() : PathFromUtf8(path));
}

// Keeps the order of the command line and any repeated names, since the form is filled in that
// order; duplicates are not merged here.
std::vector<TParamAssignment> ParseAssignments(const std::vector<std::string>& texts) {
  std::vector<TParamAssignment> out;
  out.reserve(texts.size());
  for (const auto& text : texts)
    out.push_back(ParseAssignment(text));
  return out;
}

void Warn(const std::string& text) {
  std::fprintf(stderr, "zkhost: note: %s\n", PrintableMessage(text).c_str());
}

// Whether the texts `a` and `b` name one file that a run would write: the same existing file,
// or the same path of one that does not exist yet. Devices and pipes are written in place and
// may be shared (-o /dev/null --sql-log /dev/null).
bool NameOneWrittenFile(const std::string& a, const std::string& b) {
  const os::TFileTarget one = os::InspectTarget(PathFromUtf8(a));
  const os::TFileTarget other = os::InspectTarget(PathFromUtf8(b));
  using TKind = os::TFileTarget::TKind;
  if (one.Kind == TKind::Device || other.Kind == TKind::Device) return false;
  // Two missing files have no identity to compare, so their paths are compared instead: with
  // neither there yet, out.txt and ./out.txt come out equal. The paths are made absolute first
  // because weakly_canonical may leave a relative path relative when nothing of it exists.
  if (one.Kind == TKind::Missing && other.Kind == TKind::Missing) {
    std::error_code error;
    return fs::weakly_canonical(fs::absolute(one.File, error), error) ==
           fs::weakly_canonical(fs::absolute(other.File, error), error);
  }
  return os::SameFile(PathFromUtf8(a), PathFromUtf8(b));
}

// The files a run writes are neither the database it reads (the report would take the
// database's place) nor one another. A file is the database when it is the same file, through
// symbolic and hard links; one that does not exist yet never is. A PostgreSQL database names
// no file.
void CheckWrittenFiles(const TPrintOptions& options) {
  const bool toFile = !options.Output.empty() && options.Output != "-";
  const bool logged = !options.SqlLog.empty();
  if (const TzkDatabaseAddress address = ParseDatabaseAddress(options.Database);
      address.NamesFile()) {
    const fs::path database = PathFromUtf8(address.File);
    if (toFile && os::SameFile(PathFromUtf8(options.Output), database)) {
      throw EUsageError("-o " + options.Output + ": is the database (--db " + options.Database +
                        "); give another file for the report");
    }
    if (logged && os::SameFile(PathFromUtf8(options.SqlLog), database)) {
      throw EUsageError("--sql-log " + options.SqlLog + ": is the database (--db " +
                        options.Database + "); give another file for the SQL log");
    }
  }
  if (toFile && logged && NameOneWrittenFile(options.Output, options.SqlLog)) {
    throw EUsageError("--sql-log " + options.SqlLog + ": is the file of -o " + options.Output +
                      "; give the report and the SQL log a file each");
  }
}

// A run's output to -o (TOutput), for the run pipeline.
class TPrintOutput final : public TRunOutput {
 public:
  explicit TPrintOutput(TOutput& output) : FOutput(output) {}
  std::FILE* Stream() override { return FOutput.Stream(); }
  void Commit() override { FOutput.Commit(); }
  void Discard() override { FOutput.Discard(); }

 private:
  TOutput& FOutput;
};

// What `print` does, its run stopped through `control`: the options checked, then the run.
// The value the form starts a run with for `name`: the last -p of it, else the definition's
// default.
std::string RequestedValue(const TLoadedDefinition& definition, const TFormRequest& request,
                           const std::string& name) {
  std::string value;
  if (const TzkParamDef* param = definition.FindParam(name)) value = param->Default;
  for (const TParamAssignment& visit : request.Visits) {
    if (visit.Name == name) value = visit.Value;
  }
  return value;
}

// The ageing asked for by --ageing, --ageing-order or an ageing format, and the words of the
// equivalent command that ask for it. Raises EUsageError for ranges or an order it cannot
// read, a format that has no place for it, and a model other than the analytical one (the
// ageing is read from its installment lines).
TAgeingOptions AgeingOfOptions(const TLoadedDefinition& definition, const TFormRequest& request,
                               const TPrintOptions& options, const TOutputFormat& format,
                               std::string& words) {
  if (!format.IsAgeing && !format.TakesAgeingSheet && !format.TakesAgeingPage) {
    throw EUsageError("--ageing: the ageing goes into a workbook (--format xlsx, its sheet "
                      "\"Vencimentos\"), a PDF (--format pdf, pages after the report's) or "
                      "is a CSV of its own (--format ageing-csv)");
  }
  if (RequestedValue(definition, request, "pModelo") != "1") {
    throw EUsageError("--ageing: the ageing is read from the installment lines of the analytical "
                      "model; give -p pModelo=1");
  }
  TAgeingOptions ageing;
  if (!options.Ageing.empty()) ageing.Ranges = ParseAgeingRanges(options.Ageing);
  if (!options.AgeingOrder.empty()) ageing.Order = ParseAgeingOrder(options.AgeingOrder);
  ageing.English = FormatSettings().LocaleName.rfind("en", 0) == 0;
  ageing.ListZero = RequestedValue(definition, request, "pListarSaldoZero") == "1";
  if (options.AgeingGiven) {
    words = options.Ageing.empty() ? "--ageing" : "--ageing " + options.Ageing;
  }
  if (!options.AgeingOrder.empty()) {
    words += (words.empty() ? "" : " ") + std::string("--ageing-order ") + options.AgeingOrder;
  }
  return ageing;
}

TRunOutcome PrintReport(const TPrintOptions& options, TRunControl& control) {
  ApplyLocale(options.Locale);
  const TLoadedDefinition definition = LoadDefinition(options.Definition);
  const TFormRequest request =
      CheckAssignments(definition, ParseAssignments(options.Params), true, Warn);
  if (std::string problem = CheckDatabaseText(options.Database); !problem.empty()) {
    throw EUsageError(problem);
  }
  if (const std::string why = FormatLeftOut(options.Format); !why.empty()) {
    throw EUsageError("--format " + options.Format + ": " + why + "; " + FormatNameList() +
                      " print the same report");
  }
  const TOutputFormat* format = FindFormat(options.Format);
  if (format == nullptr) {
    throw EUsageError("--format " + options.Format + ": expected " + FormatNameList());
  }
  if (options.CsvPlain && !format->HasPlainForm) {
    throw EUsageError("--csv-plain: only with --format csv");
  }
  std::optional<TAgeingOptions> ageing;
  std::string ageingWords;
  if (options.AgeingGiven || format->IsAgeing || !options.AgeingOrder.empty()) {
    ageing = AgeingOfOptions(definition, request, options, *format, ageingWords);
  }
  CheckWrittenFiles(options);
  TOutput output(options.Output);
  if (format->Binary() && output.IsTerminal()) {
    throw EUsageError("--format " + format->Name + ": a " + format->BinaryNoun +
                      " is not for a terminal; give -o FILE." + format->Extension +
                      " or redirect the output");
  }

  // Declared in the order they must outlive each other: the module's code runs until the
  // run and its report are gone.
  TReportModule module = LoadModule(options.Module);
  module.ReportClass();  // a module without a report class is refused before the database
  TConsole console(stderr, !options.Quiet && TConsole::IsTerminal(stderr));
  TPrintOutput printOutput(output);
  TRunInput input;
  input.Definition = &definition;
  input.Module = &module;
  input.Request = request;
  input.Database = options.Database;
  input.Limits = WaitLimitsOfOption(options.Timeout);
  input.Control = &control;
  input.Format = format;
  input.Plain = options.CsvPlain;
  input.Output = &printOutput;
  input.Ageing = ageing;
  input.AgeingWords = ageingWords;
  input.SqlLog = options.SqlLog;
  input.OutputName = options.Output;
  input.Locale = options.Locale;
  input.Observers = {&console};
  const TRunOutcome outcome = RunReport(input);
  if (!outcome.Succeeded()) {
    console.Clear();
  } else if (outcome.Pages == 0 && !options.Quiet) {
    console.Clear();
    Warn("nothing was printed: no bill matches the parameters");
  }
  return outcome;
}

}  // namespace

// A stop request ends the run and then the process, by its signal (TStopRequests); what the
// run had not put in place is gone by then.
int RunPrint(const TPrintOptions& options) {
  TStopRequests stops;
  TRunOutcome outcome;
  try {
    outcome = PrintReport(options, stops.Control());
  } catch (...) {
    if (stops.Signal() != 0) stops.End();
    throw;
  }
  if (stops.Signal() != 0) stops.End();
  if (!outcome.Succeeded()) ReportFailure(outcome);
  return outcome.ExitStatus();
}

void ReportFailure(const TRunOutcome& outcome) {
  std::fprintf(stderr, "zkhost: %s\n", PrintableMessage(outcome.Message).c_str());
}

int RunForm(const TFormOptions& options) {
  ApplyLocale(options.Locale);
  const TLoadedDefinition definition = LoadDefinition(options.Definition);
  const TFormRequest request =
      CheckAssignments(definition, ParseAssignments(options.Params), false, Warn);
  TReportModule module = LoadModule(options.Module);
  const TzkrwBaseDllClass& reportClass = module.ReportClass();
  std::unique_ptr<TzkConnection> connection;
  std::optional<TScopedDefaultConnection> defaultConnection;
  if (!options.Database.empty()) {
    connection = OpenReadOnlyDatabase(options.Database, WaitLimitsOfOption(options.Timeout));
    defaultConnection.emplace(*connection);
  }
  TConsole console(stderr, false);
  auto reportObject = std::make_unique<TzkrwReport>(definition.Definition);
  TzkrwReport& report = *reportObject;
  report.SetRunTime(RunTimeNow());
  TObserving watchConsole(report, {&console});
  RunParamForm(report, definition, reportClass, request);
  const TzkpqPowerParam& params = report.GetParams();
  std::string out;
  for (const auto& param : definition.Definition.Params) {
    out += param.Name + "=" + params.GetValues(param.Name) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

namespace {

// "90s", "30m", "8h" or a number of seconds; 0 or less is refused.
std::chrono::seconds ParseDuration(const std::string& option, const std::string& text) {
  const std::string expected =
      option + " " + text + ": expected a duration such as 900s, 30m or 8h";
  if (text.empty()) throw EUsageError(expected);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 7 || text.size() - digits > 1) throw EUsageError(expected);
  const long long value = std::stoll(text.substr(0, digits));
  const char unit = digits < text.size() ? text[digits] : 's';
  const long long scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
  if (scale == 0 || value == 0) throw EUsageError(expected);
  return std::chrono::seconds(value * scale);
}

// Who may use the server: the users file, the names it answers to, TLS, the audit. A server
// that other machines can reach needs users and TLS (or --plain-http behind a terminator).
void ApplyAccessOptions(const TServeOptions& options, TServerSetup& setup) {
  SetCatalogueLocale(options.Locale);
  setup.SessionIdle = ParseDuration("--session-idle", options.SessionIdle);
  setup.AllowedHosts = options.AllowHosts;
  for (const std::string& name : options.AllowHosts) {
    if (HostNameOf(name) != name || name.empty()) {
      throw EUsageError("--allow-host " + PrintableMessage(name) +
                        ": expected a host name without port, e.g. reports.example.lan");
    }
  }
  if (options.TlsCert.empty() != options.TlsKey.empty()) {
    throw EUsageError("--tls-cert and --tls-key go together (PEM files)");
  }
  if (!options.TlsCert.empty() && !ServerTlsBuilt()) {
    throw EUsageError("this build of zkhost has no TLS (--tls-cert); serve behind a TLS "
                      "terminator with --plain-http");
  }
  setup.TlsCert = options.TlsCert;
  setup.TlsKey = options.TlsKey;
  if (!options.Users.empty()) setup.Users = TUsersFile::Load(PathFromUtf8(options.Users));
  if (!IsLoopbackHost(setup.Host)) {
    if (!setup.Users) {
      throw EUsageError("--listen " + PrintableMessage(options.Listen) +
                        " can be reached from other machines: give --users FILE (made with "
                        "zkhost user add) so that each person signs in");
    }
    if (options.TlsCert.empty() && !options.PlainHttp) {
      throw EUsageError("--listen " + PrintableMessage(options.Listen) +
                        " can be reached from other machines: give --tls-cert FILE --tls-key "
                        "FILE, or --plain-http when a TLS terminator in front of it serves "
                        "HTTPS");
    }
  }
  setup.Audit = options.Audit;
}

// The schedules of --state, run as the server runs a person's report: the same database,
// module, definition and limits, as the owner with the owner's companies. Not started yet.
std::unique_ptr<TScheduleService> OpenSchedules(const TServeOptions& options,
                                                const TServerSetup& setup) {
  if (options.State.empty()) {
    if (!options.MailSettings.empty() || !options.DeliveryFolder.empty()) {
      throw EUsageError("--mail-settings and --delivery-folder go with --state FILE");
    }
    return nullptr;
  }
  TScheduleServiceOptions s;
  s.State = options.State;
  s.MailSettings = options.MailSettings;
  s.Run.Database = options.Database;
  s.Run.Definition = options.Definition;
  s.Run.Module = options.Module;
  s.Run.Timeout = options.Timeout;
  s.Run.RunTimeout = options.RunTimeout;
  if (!options.DeliveryFolder.empty()) {
    std::error_code error;
    const fs::path folder = fs::absolute(PathFromUtf8(options.DeliveryFolder), error);
    if (error || !fs::is_directory(folder, error)) {
      throw EUsageError("--delivery-folder " + PrintableMessage(options.DeliveryFolder) +
                        ": expected an existing folder");
    }
    s.DeliveryFolder = Utf8OfPath(folder.lexically_normal());
  }
  // Without users every person is the token's holder, who sees every company; an owner of a
  // state shared with servers that have users reads none here.
  if (setup.Users) {
    s.Scheduler.Companies = CompaniesOfUsers(*setup.Users);
  } else {
    s.Scheduler.Companies = [](const std::string& owner) -> std::optional<std::vector<std::string>> {
      if (owner == "token") return std::nullopt;
      return std::vector<std::string>{};
    };
  }
  s.Scheduler.Log = [](const std::string& line) {
    std::fprintf(stderr, "zkhost serve: schedule: %s\n", PrintableMessage(line).c_str());
  };
  return std::make_unique<TScheduleService>(std::move(s));
}

}  // namespace

// How long a stop request may take: runs being cancelled, answers being sent.
constexpr std::chrono::seconds kStopBound{10};

int RunServe(const TServeOptions& options) {
  // Stop requests (SIGINT, SIGTERM) are taken by a thread of their own, so they are caught
  // before any other thread starts.
  os::CatchStopSignals();
  // A client that hangs up while it is answered is that client's loss, not the server's end.
  os::IgnoreBrokenPipe();

  ApplyLocale(options.Locale);
  const TLoadedDefinition definition = LoadDefinition(options.Definition);
  if (std::string problem = CheckDatabaseText(options.Database); !problem.empty()) {
    throw EUsageError(problem);
  }
  TServerSetup setup;
  ParseListen(options.Listen, setup.Host, setup.Port);
  if (options.MaxRuns < 0) throw EUsageError("--max-runs: expected a number of runs, 1 or more");
  if (options.RunTimeout < 0) {
    throw EUsageError("--run-timeout: expected a number of seconds (0: no limit)");
  }
  TReportModule module = LoadModule(options.Module);
  module.ReportClass();
  // A database that cannot be opened is refused at the start, not at the first run.
  OpenReadOnlyDatabase(options.Database, WaitLimitsOfOption(options.Timeout)).reset();
  RunTimeNow();  // a SOURCE_DATE_EPOCH that is no time is refused at the start too
  std::optional<TPdfPlugin> pdfPlugin;
  std::error_code missing;
  if (fs::exists(PdfPluginPath(), missing)) pdfPlugin.emplace(PdfPluginPath());

  setup.Definition = &definition;
  setup.Module = &module;
  setup.Pdf = pdfPlugin ? &*pdfPlugin : nullptr;
  setup.Database = options.Database;
  setup.MaxRuns = options.MaxRuns > 0
                      ? options.MaxRuns
                      : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  setup.RunTimeout = std::chrono::seconds(options.RunTimeout);
  setup.Limits = WaitLimitsOfOption(options.Timeout);
  setup.AbandonAfter = ParseDuration("--abandon-after", options.AbandonAfter);
  setup.KeepFinished = ParseDuration("--keep-finished", options.KeepFinished);
  setup.PreviewBytes = static_cast<size_t>(options.PreviewMemory) << 20;
  ApplyAccessOptions(options, setup);
  std::unique_ptr<TScheduleService> schedules = OpenSchedules(options, setup);
  setup.Schedules = schedules.get();
  TReportServer server(std::move(setup));
  const std::string url = server.Bind();
  // Started once the server has bound its audit to the deliveries (AddScheduleRoutes).
  if (schedules) schedules->StartThread();
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  // A stop always stops: runs are cancelled and clients let go, and whatever has not ended
  // kStopBound after the request (a read that no cancel reaches, a client that never reads)
  // is left to the process's end. Nothing is lost by that: every audit line reaches its file
  // before its answer is sent, and the server writes nothing else.
  std::atomic<bool> served{false};
  std::mutex stopLock;
  std::condition_variable stopped;
  bool ended = false;
  std::thread watchdog;
  std::thread signals([&] {
    while (!served.load()) {
      if (os::WaitStopSignal(200)) {
        watchdog = std::thread([&] {
          std::unique_lock<std::mutex> lock(stopLock);
          if (stopped.wait_for(lock, kStopBound, [&] { return ended; })) return;
          std::fprintf(stderr,
                       "zkhost serve: stopped with work still in progress: it had not ended "
                       "%d s after the stop request\n",
                       static_cast<int>(kStopBound.count()));
          std::fflush(stderr);
          std::_Exit(1);
        });
        server.Stop();
        return;
      }
    }
  });
  server.Serve();
  served.store(true);
  signals.join();
  server.Stop();
  if (schedules) schedules->Stop();  // the scheduler's run cancelled, its thread ended
  {
    std::lock_guard<std::mutex> lock(stopLock);
    ended = true;
  }
  stopped.notify_all();
  if (watchdog.joinable()) watchdog.join();
  return 0;
}

int RunDemoDb(const TDemoDbOptions& options) {
  TDemoOptions demo;
  demo.Database = options.Database;
  demo.Bills = options.Bills;
  demo.Seed = options.Seed;
  demo.Force = options.Force;
  demo.Schema = options.Schema.empty() ? DefaultSchemaPath() : PathFromUtf8(options.Schema);
  TConsole console(stderr, !options.Quiet && TConsole::IsTerminal(stderr));
  // The callback refers to the console, which therefore has to live until CreateDemoDatabase
  // returns.
  demo.Progress = [&](int64_t done, int64_t total) {
    console.Progress(static_cast<int>(done), static_cast<int>(total));
  };
  const TDemoSummary s = CreateDemoDatabase(demo);
  // The summary goes to standard output, which may be the same terminal, so the bar is erased
  // first.
  console.Clear();
  std::printf(
      "%s: %lld companies, %lld establishments, %lld persons; %lld bills (%lld Sai, %lld Ent), "
      "%lld installments, %lld payments, %lld fiscal entries\n",
      PrintableMessage(DescribeDatabase(options.Database)).c_str(),
      static_cast<long long>(s.Companies),
      static_cast<long long>(s.Establishments), static_cast<long long>(s.Persons),
      static_cast<long long>(s.BillsSai + s.BillsEnt), static_cast<long long>(s.BillsSai),
      static_cast<long long>(s.BillsEnt), static_cast<long long>(s.Installments),
      static_cast<long long>(s.Payments), static_cast<long long>(s.FiscalEntries));
  return 0;
}

// The version can only be asked of an instance, and an instance needs a report, so one is built
// from an empty definition. The inner block destroys the instance before the report, and both
// before the module whose code they use.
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
  // If the absolute path cannot be worked out, the path the module was loaded from is shown
  // instead.
  std::printf("module   %s\nclass    %s\nversion  %s\n",
              PrintableMessage(Utf8OfPath(error ? module.File() : file)).c_str(),
              reportClass.ClassName(), PrintableMessage(version).c_str());
  return 0;
}

}  // namespace zk
