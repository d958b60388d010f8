/*
 * Serves a report's form, its runs and their documents over HTTP or HTTPS. Settings and handlers
 * are put on the server at construction; Bind then opens the port, Serve answers and Stop ends the
 * queue and the server. A route that runs a report parses its parameters, finds the caller, binds
 * the company filter, checks the values and submits them to the shared queue, in that order.
 * Previews and ageings are then polled by the run's id, while a download waits in its handler
 * until the run ends. Starts and ends of runs go to one audit.
 */
#include "app/serve/Server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/AppError.h"
#include "app/common/MessageKind.h"
#include "app/common/Printable.h"
#include "app/run/Formats.h"
#include "app/run/ReportRun.h"
#include "app/run/RunOutcome.h"
#include "app/serve/Access.h"
#include "app/serve/Assets.h"
#include "app/serve/AgeingView.h"
#include "app/serve/Audit.h"
#include "app/serve/Catalogue.h"
#include "app/serve/ClientLink.h"
#include "app/serve/HeadGuard.h"
#include "app/serve/CompanyScope.h"
#include "app/serve/HostCheck.h"
#include "app/serve/LiveForm.h"
#include "app/serve/RequestParams.h"
#include "app/serve/RunQueue.h"
#include "app/serve/ScheduleRoutes.h"
#include "app/serve/ShellCommand.h"
#include "host/data/Connection.h"
#include "platform/DateTime.h"
#include "platform/FileNames.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

using nlohmann::json;

// Sent with the page's assets and with previewed pages. Scripts and styles load from this server
// only, and inline ones are blocked, so markup that relies on them would stop working; images may
// also be data: URLs.
constexpr const char* kAppPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Gives the kind's name as the page reads it from the definition. The switch has no default, so a
// compiler can warn of a kind left out; the return after it covers a value outside the
// enumeration.
const char* KindName(TParamKind kind) {
  switch (kind) {
    case TParamKind::Choice:
      return "choice";
    case TParamKind::Codes:
      return "codes";
    case TParamKind::Keys:
      return "keys";
    case TParamKind::Date:
      return "date";
    case TParamKind::Text:
      return "text";
  }
  return "text";
}

// Adds the closing newline, so callers pass their text without one. A body written here is never
// empty, which keeps the server's error handler from replacing it.
void SendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kTextType);
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Invalid UTF-8 from a database or a request is replaced, never refused mid-answer.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

// Turns the body's pairs into assignments in the order given, repeated names included. Raises
// EUsageError on a wrong shape, which the routes answer with 400.
std::vector<TParamAssignment> ParamsOfJson(const json& body) {
  if (!body.is_object() || !body.contains("params") || !body["params"].is_array()) {
    throw EUsageError("expected a JSON object with \"params\": [[NAME, VALUE], ...]");
  }
  std::vector<TParamAssignment> out;
  for (const json& pair : body["params"]) {
    // Stops copying at the limit, so a huge array costs no more than a full one. Pairs past the
    // limit are not looked at, and a malformed one there is reported as too many parameters.
    if (out.size() == kMaxRequestParams) break;  // CheckRequestParams reports it
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw EUsageError("expected each parameter as [NAME, VALUE], both texts");
    }
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  // Counts the body's array, not the copy, which never exceeds the limit: with one pair too many
  // the loop leaves a full copy, and this test raises with the real count.
  if (body["params"].size() > kMaxRequestParams) {
    throw EUsageError("too many parameters (" + std::to_string(body["params"].size()) +
                      "; at most " + std::to_string(kMaxRequestParams) + ")");
  }
  CheckRequestParams(out);
  return out;
}

// Writes pairs rather than an object, so that the order and repeated names survive; ParamsOfJson
// reads the same shape.
json ParamsToJson(const std::vector<TParamAssignment>& params) {
  // Starting from an array makes an empty list [] in the answer; a default json would be null.
  json out = json::array();
  for (const TParamAssignment& p : params)
    out.push_back({p.Name, p.Value});
  return out;
}

json MessagesToJson(const std::vector<TFormMessage>& messages) {
  json out = json::array();
  for (const TFormMessage& m : messages) {
    out.push_back({{"kind", static_cast<int>(m.Kind)},
                   {"kindName", MessageKindName(m.Kind)},
                   {"text", PrintableMessage(m.Text)}});
  }
  return out;
}

// The query string of a request target ("/report.txt?a=1" gives "a=1").
std::string_view QueryOf(const std::string& target) {
  // The result is a view into `target`, which must outlive it. A target without '?' gives an empty
  // view, and a fragment is cut off: "/report.txt?a=1#x" gives "a=1".
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string_view query(target);
  query.remove_prefix(mark + 1);
  return query.substr(0, query.find('#'));
}

}  // namespace

