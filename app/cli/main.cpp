// zkhost: the host program of the report module. It loads a report definition and the module,
// fills the parameter form and the bills from a database, calls the module's Imprimir and
// renders what it prints as text, PDF, a trace, a workbook or CSV. See app/README.md.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/common/AppError.h"
#include "app/common/Printable.h"
#include "app/cli/Commands.h"
#include "app/cli/ScheduleCommand.h"
#include "app/run/RunOutcome.h"
#include "app/cli/SettingsFile.h"
#include "app/form/RelativeDates.h"
#include "app/render/PdfPlugin.h"
#include "app/run/Formats.h"
#include "app/run/ReportRun.h"
#include "platform/FileNames.h"
#include "platform/os/Process.h"
#include "platform/Parallel.h"

#ifndef ZK_VERSION
// main appends this to a std::string for --version, so a build that defines it must define it as
// quoted text.
#define ZK_VERSION "unknown"
#endif

namespace {

// Shared by the examples of the general help and of print's help. The period lies within the dates
// that demo-db gives its bills (01/10/2024 to 31/07/2025), so the examples fit a demo database.
constexpr const char* kPeriod = "-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025";

// Built at run time because two parts of it vary: the relative-date help comes from
// RelativeDateHelp, and the payable example writes a PDF only when the PDF renderer was built in,
// otherwise a workbook.
std::string PrintFooter() {
  return std::string(
             "\nParameters of the form (-p NAME=VALUE, in the order a person fills them):\n"
             "  pTipo              Sai (bills receivable, the default) or Ent (payable)\n"
             "  pModelo            1 analytical (default), 2 synthetic, 3 super-synthetic\n"
             "  oStep_1            ordering: 0 by person code (default), 1 by bills, 2 by name\n"
             "  pListarSaldoZero   1 also lists what has nothing left to pay (default 0)\n"
             "  pCodigoEmpresa, pCodigoEstab, pCodigoPessoa\n"
             "                     codes and ranges, e.g. 1;3;10..20\n"
             "  pChaveDuplicataSai, pNumeroDuplicataSai (and ...Ent)\n"
             "                     bill keys and numbers, e.g. 100012;100020\n"
             "  pDataInicial, pDataFinal\n"
             "                     the period (required), dates as dd/MM/yyyy in pt_BR, or\n"
             "                     days relative to the day of the run:\n") +
         zk::RelativeDateHelp() +
         std::string(
             "\nExamples:\n"
             "  zkhost print --db out/demo.sqlite ") +
         kPeriod +
         " -p pModelo=2\n"
         "  zkhost print --db out/demo.sqlite -p \"pDataInicial=inicio do mes anterior\" "
         "-p \"pDataFinal=fim do mes anterior\"\n"
         "  zkhost print --db out/demo.sqlite -p pTipo=Ent " +
         kPeriod +
         (zk::PdfRendererBuilt() ? " --format pdf -o pagar.pdf\n" : " --format xlsx -o pagar.xlsx\n") +
         "  zkhost print --db postgresql://localhost/zk " +
         kPeriod +
         " --format trace --sql-log run.sql.jsonl\n"
         "  zkhost print --db out/demo.sqlite " +
         kPeriod +
         " --format xlsx -o conferencia.xlsx\n"
         "\nExit status: 0 printed, 1 the run failed, 2 the command line or a parameter is "
         "wrong.\nSOURCE_DATE_EPOCH, when set, fixes the emission date and time shown (UTC).\n"
         "ZK_THREADS, when set, is the default of --threads.\n";
}

// Accepts a number of helper threads (platform/Parallel.h).
struct ThreadsValidator : CLI::Validator {
  // An empty string from func_ means accepted, any other text is the refusal shown. The value
  // stays text here; main parses it again with the same function once the command line has been
  // accepted.
  ThreadsValidator() {
    name_ = "N";
    func_ = [](std::string& value) {
      return zk::ParseHelperThreads(value) ? std::string()
                                           : "expected a number of threads from 0 to 1024";
    };
  }
};

// Accepts a whole number of at least `least`, with a message a person reads (CLI11's own
// number checks name the range of a double).
struct WholeNumberValidator : CLI::Validator {
  explicit WholeNumberValidator(long long least) {
    name_ = "N";
    // `least` is captured by value because the function is called during parsing, long after this
    // constructor has returned.
    func_ = [least](std::string& value) -> std::string {
      const std::string expected = "expected a whole number of at least " + std::to_string(least);
      long long number = 0;
      size_t used = 0;
      try {
        // stoll throws both for text without a number and for one too large for a long long;
        // either way the person gets the same message as for a number below `least`.
        number = std::stoll(value, &used);
      } catch (const std::exception&) {
        return expected + ", found \"" + value + "\"";
      }
      // stoll stops at the first character that is not a digit, so "30s" gives 30 with `used` 2 of
      // 3 characters. Comparing `used` with the size refuses such a tail.
      if (used != value.size() || number < least) return expected + ", found \"" + value + "\"";
      return {};
    };
  }
};

// The extensions of /report.EXT: "txt, trace, html, ...".
std::string ExtensionList() {
  std::string list;
  for (const auto& format : zk::OutputFormats())
    list += (list.empty() ? "" : ", ") + format.Extension;
  return list;
}

// Accepts a SQLite file that exists or a PostgreSQL URI.
struct DatabaseValidator : CLI::Validator {
  DatabaseValidator() {
    name_ = "DB";
    func_ = [](std::string& value) { return zk::CheckDatabaseText(value); };
  }
};

// Accepts a file that exists, its name read as UTF-8 (CLI::ExistingFile reads it in the
// system's narrow encoding, which on Windows is not UTF-8).
struct ExistingFileValidator : CLI::Validator {
  ExistingFileValidator() {
    name_ = "FILE";
    func_ = [](std::string& value) -> std::string {
      std::error_code error;
      // The error_code overload keeps a path that the system cannot examine from throwing out of
      // the validator. Links are followed, so one whose target is gone counts as missing.
      const std::filesystem::file_status status =
          std::filesystem::status(zk::PathFromUtf8(value), error);
      if (!std::filesystem::exists(status)) return "File does not exist: " + value;
      if (std::filesystem::is_directory(status)) return "File is actually a directory: " + value;
      return {};
    };
  }
};

// Says what ended the command and gives its exit status (OutcomeOfFailure).
int Failed(std::exception_ptr failure) {
  // Must be given the exception while it is still held, so callers pass std::current_exception()
  // from inside their catch block. The same outcome supplies both the message and the exit status,
  // which keeps the two in agreement.
  const zk::TRunOutcome outcome = zk::OutcomeOfFailure(failure);
  zk::ReportFailure(outcome);
  return outcome.ExitStatus();
}

}  // namespace

