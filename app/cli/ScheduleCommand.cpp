/*
 * Binds the options of `zkhost schedule` to one shared TScheduleCommand and then acts on them.
 * AddScheduleCommand registers the fields with CLI11, which fills them while parsing;
 * RunScheduleCommand reads them afterwards, completes the scheduler's options (server name,
 * owners' companies, step hook, log) and builds a TScheduleService from them. The subcommand that
 * was parsed decides which calls are made on the service. Ids and lists go to standard output, log
 * lines to standard error. Wrong usage leaves as EUsageError, not as an exit status.
 */
#include "app/cli/ScheduleCommand.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli/ScheduleService.h"
#include "app/common/AppError.h"
#include "app/common/Printable.h"
#include "app/form/ParamForm.h"
#include "app/schedule/MailMessage.h"
#include "app/schedule/ScheduleRule.h"
#include "app/serve/UsersFile.h"
#include "platform/FileNames.h"
#include "platform/os/StopSignals.h"

namespace zk {
namespace {

// Holds what the parser writes and RunScheduleCommand reads. Some fields serve several
// subcommands, which works because exactly one subcommand is accepted per invocation.
struct TScheduleCommand {
  TScheduleServiceOptions Service;
  std::vector<std::string> OwnerCompanies;  // OWNER=1,3-5
  std::string Users;                        // the users file of zkhost serve --users
  std::string Server = "zkhost";
  long long Now = -1;  // --now: the clock, for tests
  CLI::App* Root = nullptr;
  CLI::App* SaveCmd = nullptr;
  CLI::App* AddCmd = nullptr;
  CLI::App* ListCmd = nullptr;
  CLI::App* RunNowCmd = nullptr;
  CLI::App* TickCmd = nullptr;
  CLI::App* RunCmd = nullptr;
  CLI::App* RenameCmd = nullptr;
  CLI::App* DeleteCmd = nullptr;
  // save-report
  TSavedReport Report;
  std::vector<std::string> Params;
  // add
  int64_t ReportId = 0;
  // Shared by add, rename and delete as the acting user, and by list as the viewer. save-report
  // writes to Report.Owner instead.
  std::string Owner;
  std::string Rule;
  std::string Zone;
  std::string Format;
  std::vector<std::string> Folders;
  std::vector<std::string> Emails;
  // run-now, rename, delete
  int64_t Id = 0;
  std::string NewName;
};

// CLI11 keeps references to the bound fields, so they must outlive AddScheduleCommand and stay at
// the same address until parsing is over. A function-local static gives both, and lets
// RunScheduleCommand find the values without a parameter.
TScheduleCommand& Command() {
  static TScheduleCommand command;
  return command;
}

// Stands still: every pass made with it sees the same second, so what is due depends on the state
// alone and not on when the command runs.
class TFixedClock final : public TClock {
 public:
  explicit TFixedClock(int64_t now) : FNow(now) {}
  int64_t Now() override { return FNow; }

 private:
  int64_t FNow;
};

// ZK_SCHEDULE_KILL_AT=STEP[:N] (tests): the process kills itself (SIGKILL) the Nth time (1 by
// default) a delivery reaches STEP, as a crash at that point would end it.
std::function<void(std::string_view)> KillHook() {
  const char* text = std::getenv("ZK_SCHEDULE_KILL_AT");
  if (text == nullptr || *text == '\0') return {};
  std::string target = text;
  int count = 1;
  // The count is cut off the step's name: "abc:3" gives the target "abc" and the count 3, while
  // "abc" alone keeps the count 1.
  if (const size_t colon = target.find(':'); colon != std::string::npos) {
    count = std::atoi(target.c_str() + colon + 1);
    target.resize(colon);
  }
  // The counter lives inside the function object, hence `mutable`; a copy of the function counts
  // for itself from the value it was copied with. Because `seen` is raised before it is compared,
  // a count of 0 matches no call.
  return [target, count, seen = 0](std::string_view step) mutable {
    if (step == target && ++seen == count) {
      // SIGKILL ends the process without flushing stdio, so output written up to this step would
      // be lost if it were not flushed here.
      std::fflush(nullptr);
#ifdef SIGKILL
      std::raise(SIGKILL);
#else
      std::abort();
#endif
    }
  };
}

// Turns the OWNER=CODES pairs into a lookup by owner. The codes are passed on as text: a range
// such as 3-5 is not expanded here.
std::function<std::optional<std::vector<std::string>>(const std::string&)> CompaniesOf(
    const std::vector<std::string>& pairs) {
  // With no pairs the result is an empty std::function, which a caller can tell apart from a
  // function that answers "no companies".
  if (pairs.empty()) return {};
  std::map<std::string, std::vector<std::string>> owners;
  for (const auto& pair : pairs) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw EUsageError("--owner-companies " + pair + ": expected OWNER=CODES (alice=1,3-5)");
    }
    // A repeated owner adds to the earlier entry: "ana=1,3-5" and "ana=8" leave ana with the two
    // texts "1,3-5" and "8".
    owners[pair.substr(0, eq)].push_back(pair.substr(eq + 1));
  }
  // An owner not listed may read no company.
  return [owners](const std::string& owner) -> std::optional<std::vector<std::string>> {
    auto it = owners.find(owner);
    return it == owners.end() ? std::vector<std::string>{} : it->second;
  };
}

