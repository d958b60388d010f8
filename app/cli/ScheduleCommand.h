#pragma once

// `zkhost schedule`: saved reports and their schedules from the command line, and the
// scheduler itself (one pass, or a loop until SIGINT/SIGTERM). The browser interface reaches
// the same through TScheduleService (app/cli/ScheduleService.h).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/serve/UsersFile.h"

namespace CLI {
class App;
}

namespace zk {

// The companies each owner may read, from the users of zkhost serve (TSchedulerOptions::
// Companies): a user of every company is not bounded; one not in the file reads none.
std::function<std::optional<std::vector<std::string>>(const std::string&)> CompaniesOfUsers(
    TUsersFile users);

// Adds the command and its subcommands to `app`; returns it, so that main can tell whether it
// was the one parsed.
CLI::App* AddScheduleCommand(CLI::App& app);

// REQUIRES AddScheduleCommand's command parsed. Runs what was asked; returns the exit status.
int RunScheduleCommand();

}  // namespace zk
