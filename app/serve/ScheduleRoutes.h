#pragma once

// The routes of saved reports and their schedules (zkhost serve --state), behind the same
// checks as every /api route (Access: Host, other sites, session); bodies are JSON:
//   GET  /schedules.js                     the page's script of saved reports and schedules
//   GET  /api/reports                      the caller's saved reports and those shared
//   POST /api/reports                      {"name", "shared", "params": [[N, V]...], "ageing"?:
//                                          {"ranges", "order"}} saves the form: 201 {"id"}
//   POST /api/reports/ID                   {"name"?, "shared"?, "params"?, "ageing"?}: renames
//                                          or changes it (its owner alone)
//   POST /api/reports/ID/delete            deletes it and its schedules (its owner alone)
//   GET  /api/schedules                    the schedules of the caller's reports: next run, the
//                                          outcome of the latest occurrences
//   POST /api/schedules                    {"report", "rule": "weekly mon 07:30", "format",
//                                          "folder"? | "emails"?}: 201 {"id"}
//   POST /api/schedules/ID/run             "run now": one occurrence delivered at once
//   POST /api/schedules/ID/delete
// A report that is another's and not shared, or a schedule of another's report, answers 404,
// as one that does not exist; a shared report changed by another than its owner, 403. A
// folder destination is a subfolder of the server's --delivery-folder, never a path of the
// page's choosing. Each change, refusal and delivery is written to the audit. Without a state
// every route answers 404.

namespace httplib {
class Server;
}

namespace zk {

class TAccess;
class TAudit;
class TScheduleDesk;

// Adds the routes to `server`; `service` null: the server keeps no state. Binds the
// deliveries' events of `service` to `audit`.
void AddScheduleRoutes(httplib::Server& server, TAccess& access, TAudit& audit,
                       TScheduleDesk* service);

}  // namespace zk