// Writes tab-separated lines, the occurrences indented under their schedule. Names, owners and
// outcomes are free text, so they pass through PrintableMessage before they reach the terminal.
void PrintList(TScheduleService& service, const std::string& viewer) {
  for (const TSavedReport& r : service.ListReports(viewer)) {
    std::printf("report %lld\t%s\towner %s\t%s\t%s\n", static_cast<long long>(r.Id),
                PrintableMessage(r.Name).c_str(), PrintableMessage(r.Owner).c_str(),
                r.Shared ? "shared" : "private", r.Format.c_str());
  }
  // Times are shown in the schedule's own zone, not the server's, so they can be compared with the
  // hour in its rule.
  for (const auto& view : service.ListSchedules()) {
    const TSchedule& s = view.Schedule;
    std::printf("schedule %lld\treport %lld (%s)\t%s\t%s\tnext %s\n", static_cast<long long>(s.Id),
                static_cast<long long>(s.ReportId), PrintableMessage(view.ReportName).c_str(),
                FormatScheduleRule(s.Rule).c_str(), s.Format.c_str(),
                LocalTimeText(s.NextDue, s.Zone).c_str());
    for (const TOccurrence& o : view.Recent) {
      std::printf("  occurrence %lld\tdue %s\t%s%s%s\t%s\n", static_cast<long long>(o.Id),
                  LocalTimeText(o.DueAt, s.Zone).c_str(), OccurrenceStateName(o.State),
                  o.Late ? " late" : "", o.Manual ? " run-now" : "",
                  PrintableMessage(o.Outcome).c_str());
    }
  }
}

}  // namespace

// The closure owns the users it was given, so the pointer from Find stays valid during a call, and
// a later edit of the file has no effect on a running scheduler. The two special answers differ:
// nullopt sets no bound, an empty list allows no company. A user with companies 1 and 3 gives "1"
// and "3".
std::function<std::optional<std::vector<std::string>>(const std::string&)> CompaniesOfUsers(
    TUsersFile users) {
  return [users = std::move(users)](const std::string& owner)
             -> std::optional<std::vector<std::string>> {
    const TUser* user = users.Find(owner);
    if (user == nullptr) return std::vector<std::string>{};
    if (user->AllCompanies) return std::nullopt;
    std::vector<std::string> codes;
    for (int64_t code : user->Companies) codes.push_back(std::to_string(code));
    return codes;
  };
}

