#pragma once

// `zkhost serve`: the browser interface over HTTP (cpp-httplib). Routes, all fixed; no
// request path ever names a file:
//   GET  /, /app.js, /app.css          the page (Assets): the form, the preview, downloads
//   GET  /api/definition               the form's parameters, captions, kinds and choices
//   POST /api/form                     the live form (LiveForm): values, messages, errors
//   POST /api/runs                     checks the values and queues a preview run: {"id"}
//   GET  /api/runs/ID                  its state, progress, messages, equivalent command
//   POST /api/runs/ID/cancel           stops it
//   GET  /api/runs/ID/pages/N          page N of an ended preview, as HTML
// Each of these keeps the run ID from being abandoned, or dropped once it has ended
// (RunQueue.h); a run no longer kept answers 404, as one of another person's does.
//   /api/reports, /api/schedules       saved reports and their schedules (ScheduleRoutes)
//   GET  /report.EXT?NAME=VALUE&...    the document of a format (Formats: txt, pdf, ...) as
//                                      `zkhost print -p NAME=VALUE ...` in the same order
//                                      writes it; 400 with the usage message, 500 with the
//                                      run's; a client that hangs up before its document
//                                      comes cancels the run
// POST bodies are JSON (application/json only, so that no other site's page can post to the
// server without the browser asking first) of at most kMaxBody bytes; request lines and
// headers are limited by the library (8 KiB each).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/load/ModuleLoader.h"
#include "app/serve/UsersFile.h"

namespace zk {

class TPdfPlugin;
class TScheduleDesk;

struct TServerSetup {
  const TLoadedDefinition* Definition = nullptr;  // borrowed, outlive the server
  const TReportModule* Module = nullptr;
  const TPdfPlugin* Pdf = nullptr;  // null: no PDF renderer
  std::string Database;
  std::string Host = "127.0.0.1";
  int Port = 8765;  // 0: a free port
  int MaxRuns = 1;
  std::chrono::seconds RunTimeout{3600};  // 0: none
  TzkWaitLimits Limits;                   // how long a run waits on the database
  // A run nobody polls or waits for this long is cancelled; an ended one is kept this long
  // after its owner last looked at it; the ended previews hold at most PreviewBytes.
  std::chrono::seconds AbandonAfter{120};
  std::chrono::seconds KeepFinished{15 * 60};
  size_t PreviewBytes = size_t{1} << 30;
  // Who may use it (app/serve/Access.h): with no users, the token of the printed link.
  std::optional<TUsersFile> Users;
  std::vector<std::string> AllowedHosts;  // names besides loopback and Host
  std::chrono::seconds SessionIdle{8 * 3600};
  std::string Audit;    // "": none
  std::string TlsCert;  // PEM files; both or neither
  std::string TlsKey;
  // Saved reports and schedules (ScheduleRoutes.h), borrowed; null: the server keeps none.
  TScheduleDesk* Schedules = nullptr;
};

// Whether this build can serve over TLS (the Windows build has no TLS library).
bool ServerTlsBuilt();

class TReportServer {
 public:
  static constexpr size_t kMaxBody = 64 * 1024;

  explicit TReportServer(TServerSetup setup);
  ~TReportServer();
  TReportServer(const TReportServer&) = delete;
  TReportServer& operator=(const TReportServer&) = delete;

  // Binds the address. Returns the URL it listens on ("http://127.0.0.1:8765/", with
  // "?token=..." when there are no users); raises Exception when the address cannot be bound.
  std::string Bind();
  // Serves until Stop. REQUIRES Bind.
  void Serve();
  // Cancels every run and stops serving; safe from any thread. Serve returns.
  void Stop();

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Parses HOST:PORT ("127.0.0.1:8765", "[::1]:0", "localhost:9000"). Raises EUsageError
// saying what is expected.
void ParseListen(const std::string& text, std::string& host, int& port);
// Whether `host` names this machine only (127.0.0.0/8 as an address, ::1, localhost).
bool IsLoopbackHost(const std::string& host);

}  // namespace zk