// Splits HOST:PORT and raises EUsageError, with the text given, on anything else. `host` and
// `port` are written only after the last check, so a refused text leaves both as they were.
void ParseListen(const std::string& text, std::string& host, int& port) {
  const std::string expected =
      "--listen " + text + ": expected HOST:PORT, e.g. 127.0.0.1:8765 (port 0: a free port)";
  std::string h;
  std::string p;
  if (!text.empty() && text.front() == '[') {
    // An IPv6 address comes in brackets, since it holds colons itself: in "[::1]:8765" the bracket
    // closes at index 4, the colon follows at 5, the host is "::1" and the port "8765". "[::1]"
    // alone is refused.
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw EUsageError(expected);
    }
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // Without brackets exactly one colon is allowed, so "::1:80", where the port cannot be told
    // from the address, is refused.
    if (colon == std::string::npos || text.find(':') != colon) throw EUsageError(expected);
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  // An empty host is refused, so ":8765" does not come to mean all interfaces. The digit test
  // keeps out signs and spaces, which atoi would accept, and five digits at most (99999) keep its
  // result within an int, before the test against 65535.
  if (h.empty() || p.empty() || p.size() > 5 ||
      !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw EUsageError(expected);
  }
  const int value = std::atoi(p.c_str());
  if (value > 65535) throw EUsageError(expected);
  host = h;
  port = value;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || IsLoopbackAddress(host);
}

// Follows the same macro as MakeServer, so it tells beforehand whether a certificate can be used
// or would raise EUsageError.
bool ServerTlsBuilt() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return true;
#else
  return false;
#endif
}

