#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zk {

struct TRunOutcome;

// The commands of zkhost. Each returns the exit status of a successful run (0) and
// raises EUsageError (status 2: the command line or a parameter is wrong) or another
// Exception (status 1: the run failed); main turns them into a message on standard error
// (OutcomeOfFailure, ReportFailure). `print` says what ended a failed run itself and returns
// its status (TRunOutcome::ExitStatus).

// Says on standard error what ended a command or a run ("zkhost: MESSAGE").
void ReportFailure(const TRunOutcome& outcome);

struct TPrintOptions {
  std::string Database;             // SQLite file or PostgreSQL URI
  std::vector<std::string> Params;  // "NAME=VALUE", in command-line order
  std::string Format = "text";      // one of OutputFormats() (app/run/Formats.h)
  bool CsvPlain = false;            // csv: ",", "." and ISO dates, for programs
  std::string Output;               // "" or "-": standard output
  std::string Definition;           // "": the one installed beside the program
  std::string Module;               // "": the one installed beside the program
  std::string Locale;               // "": the process default (pt_BR, or ZK_LOCALE)
  std::string SqlLog;               // "": no log
  bool Quiet = false;
  int Timeout = -1;                 // --timeout seconds (0: no limit); -1: the defaults
  bool AgeingGiven = false;         // --ageing, with or without its ranges
  std::string Ageing;               // its ranges ("30,60,90,180"); "": the default ones
  std::string AgeingOrder;          // --ageing-order; "": by the person's code
};
int RunPrint(const TPrintOptions& options);

struct TFormOptions {
  std::string Database;  // optional
  std::vector<std::string> Params;
  std::string Definition;
  std::string Module;
  std::string Locale;
  int Timeout = -1;  // as TPrintOptions::Timeout
};
// Runs the parameter form alone; prints each parameter's final value as NAME=VALUE on
// standard output, in the form's order, and the form's messages on standard error.
int RunForm(const TFormOptions& options);

struct TServeOptions {
  std::string Database;
  std::string Listen = "127.0.0.1:8765";  // HOST:PORT; port 0: a free one
  int MaxRuns = 0;                         // at most this many runs at once; 0: the cores
  int RunTimeout = 3600;                   // seconds a run may take; 0: no limit
  int Timeout = -1;                        // as TPrintOptions::Timeout
  std::string Definition;
  std::string Module;
  std::string Locale;
  std::string Users;                    // --users FILE; "": the token of the printed link
  std::vector<std::string> AllowHosts;  // --allow-host NAME
  std::string SessionIdle = "8h";       // a duration: 90s, 30m, 8h
  std::string AbandonAfter = "2m";      // a run nobody follows for this long is cancelled
  std::string KeepFinished = "15m";     // an ended run is kept this long after a look
  int PreviewMemory = 1024;             // MiB for the ended previews kept
  std::string Audit;                    // --audit FILE
  std::string TlsCert;
  std::string TlsKey;
  bool PlainHttp = false;               // beyond loopback without TLS (a TLS terminator's)
  std::string State;                    // --state FILE|postgresql://...; "": no schedules
  std::string MailSettings;             // --mail-settings FILE; "": no e-mail
  std::string DeliveryFolder;           // --delivery-folder DIR: where folder schedules write
};
// Serves the browser interface until SIGINT or SIGTERM, which cancel the runs and end it
// (status 0). The first line on standard output is the URL it listens on.
int RunServe(const TServeOptions& options);

struct TUserOptions {
  std::string Action;     // add, passwd, remove, list
  std::string Users;      // the users file
  std::string Name;       // "" for list
  std::string Companies;  // "all", codes and ranges; "": unchanged (add requires it)
};
// Keeps the users file of `zkhost serve --users`: adds a user, sets a password, removes a
// user or lists them. A password is read from standard input, without echo on a terminal
// (there, twice), never from the command line.
int RunUser(const TUserOptions& options);

struct TDemoDbOptions {
  std::string Database;
  int64_t Bills = 1000;
  uint64_t Seed = 1;
  bool Force = false;
  std::string Schema;  // "": the one installed beside the program
  bool Quiet = false;
};
int RunDemoDb(const TDemoDbOptions& options);

struct TInfoOptions {
  std::string Module;
};
// Prints the module's file, its report class name and its version.
int RunInfo(const TInfoOptions& options);

}  // namespace zk