// Declares the commands, binding their options to local structs, then adds the settings file's
// options, parses, applies the process-wide settings (helper threads, time zone) and runs the one
// command given. A wrong command line or settings file ends before any command has started.
int main(int argc, char** argv) {
  // Memory freed at the top of the heap goes back to the system once 1 MiB of it is free:
  // a report frees the engine's sort buffers and its own index scratch, and without this
  // the heap keeps them (the default threshold grows with the largest block freed).
  zk::os::TuneAllocator();
  // Every output is bytes as written: no line-ending translation of a trace, a text, a PDF or
  // a message.
  zk::os::SetBinary(stdout);
  zk::os::SetBinary(stderr);
  // A terminal shows the UTF-8 texts and the progress bar's escape sequences as written.
  zk::os::PrepareTerminal(stdout);
  zk::os::PrepareTerminal(stderr);
  CLI::App app{"zkhost: prints the check list of trade bills and installments from a database",
               "zkhost"};
  // Options start with '-' alone: a path such as /tmp/out.pdf is never read as an option.
  app.allow_windows_style_options(false);
  // Exactly one command per run. The dispatch at the end and the variables shared between
  // commands, such as timeZone, rely on it.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zkhost ") + ZK_VERSION);
  app.footer(
      "\nExamples:\n"
      "  zkhost demo-db out/demo.sqlite --bills 500\n"
      "  zkhost print --db out/demo.sqlite " +
      std::string(kPeriod) +
      "\n"
      "  zkhost print --help\n");

  // The options below hold references into this struct and app.parse writes through them, so it
  // must stay in place from here until the parse is over. The same holds for the other option
  // structs.
  zk::TPrintOptions print;
  CLI::App* printCmd = app.add_subcommand("print", "Print the report");
  printCmd
      ->add_option("--db", print.Database,
                   "SQLite database file (opened read-only) or postgresql:// URI")
      ->required()
      ->check(DatabaseValidator());
  // Each -p takes exactly one value and is repeated for more, as in -p pTipo=Ent -p pModelo=2.
  // Without allow_extra_args(false) an option that collects values would also take the plain
  // arguments that follow it.
  printCmd->add_option("-p,--param", print.Params, "A parameter of the form, NAME=VALUE")
      ->allow_extra_args(false);
  // The accepted names and the help text both come from the format list, so a format added there
  // appears here without a change. capture_default_str shows the struct's initial value in the
  // help, so it must be set before this call.
  printCmd->add_option("--format", print.Format, "Output format: " + zk::FormatNameList())
      ->check(CLI::IsMember(zk::KnownFormatNames()))
      ->capture_default_str();
  // The pointer is kept because RANGES may be left out: the text alone does not tell a bare
  // --ageing from no --ageing, so main asks the option's count after parsing.
  CLI::Option* ageingOption =
      printCmd
          ->add_option("--ageing", print.Ageing,
                       "The ageing of the open balance at the period's end, by days past due: "
                       "in a workbook its sheet \"Vencimentos\" (--format xlsx), in a PDF "
                       "pages after the report's (--format pdf), or alone (--format "
                       "ageing-csv); RANGES are the last day of each range, default "
                       "30,60,90,180 (analytical model)")
          ->expected(0, 1)
          ->type_name("[RANGES]");
  printCmd->add_option("--ageing-order", print.AgeingOrder,
                       "The ageing's lines within a company: codigo (the person's code, the "
                       "default), nome (name) or vencido (overdue balance, largest first)");
  printCmd->add_flag("--csv-plain", print.CsvPlain,
                     "csv for programs: \",\" between fields, \".\" decimals, ISO dates, no BOM "
                     "(default: the locale's, for spreadsheets)");
  printCmd->add_option("-o,--output", print.Output, "Output file (- or none: standard output)");
  printCmd
      ->add_option("--definition", print.Definition,
                   "Report definition (default: the one installed with zkhost)")
      ->check(ExistingFileValidator());
  printCmd
      ->add_option("--module", print.Module,
                   "Report module (default: the one installed with zkhost)")
      ->check(ExistingFileValidator());
  printCmd->add_option("--locale", print.Locale, "The user's locale (default pt_BR)");
  printCmd->add_option("--sql-log", print.SqlLog,
                       "Write every statement executed, with its values, as JSON lines");
  printCmd->add_flag("--quiet", print.Quiet, "No progress bar");
  printCmd
      ->add_option("--timeout", print.Timeout,
                   "Seconds to wait on the database: connecting and each statement (PostgreSQL), a "
                   "writer's lock (SQLite); 0: no limit. Default: connect 30, statements none, "
                   "a lock 5; a URI's own connect_timeout or statement_timeout wins")
      ->check(WholeNumberValidator(0));
  // Kept as text so that an empty string can mean "not given"; 0 is a real choice, no helper
  // threads.
  std::string threads;
  printCmd
      ->add_option("--threads", threads,
                   "Helper threads beside the run's own (0: none; default: the processors "
                   "less one)")
      ->check(ThreadsValidator());
  // One variable serves print, form and serve, since only one of them runs. Empty means that the
  // system's zone stays in force.
  std::string timeZone;
  const std::string timeZoneHelp =
      "Time zone of the day of the run, for relative dates (hoje, fim do mes anterior): an IANA "
      "name such as America/Sao_Paulo (default: the system's)";
  printCmd->add_option("--time-zone", timeZone, timeZoneHelp);
  // Bound to no variable: ExpandSettingsFiles has already removed --config and its file when the
  // parser runs. The declaration puts it in the help and marks print as a command that reads a
  // settings file; without it --config would reach the parser untouched.
  printCmd->add_option("--config", "Settings file: long options as KEY = VALUE lines (see "
                                   "zkhost(1)); the command line wins over it");
  printCmd->footer(PrintFooter());

  zk::TFormOptions form;
  CLI::App* formCmd =
      app.add_subcommand("form", "Run the parameter form alone and print its final values");
  // Not required, unlike for print and serve, because the form alone reads no database.
  formCmd->add_option("--db", form.Database, "Database (optional: the form reads none)")
      ->check(DatabaseValidator());
  formCmd->add_option("-p,--param", form.Params, "A parameter of the form, NAME=VALUE")
      ->allow_extra_args(false);
  formCmd->add_option("--definition", form.Definition, "Report definition")
      ->check(ExistingFileValidator());
  formCmd->add_option("--module", form.Module, "Report module")->check(ExistingFileValidator());
  formCmd->add_option("--locale", form.Locale, "The user's locale (default pt_BR)");
  formCmd
      ->add_option("--timeout", form.Timeout,
                   "Seconds zkhost waits on the database, as zkhost print --timeout")
      ->check(WholeNumberValidator(0));
  formCmd->add_option("--time-zone", timeZone, timeZoneHelp);
  formCmd->footer(
      "\nEach -p is an editor visit: the editor is entered, its text set, changed and left,\n"
      "so the module's form operations run as they would for a person. Values are printed\n"
      "as NAME=VALUE, messages on standard error.\n"
      "\nExamples:\n"
      "  zkhost form -p pModelo=3 -p oStep_1=1\n"
      "  zkhost form -p \"pNumeroDuplicataSai=123;'45'\"\n");

  zk::TServeOptions serve;
  CLI::App* serveCmd =
      app.add_subcommand("serve", "Serve the report in a browser: form, preview, downloads");
  serveCmd
      ->add_option("--db", serve.Database,
                   "SQLite database file (opened read-only) or postgresql:// URI")
      ->required()
      ->check(DatabaseValidator());
  serveCmd->add_option("--listen", serve.Listen, "HOST:PORT to listen on (port 0: a free port)")
      ->capture_default_str();
  // The least value is 1 here, while the time limits accept 0 for "no limit".
  serveCmd
      ->add_option("--max-runs", serve.MaxRuns,
                   "Reports run at once, the rest wait (default: the number of cores)")
      ->check(WholeNumberValidator(1));
  serveCmd
      ->add_option("--run-timeout", serve.RunTimeout,
                   "Seconds a run may take before it is stopped (0: no limit)")
      ->check(WholeNumberValidator(0))
      ->capture_default_str();
  // No whole-number check on the durations: they carry a unit, and WholeNumberValidator would
  // refuse "30s".
  serveCmd
      ->add_option("--abandon-after", serve.AbandonAfter,
                   "A run whose page stops asking for it this long is cancelled (e.g. 30s, "
                   "2m); a download's run, as soon as its client hangs up")
      ->capture_default_str();
  serveCmd
      ->add_option("--keep-finished", serve.KeepFinished,
                   "An ended run's pages are kept for its owner this long after they last "
                   "looked at it (e.g. 15m, 1h)")
      ->capture_default_str();
  serveCmd
      ->add_option("--preview-memory", serve.PreviewMemory,
                   "MiB the ended previews kept may hold; beyond it a new preview is refused "
                   "(503, Retry-After) until one is due to go")
      ->check(WholeNumberValidator(1))
      ->capture_default_str();
  serveCmd
      ->add_option("--definition", serve.Definition,
                   "Report definition (default: the one installed with zkhost)")
      ->check(ExistingFileValidator());
  serveCmd
      ->add_option("--module", serve.Module,
                   "Report module (default: the one installed with zkhost)")
      ->check(ExistingFileValidator());
  serveCmd->add_option("--locale", serve.Locale, "The user's locale (default pt_BR)");
  serveCmd
      ->add_option("--timeout", serve.Timeout,
                   "Seconds each run waits on the database, as zkhost print --timeout")
      ->check(WholeNumberValidator(0));
  serveCmd->add_option("--time-zone", timeZone, timeZoneHelp);
  // Declared without a variable, as for print; its presence is what lets serve take a settings
  // file.
  serveCmd->add_option("--config",
                       "Settings file: long options as KEY = VALUE lines, e.g. listen = "
                       "127.0.0.1:8765 (see zkhost(1)); the command line wins over it");
  // The file must exist already, since serve only reads it; the user command's own --users has no
  // such check because its first add makes the file.
  serveCmd->add_option("--users", serve.Users,
                       "Users file (zkhost user add): each person signs in and sees their "
                       "companies; without it, the printed link carries a token")
      ->check(ExistingFileValidator());
  serveCmd->add_option("--allow-host", serve.AllowHosts,
                       "A name the server is reached by besides loopback and --listen's host "
                       "(repeatable)");
  serveCmd->add_option("--session-idle", serve.SessionIdle,
                       "A session ends after this long without a request (e.g. 30m, 8h)")
      ->capture_default_str();
  serveCmd->add_option("--audit", serve.Audit,
                       "Append a JSON line per sign-in, run, page view and download to FILE");
  serveCmd->add_option("--tls-cert", serve.TlsCert, "TLS certificate (PEM) to serve HTTPS")
      ->check(ExistingFileValidator());
  serveCmd->add_option("--tls-key", serve.TlsKey, "TLS private key (PEM) of --tls-cert")
      ->check(ExistingFileValidator());
  serveCmd->add_flag("--plain-http", serve.PlainHttp,
                     "Serve HTTP beyond loopback (behind a TLS terminator)");
  // No check that the file exists: it may be made on first use, and the value may be a postgresql
  // URI instead of a file name.
  serveCmd->add_option("--state", serve.State,
                       "Saved reports and schedules: a SQLite file (made when missing) or "
                       "postgresql://... shared by several servers");
  serveCmd->add_option("--mail-settings", serve.MailSettings,
                       "The mail server's settings for e-mailed schedules (readable by this "
                       "user alone)")
      ->check(ExistingFileValidator());
  serveCmd->add_option("--delivery-folder", serve.DeliveryFolder,
                       "The folder whose subfolders the page's schedules may write to");
  // The list of extensions is taken from the output formats when the program starts, so this help
  // names the formats of this build.
  serveCmd->footer(
      "\nThe first line on standard output is the address to open in a browser. The form\n"
      "runs the module's form operations as a person fills it; Run shows the pages, with\n"
      "progress and Cancel; a person's line of the super-synthetic model opens the synthetic\n"
      "model of that person, a bill's line of the synthetic model the analytical model of\n"
      "that bill. Scripts can fetch GET /report.EXT?NAME=VALUE&..., which gives what\n"
      "zkhost print -p NAME=VALUE ... gives (EXT: " +
      ExtensionList() +
      ").\nA stop request (Ctrl-C, SIGTERM) cancels the runs and stops.\n"
      "\nOn loopback without --users the printed link carries a token: open it (the browser\n"
      "keeps a session cookie), or send it as \"Authorization: Bearer TOKEN\". Beyond\n"
      "loopback, --users and TLS are required (--plain-http behind a TLS terminator).\n"
      "Only requests whose Host is this server's (loopback, localhost, --listen's host,\n"
      "--allow-host) are answered, and none that another site's page sent.\n"
      "\nWith --state the page keeps saved reports and their schedules, and the server\n"
      "delivers them: to subfolders of --delivery-folder, and by e-mail through the mail\n"
      "server of --mail-settings (see zkhost schedule --help).\n"
      "\nExamples:\n"
      "  zkhost serve --db out/demo.sqlite\n"
      "  zkhost serve --db out/demo.sqlite --listen 127.0.0.1:0 --max-runs 2\n"
      "  curl -H \"Authorization: Bearer $TOKEN\" \\\n"
      "    'http://127.0.0.1:8765/report.txt?pDataInicial=01/01/2025&pDataFinal=30/06/2025'\n"
      "  zkhost serve --db out/demo.sqlite --listen 0.0.0.0:8443 --users users.json \\\n"
      "    --tls-cert cert.pem --tls-key key.pem --allow-host reports.example.lan \\\n"
      "    --audit audit.jsonl\n");

  zk::TUserOptions user;
  CLI::App* userCmd =
      app.add_subcommand("user", "Keep the users file of zkhost serve --users");
  // This check matters beyond its message: RunUser treats every action it does not recognise as
  // remove, so a new name added here needs its own branch there first.
  userCmd->add_option("action", user.Action, "add, passwd, remove or list")
      ->required()
      ->check(CLI::IsMember({"add", "passwd", "remove", "list"}));
  // Optional to the parser because list takes no name; the dispatch below refuses the other
  // actions without one.
  userCmd->add_option("name", user.Name, "The user's name (not for list)");
  userCmd->add_option("--users", user.Users, "The users file (made by the first add)")
      ->required();
  // Not required here, since it depends on the action: RunUser demands it for add, and for passwd
  // its absence keeps the user's present companies.
  userCmd->add_option("--companies", user.Companies,
                      "The companies the user may see: all, or codes and ranges (1;3;10..20)");
  userCmd->footer(
      "\nThe password is read from the terminal without echo (asked twice), or as the first\n"
      "line of standard input; it is kept as an argon2id hash. The file is written whole and\n"
      "only its owner may read it.\n"
      "\nExamples:\n"
      "  zkhost user add --users users.json ana --companies 1;3\n"
      "  zkhost user add --users users.json rui --companies all\n"
      "  printf '%s\\n' \"$PASSWORD\" | zkhost user passwd --users users.json ana\n"
      "  zkhost user list --users users.json\n");

  zk::TDemoDbOptions demo;
  CLI::App* demoCmd = app.add_subcommand("demo-db", "Create a deterministic demo database");
  // Has no DatabaseValidator, which wants a SQLite file that exists, because this command creates
  // the file.
  demoCmd->add_option("file", demo.Database, "SQLite file to create, or a postgresql:// URI")
      ->required();
  demoCmd->add_option("--bills", demo.Bills, "Bills in all, split between Sai and Ent")
      ->check(WholeNumberValidator(0))
      ->capture_default_str();
  demoCmd->add_option("--seed", demo.Seed, "Seed: the same seed gives the same database")
      ->capture_default_str();
  demoCmd->add_flag("--force", demo.Force, "Replace an existing database");
  demoCmd
      ->add_option("--schema", demo.Schema, "Schema file (default: the one installed with zkhost)")
      ->check(ExistingFileValidator());
  demoCmd->add_flag("--quiet", demo.Quiet, "No progress bar");
  demoCmd->footer(
      "\nThe bills are dated from 01/10/2024 to 31/07/2025; print 01/01/2025 to 30/06/2025.\n"
      "\nExamples:\n"
      "  zkhost demo-db out/demo.sqlite\n"
      "  zkhost demo-db big.sqlite --bills 1000000 --seed 7 --force\n");

  zk::TInfoOptions info;
  // The schedule command declares its options itself; main keeps the pointer only to ask whether
  // it was the one given. It must be added before the arguments are expanded and parsed.
  CLI::App* scheduleCmd = zk::AddScheduleCommand(app);

  CLI::App* infoCmd = app.add_subcommand("info", "Show the module's report class and version");
  infoCmd->add_option("--module", info.Module, "Report module")->check(ExistingFileValidator());
  infoCmd->footer("\nExample:\n  zkhost info\n");

  // Declared outside the try block so that the ParseError handler can still read which options
  // came from the file, and from which line.
  zk::TSettingOrigins fromFile;
  try {
    std::vector<std::string> args =
        zk::ExpandSettingsFiles(app, std::vector<std::string>(argv + 1, argv + argc), fromFile);
    std::reverse(args.begin(), args.end());  // CLI11 takes a vector of arguments last first
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    // The help and version requests are exceptions derived from ParseError, so their handlers must
    // come before its own. Otherwise zkhost --help would be reported as a mistake with status 2;
    // app.exit prints the text and gives their status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Builds the command to suggest from what was recognised before the error: "zkhost print" for
    // a bad option of print, plain "zkhost" when no command was found.
    std::string where = "zkhost";
    for (CLI::App* sub : app.get_subcommands())
      where += " " + sub->get_name();
    // An option taken from a settings file is named with its line.
    std::string message = e.what();
    // The parser names an option in its message as "--listen", the form of the map's keys, so
    // finding the key in the text is enough to add the line. The `where` of this loop is that
    // FILE:LINE and hides the outer one, which holds the command.
    for (const auto& [option, where] : fromFile) {
      if (message.find(option) != std::string::npos) {
        message += " (" + where + ")";
        break;
      }
    }
    std::fprintf(stderr, "zkhost: %s\nRun '%s --help' to see the options and examples.\n",
                 zk::PrintableMessage(message).c_str(),
                 where.c_str());
    return 2;
  } catch (const zk::EUsageError&) {
    // Thrown by ExpandSettingsFiles, whose messages already name the file and line where there is
    // one.
    return Failed(std::current_exception());
  }

  // A wrong ZK_THREADS stops every command, even when --threads is given. It is only checked here,
  // not applied.
  if (const char* text = std::getenv("ZK_THREADS"); text != nullptr && !zk::ParseHelperThreads(text)) {
    std::fprintf(stderr, "zkhost: ZK_THREADS=%s: expected a number of threads from 0 to 1024\n",
                 zk::PrintableMessage(text).c_str());
    return 2;
  }
  // Reading the result without a test is sound because ThreadsValidator has already passed this
  // text through the same function. An empty text is skipped, which leaves the default in force.
  if (!threads.empty()) zk::SetHelperThreads(*zk::ParseHelperThreads(threads));
  print.AgeingGiven = ageingOption->count() > 0;
  if (!timeZone.empty()) {
    try {
      // Set for the whole process, so it has to happen before the command runs and works out dates
      // such as hoje. An unknown zone is reported like any other usage error; the try block below
      // does not cover this call.
      zk::SetRunTimeZone(timeZone);
    } catch (const zk::EUsageError&) {
      return Failed(std::current_exception());
    }
  }

  try {
    if (printCmd->parsed()) return zk::RunPrint(print);
    if (formCmd->parsed()) return zk::RunForm(form);
    if (serveCmd->parsed()) return zk::RunServe(serve);
    if (userCmd->parsed()) {
      // The parser cannot make a positional argument depend on another, so the rule is kept here.
      // The exception goes to the handler below, like those from the commands themselves.
      if (user.Action != "list" && user.Name.empty()) {
        throw zk::EUsageError("user " + user.Action + ": give the user's name");
      }
      return zk::RunUser(user);
    }
    if (demoCmd->parsed()) return zk::RunDemoDb(demo);
    if (infoCmd->parsed()) return zk::RunInfo(info);
    if (scheduleCmd->parsed()) return zk::RunScheduleCommand();
  } catch (...) {
    // Catches whatever a command throws, so that each failure ends with a message and an exit
    // status instead of terminating the process.
    return Failed(std::current_exception());
  }
  // Reached only if no command was parsed, which require_subcommand(1) already turns into a parse
  // error; a command added above without a line in this dispatch would end here with status 2.
  return 2;
}