// Holds the whole server. Its handlers capture `this`, so the object must stay at one address
// while the server exists; TReportServer keeps it on the heap.
class TReportServer::TImpl {
 public:
  // Members are initialised in the order they are declared, not in the order of this list. FSetup
  // comes first, and the others read it rather than `setup`, which has been moved from by then.
  explicit TImpl(TServerSetup setup)
      : FSetup(std::move(setup)),
        FAudit(FSetup.Audit.empty() ? std::make_unique<TAudit>()
                                    : std::make_unique<TAudit>(PathFromUtf8(FSetup.Audit))),
        FAccess(AccessSetup(FSetup, FAudit.get())),
        FQueue(TRunEnvironment{FSetup.Definition, FSetup.Module, FSetup.Pdf, FSetup.Database,
                              FSetup.Limits},
               FSetup.MaxRuns, FSetup.RunTimeout,
               {FSetup.AbandonAfter, FSetup.KeepFinished, FSetup.PreviewBytes,
                [this](const TServedRun& run) { AuditEnd(run, run.Owner().Address); }}),
        FServer(MakeServer(FSetup)),
        FGuard(std::make_unique<THeadGuard>(*FServer, !FSetup.TlsCert.empty(), kMaxBody, 64)) {
    // A second bound on the body, applied by httplib as it reads; BodyRefused judges the head
    // alone. The three timeouts below are in seconds.
    FServer->set_payload_max_length(kMaxBody);
    FServer->set_keep_alive_timeout(5);
    FServer->set_read_timeout(10);
    FServer->set_write_timeout(60);
    // Put on all routes' answers, so a new route need not repeat them. no-store keeps browsers
    // from caching reports and the caller's own data.
    FServer->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Cache-Control", "no-store"}});
    // Whatever a route throws and does not catch ends here as a 500 in plain text. Rethrowing is
    // the way to look inside an exception_ptr; one that is no std::exception leaves just the
    // general message.
    FServer->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
          std::string what = Tr("internal");
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
          } catch (...) {
          }
          SendText(res, 500, PrintableMessage(what));
        });
    // httplib calls this for answers of status 400 and above, also for those a route has written.
    // A body already there is kept; only an empty one, such as httplib's own 404 for an unknown
    // path, gets a text.
    FServer->set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      switch (res.status) {
        case 404:
          SendText(res, 404, Tr("not.found"));
          break;
        case 413:
          SendText(res, 413, Tr("too.large"));
          break;
        case 414:
          SendText(res, 414, Tr("uri.long"));
          break;
        default:
          SendText(res, res.status, Tr("cannot.serve"));
      }
    });
    // Runs before httplib reads the body and picks a route. The body's head is judged first, and
    // Access sees only the requests that pass; whichever of the two answers, Handled ends the
    // request without reaching a route.
    FServer->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      RequestRead(req);  // a TLS request's time limit (ClientLink.h)
      return BodyRefused(req, res) || FAccess.Answered(req, res)
                 ? httplib::Server::HandlerResponse::Handled
                 : httplib::Server::HandlerResponse::Unhandled;
    });
    Routes();
  }

  // Opens the port and returns the URL to open. Raises Exception when the address cannot be bound.
  std::string Bind() {
    int port = FSetup.Port;
    bool bound = false;
    // Port 0 asks the system for a free port, and the number it chose is kept for the URL; zero or
    // less means failure.
    if (port == 0) {
      port = FGuard->Listening().bind_to_any_port(FSetup.Host);
      bound = port > 0;
    } else {
      bound = FGuard->Listening().bind_to_port(FSetup.Host, port);
    }
    if (!bound) {
      throw Exception("cannot listen on " + FSetup.Host + ":" + std::to_string(FSetup.Port) +
                      " (the address is in use or not this machine's)");
    }
    const bool v6 = FSetup.Host.find(':') != std::string::npos;
    return std::string(FSetup.TlsCert.empty() ? "http" : "https") + "://" +
           (v6 ? "[" + FSetup.Host + "]" : FSetup.Host) + ":" + std::to_string(port) + "/" +
           (FAccess.Token().empty() ? "" : "?token=" + FAccess.Token());
  }

  void Serve() { FGuard->Serve(); }

  void Stop() {
    // The queue goes first: handlers of downloads sit in WaitFor until their run ends, and
    // stopping the guard before it would leave them waiting on runs still under way.
    FQueue.Stop(Tr("server.stopping"));
    FGuard->Stop();
  }

 private:
  // Static, as it is called from the initialiser list, when most members do not exist yet. `audit`
  // is only borrowed: FAudit is declared before FAccess and so outlives it.
  static TAccessSetup AccessSetup(const TServerSetup& setup, TAudit* audit) {
    TAccessSetup out;
    out.ListenHost = setup.Host;
    out.AllowedHosts = setup.AllowedHosts;
    out.Users = setup.Users;
    out.SessionIdle = setup.SessionIdle;
    out.Tls = !setup.TlsCert.empty();
    out.Audit = audit;
    return out;
  }

  // An empty certificate path means plain HTTP, here as in the guard, in the Access setup and in
  // Bind's URL; the four must agree.
  static std::unique_ptr<httplib::Server> MakeServer(const TServerSetup& setup) {
    if (setup.TlsCert.empty()) return std::make_unique<httplib::Server>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    auto server = std::make_unique<httplib::SSLServer>(setup.TlsCert.c_str(), setup.TlsKey.c_str());
    // SSLServer does not throw on a bad certificate or key but turns invalid, so this test is what
    // reports them at the start.
    if (!server->is_valid()) {
      throw Exception("cannot serve TLS with the certificate " + setup.TlsCert + " and the key " +
                      setup.TlsKey +
                      ": expected PEM files, the key not encrypted and the certificate's");
    }
    return server;
#else
    // A certificate given to a build without TLS raises here instead of falling back to plain HTTP
    // unnoticed.
    throw EUsageError("this build of zkhost has no TLS; serve behind a TLS terminator with "
                      "--plain-http");
#endif
  }

  // Request bodies come whole and as they are: a chunked or compressed body, whose size the
  // head does not bound, is refused before it is read.
  static bool BodyRefused(const httplib::Request& req, httplib::Response& res) {
    const bool chunked = req.has_header("Transfer-Encoding");
    const std::string coding = req.get_header_value("Content-Encoding");
    const std::string length = req.get_header_value("Content-Length");
    // Ten characters or more count as too long without being converted, so the number cannot
    // overflow. A missing Content-Length is an empty text, read as 0, so a plain GET passes.
    const bool tooLong = length.size() > 9 || std::strtoull(length.c_str(), nullptr, 10) > kMaxBody;
    if (!chunked && !tooLong && (coding.empty() || coding == "identity")) return false;
    // The body has not been read; on a connection kept open its bytes would be taken for the next
    // request.
    res.set_header("Connection", "close");
    // Chunked wins over the other two faults: chunked with gzip gives 411, gzip alone 415, and a
    // plain body over the limit 413.
    if (tooLong && !chunked) {
      SendText(res, 413, Tr("too.large"));
    } else {
      SendText(res, chunked ? 411 : 415, Tr("body.encoding"));
    }
    return true;
  }

  // The caller of a route that Access let through; answers 401 when the session ended since.
  std::optional<TCaller> CallerOf(const httplib::Request& req, httplib::Response& res) {
    // On an empty result the answer is already written, so the route must return without touching
    // `res`.
    std::optional<TCaller> caller = FAccess.Caller(req);
    if (!caller) SendText(res, 401, Tr("auth.needed"));
    return caller;
  }

  // For routes with both a caller and a request at hand. AuditEnd and the last callback of a
  // download write to FAudit directly, since they can run outside a request's handler.
  void Audit(const TCaller& caller, const httplib::Request& req, const std::string& action,
             json details) {
    FAudit->Write(caller.Name, req.remote_addr, action, std::move(details));
  }

  // Binds the company filter of `params` to the caller's companies: each pCodigoEmpresa given
  // is checked, and one is added when none is given. Raises ECompanyRefused or EUsageError.
  static void BindCompanies(const TUser& user, std::vector<TParamAssignment>& params) {
    // A user of all companies keeps the parameters as they came, also without any company filter.
    if (user.AllCompanies) return;
    bool given = false;
    // Goes through all entries, so a filter given twice is bound twice. An exception on a later
    // entry leaves the earlier ones already replaced; a caller that goes on after it must use its
    // own copy, as Form does.
    for (TParamAssignment& p : params) {
      if (p.Name != kCompanyParam) continue;
      p.Value = BoundCompanyFilter(user, p.Value);
      given = true;
    }
    if (!given) params.push_back({kCompanyParam, CompaniesText(user)});
  }

  // Binds `params` for `caller`; false, with the answer (403 naming the company, 400 for no
  // codes) given, when it cannot.
  bool Bound(const TCaller& caller, const httplib::Request& req, std::vector<TParamAssignment>& params,
             httplib::Response& res, bool asJson) {
    int status = 0;
    std::string message;
    // Both failures are turned into a status and a message first, so that the audit entry and the
    // answer below carry the same two.
    try {
      BindCompanies(*caller.User, params);
      return true;
    } catch (const ECompanyRefused& e) {
      status = 403;
      message = Tr("company.refused", e.Code());
    } catch (const EUsageError& e) {
      status = 400;
      message = PrintableMessage(e.Message());
    }
    Audit(caller, req, "refused",
          {{"path", req.path}, {"params", ParamsToJson(params)}, {"outcome", status},
           {"message", message}});
    // The JSON form, for SubmitRun, names the parameter so that the page can tell which field is
    // at fault; Report answers in plain text.
    if (asJson) {
      SendJson(res, status, {{"error", message}, {"param", kCompanyParam}});
    } else {
      SendText(res, status, message);
    }
    return false;
  }

  // httplib matches a pattern against the whole path, and a group in parentheses arrives as
  // req.matches[1] onwards. Run ids are 16 lower-case hex digits; another shape matches no route
  // here.
  void Routes() {
    FServer->Get("/", [](const httplib::Request&, httplib::Response& res) {
      SendAsset(res, "/index.html");
    });
    FServer->Post("/signin", [this](const httplib::Request& req, httplib::Response& res) {
      FAccess.SignIn(req, res);
    });
    FServer->Get("/(app\\.js|app\\.css)", [](const httplib::Request& req, httplib::Response& res) {
      SendAsset(res, "/" + req.matches[1].str());
    });
    // The report's definition is the same for all callers; the caller's name and companies are
    // added to a copy built for this answer.
    FServer->Get("/api/definition", [this](const httplib::Request& req, httplib::Response& res) {
      if (auto caller = CallerOf(req, res)) {
        json definition = DefinitionJson();
        definition["user"] = caller->Name;
        definition["companies"] = CompaniesText(*caller->User);
        definition["signOut"] = FSetup.Users.has_value();
        definition["language"] = CatalogueLanguage();
        SendJson(res, 200, definition);
      }
    });
    FServer->Post("/api/form",
                 [this](const httplib::Request& req, httplib::Response& res) { Form(req, res); });
    FServer->Post("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
      StartRun(req, res);
    });
    FServer->Get("/api/runs/([0-9a-f]{16})",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (auto run = FindRun(req, res)) SendJson(res, 200, StatusJson(*run));
                });
    FServer->Post("/api/runs/([0-9a-f]{16})/cancel",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   if (auto run = FindRun(req, res)) {
                     FQueue.Cancel(*run, Tr("run.cancelled"));
                     SendJson(res, 200, StatusJson(*run));
                   }
                 });
    // Nine digits at most keep the page number within an int for atoi: 999999999 is below
    // 2147483647. Page checks it against the run's real pages.
    FServer->Get("/api/runs/([0-9a-f]{16})/pages/([0-9]{1,9})",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (auto run = FindRun(req, res)) {
                    Page(req, *run, std::atoi(req.matches[2].str().c_str()), res);
                  }
                });
    AgeingRoutes();
    AddScheduleRoutes(*FServer, FAccess, *FAudit, FSetup.Schedules);
    FServer->Get("/report\\.([a-z]{1,8})",
                [this](const httplib::Request& req, httplib::Response& res) { Report(req, res); });
  }

  // The ageing view (AgeingView.h): its run starts as a preview does (bound to the caller's
  // companies, checked, audited, owned) with the form's parameters and the view's ranges and
  // order; its table is fetched, once, when it has ended.
  void AgeingRoutes() {
    FServer->Post("/api/ageing", [this](const httplib::Request& req, httplib::Response& res) {
      json body;
      if (!ReadJson(req, res, body)) return;
      std::vector<TParamAssignment> params;
      TAgeingOptions ageing;
      const TAgeingAsked asked = AgeingAskedOf(body);
      try {  // the model and pListarSaldoZero, which binding the companies leaves as they are
        params = ParamsOfJson(body);
        ageing = AgeingViewOptions(*FSetup.Definition, params, asked.Ranges, asked.Order);
      } catch (const EUsageError& e) {
        SendJson(res, 400, {{"error", PrintableMessage(e.Message())}});
        return;
      }
      // The format's address marks the run as an ageing; the route below and AuditEnd recognise it
      // by comparing that pointer, so AgeingViewFormat must keep returning the same object.
      SubmitRun(req, res, std::move(params), &AgeingViewFormat(), ageing,
                {{"format", "ageing"}, {"ranges", asked.Ranges}, {"order", asked.Order}});
    });
    FServer->Get("/api/runs/([0-9a-f]{16})/ageing",
                [this](const httplib::Request& req, httplib::Response& res) {
                  auto run = FindRun(req, res);
                  if (!run) return;
                  // One 409 serves both cases: a run that is no ageing, and an ageing that is not
                  // done, be it queued, running or failed.
                  if (run->Format() != &AgeingViewFormat() ||
                      run->Status().State != TRunState::Done) {
                    SendJson(res, 409, {{"error", Tr("ageing.none")}});
                    return;
                  }
                  // The document is copied into the answer before the run is forgotten; the other
                  // order would drop from the queue a run whose table is still to be read.
                  res.set_content(RunDocument(*run), kJsonType);
                  FQueue.Forget(run->Id());  // taken, as a download is
                });
  }

  static void SendAsset(httplib::Response& res, const std::string& path) {
    // Only names in the asset table are found, so a path never reaches the file system from here.
    const TAsset* asset = FindAsset(path);
    if (asset == nullptr) {
      SendText(res, 404, Tr("not.found"));
      return;
    }
    res.set_header("Content-Security-Policy", kAppPolicy);
    res.set_content(std::string(asset->Bytes), std::string(asset->MimeType).c_str());
  }

  // Reads a POST body as JSON; false, with the answer given, when it is not.
  static bool ReadJson(const httplib::Request& req, httplib::Response& res, json& body) {
    const std::string type = req.get_header_value("Content-Type");
    // Compares the beginning only, so "application/json; charset=utf-8" passes. An HTML form
    // cannot send this type, so a post from one ends here with 415.
    if (type.rfind("application/json", 0) != 0) {
      SendText(res, 415, Tr("json.type"));
      return false;
    }
    // With exceptions off, malformed text gives a discarded value instead of a throw. Any valid
    // JSON passes, a bare number too; the shape is for the reader of the body to check.
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      SendText(res, 400, Tr("json.bad"));
      return false;
    }
    return true;
  }

  // Builds what the page needs to draw the form: parameters, choices, output formats, date format
  // and page size.
  json DefinitionJson() const {
    const TLoadedDefinition& definition = *FSetup.Definition;
    const TzkParamDef* tipo = definition.FindParam("pTipo");
    json params = json::array();
    for (const TzkParamDef& param : definition.Definition.Params) {
      // Relies on the definition holding a rule under each parameter's name; the result of find is
      // used directly.
      const TParamRule& rule = definition.Rules.find(param.Name)->second;
      json choices = json::array();
      for (const auto& [value, caption] : param.Choices)
        choices.push_back({{"value", value}, {"caption", caption}});
      // A parameter of one direction ends with that direction's name (pNumeroDuplicataSai).
      json direction = nullptr;
      // If pTipo offers "Sai", pNumeroDuplicataSai (19 characters) is compared from index 16,
      // matches and gets direction "Sai". Without a match, or without pTipo, the direction stays
      // null; of several matches the last wins.
      if (tipo != nullptr && param.Name != "pTipo") {
        for (const auto& choice : tipo->Choices) {
          const std::string& d = choice.first;
          // The length test comes first because the subtraction would wrap on a name shorter than
          // the direction; a name equal to the direction does not count either.
          if (param.Name.size() > d.size() &&
              param.Name.compare(param.Name.size() - d.size(), d.size(), d) == 0) {
            direction = d;
          }
        }
      }
      params.push_back({{"name", param.Name},
                        {"caption", param.Caption},
                        {"kind", KindName(rule.Kind)},
                        {"default", param.Default},
                        {"required", rule.Required},
                        {"choices", choices},
                        {"direction", direction}});
    }
    json formats = json::array();
    for (const TOutputFormat& format : OutputFormats()) {
      // A caption in the catalogue under "format." and the format's name comes before the format's
      // own, so a format without a translation still shows one.
      const std::string key = "format." + format.Name;
      formats.push_back({{"name", format.Name},
                         {"extension", format.Extension},
                         {"caption", CatalogueHas(key) ? Tr(key) : format.Caption}});
    }
    // The example date is the 31st because 31 can only be a day, which shows the order of day and
    // month in the server's format.
    return {{"name", definition.Definition.Name},
            {"database", DescribeDatabase(FSetup.Database)},
            {"dateFormat", FormatSettings().ShortDateFormat},
            {"dateExample", DateToStr(EncodeDate(2025, 1, 31))},
            {"page",
             {{"lines", definition.Definition.Page.Lines},
              {"columns", definition.Definition.Page.Columns}}},
            {"params", params},
            {"formats", formats},
            {"maxRuns", FQueue.MaxRuns()},
            {"commandBase", PrintCommand(FSetup.Database, {})}};
  }

  // Works out the form for values still being typed and queues no run. The form's code gets the
  // values as given, and only the command shown uses the bound copy.
  void Form(const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!ReadJson(req, res, body)) return;
    std::vector<TParamAssignment> given;
    try {
      given = ParamsOfJson(body);
    } catch (const EUsageError& e) {
      SendJson(res, 400, {{"error", PrintableMessage(e.Message())}});
      return;
    }
    const std::optional<TCaller> caller = CallerOf(req, res);
    if (!caller) return;
    // The command shown is what a run of these values would run: the company filter bound.
    std::vector<TParamAssignment> bound = given;
    std::string companyError;
    try {
      BindCompanies(*caller->User, bound);
    } catch (const ECompanyRefused& e) {
      companyError = Tr("company.refused", e.Code());
      // BindCompanies may have replaced some entries before it raised, so the copy is taken
      // afresh.
      bound = given;
    } catch (const EUsageError&) {
      bound = given;  // the form reports the malformed codes itself
    }
    TLiveFormAnswer answer;
    try {
      answer = RunLiveForm(*FSetup.Definition, *FSetup.Module, given);
    } catch (const Exception& e) {
      SendJson(res, 500, {{"error", OneLine(PrintableMessage(e.Message()))}});
      return;
    }
    // Starts as an object, so that a form without values or errors answers {} and not null.
    json values = json::object();
    for (const auto& [name, value] : answer.Values)
      values[name] = value;
    json errors = json::object();
    for (const auto& [name, message] : answer.Errors)
      errors[name] = PrintableMessage(message);
    // Set after the loop, so the refused company replaces whatever the form itself said of that
    // parameter.
    if (!companyError.empty()) errors[kCompanyParam] = companyError;
    SendJson(res, 200,
             {{"values", values},
              {"messages", MessagesToJson(answer.Messages)},
              {"errors", errors},
              {"command", PrintCommand(FSetup.Database, bound)}});
  }

  // Checks the values as `zkhost print` does; on a fault, answers 400 and gives false.
  bool CheckForRun(const std::vector<TParamAssignment>& params, TFormRequest& request,
                   std::vector<std::string>* notes, std::string& error, std::string& param) {
    // `error` is filled on each failure caught here, `param` only when the fault belongs to one
    // parameter, so callers test it for empty. A null `notes` drops the notes, as Report does,
    // whose answer has no place for them.
    try {
      request =
          CheckAssignments(*FSetup.Definition, params, true, [notes](const std::string& note) {
            if (notes != nullptr) notes->push_back(note);
          });
      return true;
    } catch (const EParamError& e) {
      error = PrintableMessage(e.Message());
      param = e.Param();
    } catch (const EUsageError& e) {
      error = PrintableMessage(e.Message());
    }
    return false;
  }

  void StartRun(const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!ReadJson(req, res, body)) return;
    std::vector<TParamAssignment> params;
    try {
      params = ParamsOfJson(body);
    } catch (const EUsageError& e) {
      SendJson(res, 400, {{"error", PrintableMessage(e.Message())}});
      return;
    }
    // Neither a format nor ageing options: the run is a preview, the only kind that Page serves.
    SubmitRun(req, res, std::move(params), nullptr, std::nullopt, {{"format", "preview"}});
  }

  // Starts a run of `params` for the caller as Run does: bound to the caller's companies,
  // checked, queued, owned, and audited with `audit` besides its id, parameters and outcome;
  // answers 202 with its id and notes, or the refusal. `format` null: the preview.
  void SubmitRun(const httplib::Request& req, httplib::Response& res,
                 std::vector<TParamAssignment> params, const TOutputFormat* format,
                 std::optional<TAgeingOptions> ageing, json audit) {
    const std::optional<TCaller> caller = CallerOf(req, res);
    // Bound changes `params` in place, so the check, the run and the audit below all see the
    // filter that really applies. Both calls have written their answer when they fail.
    if (!caller || !Bound(*caller, req, params, res, true)) return;
    TFormRequest request;
    std::vector<std::string> notes;
    std::string error, param;
    if (!CheckForRun(params, request, &notes, error, param)) {
      json answer = {{"error", error}};
      if (!param.empty()) answer["param"] = param;
      SendJson(res, 400, answer);
      return;
    }
    TRunRefusal refusal;
    // `params` is passed without a move, as the audit entry below still needs it; `request` is not
    // used again.
    auto run = FQueue.Submit({caller->Name, req.remote_addr}, params, std::move(request), format,
                             std::move(ageing), refusal);
    // No run means the queue refused it; the client gets 503 and the queue's own number of seconds
    // to wait.
    if (!run) {
      res.set_header("Retry-After", std::to_string(refusal.RetryAfter));
      SendJson(res, 503, {{"error", refusal.Message}});
      return;
    }
    // The entry is written after the submission, since the id exists only from then on.
    audit["id"] = run->Id();
    audit["params"] = ParamsToJson(params);
    audit["outcome"] = "started";
    Audit(*caller, req, "run", std::move(audit));
    SendJson(res, 202, {{"id", run->Id()}, {"notes", notes}});
  }

  // The run of the request's id when it is the caller's, touched (RunQueue.h); 404 alike when
  // it is not there and when it is someone else's. The first answer that sees a run ended
  // writes its end to the audit.
  std::shared_ptr<TServedRun> FindRun(const httplib::Request& req, httplib::Response& res) {
    const std::optional<TCaller> caller = CallerOf(req, res);
    if (!caller) return nullptr;
    auto run = FQueue.Find(req.matches[1].str());
    if (!run || run->Owner().User != caller->Name) {
      Audit(*caller, req, "refused", {{"path", req.path}, {"outcome", 404}});
      SendJson(res, 404, {{"error", Tr("run.notfound")}});
      return nullptr;
    }
    run->Touch();
    if (run->Ended()) AuditEnd(*run, req.remote_addr);
    return run;
  }

  // Writes the end of a run that the page follows (a preview, an ageing) to the audit, once.
  void AuditEnd(const TServedRun& run, const std::string& address) {
    // Reached from FindRun, on a request, and from the queue's callback given in the constructor.
    // The claim succeeds for one of them, which keeps the end from being written twice as the page
    // goes on polling.
    if (!run.ClaimEndAudit()) return;
    // One copy of the status serves the whole entry, so its outcome, pages and seconds belong to
    // the same moment.
    const TServedRun::TStatus status = run.Status();
    json details = {{"id", run.Id()},
                    {"format", run.Format() == &AgeingViewFormat() ? "ageing" : "preview"},
                    {"outcome", RunStateName(status.State)},
                    {"pages", status.Pages},
                    {"seconds", status.Seconds}};
    if (!status.Error.empty()) details["message"] = PrintableMessage(status.Error);
    FAudit->Write(run.Owner().User, address, "run", std::move(details));
  }

  json StatusJson(const TServedRun& run) const {
    // Taken once, as the run may go on while the answer is built; asking anew for each field could
    // mix two moments.
    const TServedRun::TStatus status = run.Status();
    json out = {{"id", run.Id()},
                {"state", RunStateName(status.State)},
                {"ahead", status.State == TRunState::Queued ? FQueue.Ahead(run) : 0},
                {"done", status.Done},
                {"total", status.Total},
                {"pages", status.Pages},
                {"seconds", status.Seconds},
                {"messages", MessagesToJson(status.Messages)},
                {"params", ParamsToJson(run.Params())},
                {"query", QueryString(run.Params())},
                {"direction", run.Request().Direction},
                {"command", PrintCommand(FSetup.Database, run.Params())}};
    if (!status.Error.empty()) out["error"] = PrintableMessage(status.Error);
    return out;
  }

  void Page(const httplib::Request& req, const TServedRun& run, int page, httplib::Response& res) {
    const TServedRun::TStatus status = run.Status();
    // Only a preview, which has no format, is read page by page, and only when done; an ageing or
    // an unfinished run gets 409 with its state.
    if (status.State != TRunState::Done || run.Format() != nullptr) {
      SendText(
          res, 409,
          Tr("run.nopages", RunStateName(status.State)));
      return;
    }
    // Pages count from 1. For a run of 12 pages, 0 and 13 are answered 404, the latter with
    // "13/12" in its message.
    if (page < 1 || page > status.Pages) {
      SendText(res, 404,
               Tr("page.none", std::to_string(page) + "/" + std::to_string(status.Pages)));
      return;
    }
    std::string html;
    run.AppendPage(html, page);
    if (auto caller = FAccess.Caller(req)) {
      Audit(*caller, req, "page view",
            {{"id", run.Id()}, {"pages", page}, {"bytes", html.size()}, {"outcome", "ok"}});
    }
    res.set_header("Content-Security-Policy", kAppPolicy);
    res.set_content(html, "text/html; charset=utf-8");
  }

  // Answers GET /report.EXT?NAME=VALUE in a single request: the handler waits for the run and then
  // streams its document. Faults are answered in plain text, as no script of the page reads them.
  void Report(const httplib::Request& req, httplib::Response& res) {
    const TOutputFormat* format = FindFormatByExtension(req.matches[1].str());
    if (format == nullptr) {
      // FormatLeftOut gives a reason for an extension it knows of; an empty one means the
      // extension is simply unknown.
      const std::string why = FormatLeftOut(req.matches[1].str());
      SendText(res, 404, why.empty() ? Tr("not.found") : req.matches[1].str() + ": " + why);
      return;
    }
    std::vector<TParamAssignment> params;
    try {
      params = ParseQueryParams(QueryOf(req.target));
    } catch (const EUsageError& e) {
      SendText(res, 400, PrintableMessage(e.Message()));
      return;
    }
    const std::optional<TCaller> caller = CallerOf(req, res);
    if (!caller || !Bound(*caller, req, params, res, false)) return;
    TFormRequest request;
    std::string error, param;
    if (!CheckForRun(params, request, nullptr, error, param)) {
      SendText(res, 400, error);
      return;
    }
    TRunRefusal refusal;
    auto run = FQueue.Submit({caller->Name, req.remote_addr}, params, std::move(request), format,
                             std::nullopt, refusal);
    if (!run) {
      res.set_header("Retry-After", std::to_string(refusal.RetryAfter));
      SendText(res, 503, refusal.Message);
      return;
    }
    Audit(*caller, req, "run",
          {{"params", ParamsToJson(params)}, {"format", format->Name}, {"outcome", "started"}});
    // Holds this worker until the run ends, and ClientHungUp lets the wait end early.
    FQueue.WaitFor(*run, ClientHungUp, Tr("run.hungup"));  // a client gone waits for nothing
    const TServedRun::TStatus status = run->Status();
    json done = {{"params", ParamsToJson(params)},
                 {"format", format->Name},
                 {"outcome", RunStateName(status.State)},
                 {"pages", status.Pages},
                 {"seconds", status.Seconds}};
    // The size is asked only of a run that is done, as the output of another may be incomplete.
    if (status.State == TRunState::Done) done["bytes"] = run->OutputSize();
    if (!status.Error.empty()) done["message"] = PrintableMessage(status.Error);
    Audit(*caller, req, "download", std::move(done));
    if (status.State != TRunState::Done) {
      // No document will be sent, so the callback that forgets the run after a download is never
      // set; it has to be done here.
      FQueue.Forget(run->Id());
      SendText(res, HttpStatusOf(status.End), status.Error);
      return;
    }
    // Set only for formats that bring a policy of their own; the others go without this header.
    if (!format->DocumentPolicy.empty()) {
      res.set_header("Content-Security-Policy", format->DocumentPolicy);
    }
    res.set_header("Content-Disposition", "inline; filename=\"" +
                                              FSetup.Definition->Definition.Name + "." +
                                              format->Extension + "\"");
    const std::string id = run->Id();
    // The document is streamed instead of copied into the answer. This happens after the handler
    // has returned, so the callback captures the shared pointer, which keeps the run alive after
    // the queue forgets it.
    res.set_content_provider(
        static_cast<size_t>(run->OutputSize()), format->MimeType,
        [run](size_t offset, size_t length, httplib::DataSink& sink) {
          // httplib calls again with the next offset until the whole size is sent: 150000 bytes go
          // as 65536, 65536 and 18928 when the reads are full. Reading nothing returns false,
          // which cuts the answer short.
          char chunk[64 * 1024];
          const size_t got = run->ReadOutput(offset, chunk, std::min(length, sizeof chunk));
          if (got == 0) return false;
          return sink.write(chunk, got);  // false once the client has gone
        },
        [this, id, user = caller->Name, client = req.remote_addr, name = format->Name,
         head = req.method == "HEAD"](bool sent) {
          // Called when the answer is over, sent or not, so the run leaves the queue in both
          // cases. The values it needs were captured as copies, since the handler's caller is gone
          // by then.
          FQueue.Forget(id);
          if (sent || head) return;  // a HEAD request's document is never sent
          // The entry made before sending already tells how the run ended; this second one marks a
          // document that did not get through whole.
          FAudit->Write(user, client, "download",
                        {{"format", name}, {"outcome", "cancelled"}, {"message", Tr("run.cut")}});
        });
  }

  // The order of the members matters: they are destroyed from the last to the first. The guard
  // goes before the server it refers to, the server before the queue and Access that its handlers
  // use, and the audit, which the others write to, after them all.
  TServerSetup FSetup;
  std::unique_ptr<TAudit> FAudit;
  TAccess FAccess;
  TRunQueue FQueue;
  // Answers the requests that the guard lets through, on its 64 workers: handlers of the
  // plain interface wait for their run while the page polls, enough that neither starves.
  std::unique_ptr<httplib::Server> FServer;
  std::unique_ptr<THeadGuard> FGuard;
};

TReportServer::TReportServer(TServerSetup setup)
    : FImpl(std::make_unique<TImpl>(std::move(setup))) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// TImpl.
TReportServer::~TReportServer() = default;

std::string TReportServer::Bind() {
  return FImpl->Bind();
}

void TReportServer::Serve() {
  FImpl->Serve();
}

void TReportServer::Stop() {
  FImpl->Stop();
}

}  // namespace zk