CLI::App* AddScheduleCommand(CLI::App& app) {
  TScheduleCommand& c = Command();
  c.Root = app.add_subcommand("schedule", "Saved reports, their schedules and the scheduler");
  // Exactly one subcommand must be given; RunScheduleCommand relies on it, as its chain of tests
  // has no final else.
  c.Root->require_subcommand(1);
  CLI::App* root = c.Root;
  root->add_option("--state", c.Service.State, "The server's state: a SQLite file (made when missing)")
      ->required();
  root->add_option("--db", c.Service.Run.Database,
                   "The database the reports read (SQLite file or postgresql:// URI)");
  root->add_option("--definition", c.Service.Run.Definition, "Report definition");
  root->add_option("--module", c.Service.Run.Module, "Report module");
  root->add_option("--locale", c.Service.Run.Locale, "The user's locale (default pt_BR)");
  root->add_option("--timeout", c.Service.Run.Timeout, "Seconds to wait on the database, as print --timeout");
  root->add_option("--run-timeout", c.Service.Run.RunTimeout, "Seconds a run may take (0: no limit)")
      ->capture_default_str();
  root->add_option("--mail-settings", c.Service.MailSettings,
                   "The mail server's settings file (readable by this user alone)");
  root->add_option("--owner-companies", c.OwnerCompanies,
                   "OWNER=CODES: the companies an owner's reports may read (given once: every "
                   "owner not listed reads none)");
  root->add_option("--users", c.Users,
                   "The users file of zkhost serve: each owner's companies bound their reports' "
                   "runs (an owner not in it reads none)");
  root->add_option("--server-name", c.Server, "Who claims occurrences in the state")->capture_default_str();
  root->add_option("--now", c.Now, "For tests: the clock, in seconds since 1970 UTC");

  c.SaveCmd = root->add_subcommand("save-report", "Save a filled form under a name; prints its id");
  c.SaveCmd->add_option("--name", c.Report.Name, "The name")->required();
  c.SaveCmd->add_option("--owner", c.Report.Owner, "Its owner (a user)")->required();
  c.SaveCmd->add_flag("--shared", c.Report.Shared, "Seen by every user (changed by its owner alone)");
  c.SaveCmd->add_option("--format", c.Report.Format, "Its format")->capture_default_str();
  // A vector option of CLI11 would otherwise go on taking the words that follow it. With extra
  // arguments off, one -p takes one NAME=VALUE and is repeated for more.
  c.SaveCmd->add_option("-p,--param", c.Params, "NAME=VALUE; dates may be relative (fim do mes anterior)")
      ->allow_extra_args(false);

  c.AddCmd = root->add_subcommand("add", "Add a schedule to a saved report; prints its id");
  c.AddCmd->add_option("--report", c.ReportId, "The saved report's id")->required();
  c.AddCmd->add_option("--owner", c.Owner, "Who adds it (the report's owner)")->required();
  c.AddCmd->add_option("--rule", c.Rule,
                       "\"daily HH:MM\", \"weekly mon,fri HH:MM\" or \"monthly N HH:MM\"")
      ->required();
  c.AddCmd->add_option("--zone", c.Zone, "Its time zone (default: the server's)");
  c.AddCmd->add_option("--format", c.Format, "pdf, xlsx, csv, text... (default: the report's)");
  c.AddCmd->add_option("--folder", c.Folders, "A folder on the server it is written to");
  c.AddCmd->add_option("--email", c.Emails, "Addresses it is mailed to (a@x,b@y)");

  c.ListCmd = root->add_subcommand("list", "Saved reports and schedules, with next runs and outcomes");
  c.ListCmd->add_option("--viewer", c.Owner, "Whose view (own and shared reports)");
  c.RenameCmd = root->add_subcommand("rename", "Rename a saved report");
  c.RenameCmd->add_option("--report", c.Id, "Its id")->required();
  c.RenameCmd->add_option("--name", c.NewName, "The new name")->required();
  c.RenameCmd->add_option("--owner", c.Owner, "Who renames it")->required();
  c.DeleteCmd = root->add_subcommand("delete", "Delete a saved report and its schedules");
  c.DeleteCmd->add_option("--report", c.Id, "Its id")->required();
  c.DeleteCmd->add_option("--owner", c.Owner, "Who deletes it")->required();

  c.RunNowCmd = root->add_subcommand("run-now", "Deliver one occurrence of a schedule now");
  c.RunNowCmd->add_option("--schedule", c.Id, "The schedule's id")->required();
  c.TickCmd = root->add_subcommand("tick", "One pass of the scheduler: deliver what is due");
  c.RunCmd = root->add_subcommand("run", "Run the scheduler until SIGINT or SIGTERM");
  c.RunCmd->add_option("--interval", c.Service.Interval, "Seconds between passes")
      ->capture_default_str();
  root->footer(
      "\nExamples:\n"
      "  zkhost schedule --state state.sqlite save-report --name Receivables --owner ana \\\n"
      "      -p \"pDataInicial=inicio do mes anterior\" -p \"pDataFinal=fim do mes anterior\"\n"
      "  zkhost schedule --state state.sqlite add --report 1 --owner ana \\\n"
      "      --rule \"weekly mon 07:30\" --format pdf --email ana@example.com\n"
      "  zkhost schedule --state state.sqlite --db demo.sqlite --mail-settings mail.conf run\n");
  return root;
}

