#pragma once

// `zkhost schedule`: saved reports and their schedules from the command line, and the
// scheduler itself (one pass, or a loop until SIGINT/SIGTERM). The browser interface reaches
// the same through TScheduleService (app/cli/ScheduleService.h).

namespace CLI {
class App;
}

namespace zk {

// Adds the command and its subcommands to `app`; returns it, so that main can tell whether it
// was the one parsed.
CLI::App* AddScheduleCommand(CLI::App& app);

// REQUIRES AddScheduleCommand's command parsed. Runs what was asked; returns the exit status.
int RunScheduleCommand();

}  // namespace zk