// The options must be complete before the service is built, because the service takes a copy of
// them.
int RunScheduleCommand() {
  TScheduleCommand& c = Command();
  c.Service.Scheduler.Server = c.Server;
  c.Service.Scheduler.Companies = CompaniesOf(c.OwnerCompanies);
  if (!c.Users.empty()) {
    // Both options fill the same Companies function and the users file would replace the pairs, so
    // giving both is refused rather than one being dropped silently.
    if (!c.OwnerCompanies.empty()) throw EUsageError("schedule: give --users or --owner-companies, not both");
    c.Service.Scheduler.Companies = CompaniesOfUsers(TUsersFile::Load(PathFromUtf8(c.Users)));
  }
  c.Service.Scheduler.Step = KillHook();
  c.Service.Scheduler.Log = [](const std::string& line) {
    std::fprintf(stderr, "zkhost: schedule: %s\n", PrintableMessage(line).c_str());
  };
  const bool delivers = c.RunNowCmd->parsed() || c.TickCmd->parsed() || c.RunCmd->parsed();
  // Checked before the service opens the state, so a refused command does not create the file. The
  // other subcommands work on the state alone and need no database.
  if (delivers && c.Service.Run.Database.empty()) {
    throw EUsageError("schedule: --db is required to run reports");
  }
  // Declared before the service, which keeps a pointer to the clock and so must be destroyed
  // first. --now 0 is a valid time; the default -1 leaves the choice to the service, which then
  // uses the system clock.
  std::optional<TFixedClock> fixed;
  if (c.Now >= 0) fixed.emplace(c.Now);
  TScheduleService service(c.Service, fixed ? &*fixed : nullptr);

  if (c.SaveCmd->parsed()) {
    // Relative dates are not resolved here: TScheduledPrint::Run does that for the day of the run,
    // so one saved report covers a new period each time.
    for (const auto& p : c.Params) c.Report.Params.push_back(ParseAssignment(p));
    std::printf("%lld\n", static_cast<long long>(service.SaveReport(c.Report)));
  } else if (c.AddCmd->parsed()) {
    TSchedule s;
    s.ReportId = c.ReportId;
    s.Rule = ParseScheduleRule(c.Rule);
    s.Zone = c.Zone;
    LocalTimeText(0, s.Zone);  // refuses an unknown zone now
    std::vector<TSavedReport> reports = service.ListReports(c.Owner);
    s.Format = c.Format;
    for (const auto& r : reports) {
      // --format wins; without it the saved report's format is copied into the schedule. For a
      // report saved as xlsx, plain `add` schedules xlsx. If the owner's view does not hold the
      // report, the format stays empty.
      if (r.Id == c.ReportId && s.Format.empty()) s.Format = r.Format;
    }
    for (const auto& f : c.Folders) s.Destinations.push_back({"folder", f});
    for (const auto& e : c.Emails) {
      // Called for its check, as the result is dropped. The whole text is stored as one
      // destination, so "a@x,b@y" is one e-mail entry with two addresses.
      SplitMailAddresses(e);
      s.Destinations.push_back({"email", e});
    }
    if (s.Destinations.empty()) throw EUsageError("schedule add: give --folder DIR or --email ADDRESSES");
    std::printf("%lld\n", static_cast<long long>(service.AddSchedule(s, c.Owner)));
  } else if (c.ListCmd->parsed()) {
    PrintList(service, c.Owner);
  } else if (c.RenameCmd->parsed()) {
    service.RenameReport(c.Id, c.NewName, c.Owner);
  } else if (c.DeleteCmd->parsed()) {
    service.DeleteReport(c.Id, c.Owner);
  } else if (c.RunNowCmd->parsed()) {
    // RunNow just records the occurrence. No scheduler thread runs in this process, so the pass
    // that follows is what delivers it, together with whatever else is due.
    service.RunNow(c.Id);
    service.Tick();
  } else if (c.TickCmd->parsed()) {
    service.Tick();
  } else if (c.RunCmd->parsed()) {
    // Signals are set up before the thread starts. This thread then does nothing but wait, in
    // rounds, until a stop signal is reported.
    os::CatchStopSignals();
    service.StartThread();
    while (os::WaitStopSignal(1000) == 0) {
    }
    // Cancels a run in progress and joins the thread. The destructor would do the same; a second
    // Stop finds nothing left to join.
    service.Stop();
  }
  return 0;
}

}  // namespace zk
