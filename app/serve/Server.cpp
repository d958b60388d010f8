#include "app/serve/Server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/AppError.h"
#include "app/common/MessageKind.h"
#include "app/common/Printable.h"
#include "app/run/Formats.h"
#include "app/run/ReportRun.h"
#include "app/run/RunOutcome.h"
#include "app/serve/Assets.h"
#include "app/serve/LiveForm.h"
#include "app/serve/RequestParams.h"
#include "app/serve/RunQueue.h"
#include "app/serve/ShellCommand.h"
#include "host/data/Connection.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

using nlohmann::json;

constexpr const char* kAppPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kCancelled = "the run was cancelled";
constexpr const char* kStopping = "the server is stopping";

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

void SendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kTextType);
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Invalid UTF-8 from a database or a request is replaced, never refused mid-answer.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

std::vector<TParamAssignment> ParamsOfJson(const json& body) {
  if (!body.is_object() || !body.contains("params") || !body["params"].is_array()) {
    throw EUsageError("expected a JSON object with \"params\": [[NAME, VALUE], ...]");
  }
  std::vector<TParamAssignment> out;
  for (const json& pair : body["params"]) {
    if (out.size() == kMaxRequestParams) break;  // CheckRequestParams reports it
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw EUsageError("expected each parameter as [NAME, VALUE], both texts");
    }
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  if (body["params"].size() > kMaxRequestParams) {
    throw EUsageError("too many parameters (" + std::to_string(body["params"].size()) +
                      "; at most " + std::to_string(kMaxRequestParams) + ")");
  }
  CheckRequestParams(out);
  return out;
}

json ParamsToJson(const std::vector<TParamAssignment>& params) {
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
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string_view query(target);
  query.remove_prefix(mark + 1);
  return query.substr(0, query.find('#'));
}

}  // namespace

void ParseListen(const std::string& text, std::string& host, int& port) {
  const std::string expected =
      "--listen " + text + ": expected HOST:PORT, e.g. 127.0.0.1:8765 (port 0: a free port)";
  std::string h;
  std::string p;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw EUsageError(expected);
    }
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) throw EUsageError(expected);
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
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
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

class TReportServer::TImpl {
 public:
  explicit TImpl(TServerSetup setup)
      : FSetup(std::move(setup)),
        FQueue(TRunEnvironment{FSetup.Definition, FSetup.Module, FSetup.Pdf, FSetup.Database,
                              FSetup.Limits},
               FSetup.MaxRuns, FSetup.RunTimeout) {
    // Handlers of the plain interface wait for their run; the page polls while it runs.
    // Enough threads that neither starves the other.
    FServer.new_task_queue = [] { return new httplib::ThreadPool(64); };
    FServer.set_payload_max_length(kMaxBody);
    FServer.set_keep_alive_timeout(5);
    FServer.set_read_timeout(10);
    FServer.set_write_timeout(60);
    FServer.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Cache-Control", "no-store"}});
    FServer.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
          std::string what = "internal error";
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            what += std::string(": ") + e.what();
          } catch (...) {
          }
          SendText(res, 500, PrintableMessage(what));
        });
    FServer.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      switch (res.status) {
        case 404:
          SendText(res, 404, "not found");
          break;
        case 413:
          SendText(res, 413, "the request is too large");
          break;
        case 414:
          SendText(res, 414, "the request's address is too long");
          break;
        default:
          SendText(res, res.status, "the request cannot be served");
      }
    });
    Routes();
  }

  std::string Bind() {
    int port = FSetup.Port;
    bool bound = false;
    if (port == 0) {
      port = FServer.bind_to_any_port(FSetup.Host);
      bound = port > 0;
    } else {
      bound = FServer.bind_to_port(FSetup.Host, port);
    }
    if (!bound) {
      throw Exception("cannot listen on " + FSetup.Host + ":" + std::to_string(FSetup.Port) +
                      " (the address is in use or not this machine's)");
    }
    const bool v6 = FSetup.Host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + FSetup.Host + "]" : FSetup.Host) + ":" + std::to_string(port) +
           "/";
  }

  void Serve() { FServer.listen_after_bind(); }

  void Stop() {
    FQueue.Stop(kStopping);
    FServer.stop();
  }

 private:
  void Routes() {
    FServer.Get("/", [](const httplib::Request&, httplib::Response& res) {
      SendAsset(res, "/index.html");
    });
    FServer.Get("/(app\\.js|app\\.css)", [](const httplib::Request& req, httplib::Response& res) {
      SendAsset(res, "/" + req.matches[1].str());
    });
    FServer.Get("/api/definition", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, 200, DefinitionJson());
    });
    FServer.Post("/api/form",
                 [this](const httplib::Request& req, httplib::Response& res) { Form(req, res); });
    FServer.Post("/api/runs", [this](const httplib::Request& req, httplib::Response& res) {
      StartRun(req, res);
    });
    FServer.Get("/api/runs/([0-9a-f]{16})",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (auto run = FindRun(req.matches[1].str(), res)) {
                    SendJson(res, 200, StatusJson(*run));
                  }
                });
    FServer.Post("/api/runs/([0-9a-f]{16})/cancel",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   if (auto run = FindRun(req.matches[1].str(), res)) {
                     FQueue.Cancel(*run, kCancelled);
                     SendJson(res, 200, StatusJson(*run));
                   }
                 });
    FServer.Get("/api/runs/([0-9a-f]{16})/pages/([0-9]{1,9})",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (auto run = FindRun(req.matches[1].str(), res)) {
                    Page(*run, std::atoi(req.matches[2].str().c_str()), res);
                  }
                });
    FServer.Get("/report\\.([a-z]{1,8})",
                [this](const httplib::Request& req, httplib::Response& res) { Report(req, res); });
  }

  static void SendAsset(httplib::Response& res, const std::string& path) {
    const TAsset* asset = FindAsset(path);
    if (asset == nullptr) {
      SendText(res, 404, "not found");
      return;
    }
    res.set_header("Content-Security-Policy", kAppPolicy);
    res.set_content(std::string(asset->Bytes), std::string(asset->MimeType).c_str());
  }

  // Reads a POST body as JSON; false, with the answer given, when it is not.
  static bool ReadJson(const httplib::Request& req, httplib::Response& res, json& body) {
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
      SendText(res, 415, "expected a body of type application/json");
      return false;
    }
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      SendText(res, 400, "the body is not JSON");
      return false;
    }
    return true;
  }

  json DefinitionJson() const {
    const TLoadedDefinition& definition = *FSetup.Definition;
    const TzkParamDef* tipo = definition.FindParam("pTipo");
    json params = json::array();
    for (const TzkParamDef& param : definition.Definition.Params) {
      const TParamRule& rule = definition.Rules.find(param.Name)->second;
      json choices = json::array();
      for (const auto& [value, caption] : param.Choices)
        choices.push_back({{"value", value}, {"caption", caption}});
      // A parameter of one direction ends with that direction's name (pNumeroDuplicataSai).
      json direction = nullptr;
      if (tipo != nullptr && param.Name != "pTipo") {
        for (const auto& choice : tipo->Choices) {
          const std::string& d = choice.first;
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
      formats.push_back(
          {{"name", format.Name}, {"extension", format.Extension}, {"caption", format.Caption}});
    }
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
    TLiveFormAnswer answer;
    try {
      answer = RunLiveForm(*FSetup.Definition, *FSetup.Module, given);
    } catch (const Exception& e) {
      SendJson(res, 500, {{"error", OneLine(PrintableMessage(e.Message()))}});
      return;
    }
    json values = json::object();
    for (const auto& [name, value] : answer.Values)
      values[name] = value;
    json errors = json::object();
    for (const auto& [name, message] : answer.Errors)
      errors[name] = PrintableMessage(message);
    SendJson(res, 200,
             {{"values", values},
              {"messages", MessagesToJson(answer.Messages)},
              {"errors", errors},
              {"command", PrintCommand(FSetup.Database, given)}});
  }

  // Checks the values as `zkhost print` does; on a fault, answers 400 and gives false.
  bool CheckForRun(const std::vector<TParamAssignment>& params, TFormRequest& request,
                   std::vector<std::string>* notes, std::string& error, std::string& param) {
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
    TFormRequest request;
    std::vector<std::string> notes;
    std::string error, param;
    if (!CheckForRun(params, request, &notes, error, param)) {
      json answer = {{"error", error}};
      if (!param.empty()) answer["param"] = param;
      SendJson(res, 400, answer);
      return;
    }
    auto run = FQueue.Submit(params, std::move(request), nullptr);
    if (!run) {
      SendJson(res, 503, {{"error", "too many runs are waiting; try again shortly"}});
      return;
    }
    SendJson(res, 202, {{"id", run->Id()}, {"notes", notes}});
  }

  std::shared_ptr<TServedRun> FindRun(const std::string& id, httplib::Response& res) const {
    auto run = FQueue.Find(id);
    if (!run) {
      SendJson(res, 404, {{"error", "this run is no longer kept; run the report again"}});
    }
    return run;
  }

  json StatusJson(const TServedRun& run) const {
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

  static void Page(const TServedRun& run, int page, httplib::Response& res) {
    const TServedRun::TStatus status = run.Status();
    if (status.State != TRunState::Done || run.Format() != nullptr) {
      SendText(
          res, 409,
          "the run has no pages to show (it is " + std::string(RunStateName(status.State)) + ")");
      return;
    }
    if (page < 1 || page > status.Pages) {
      SendText(res, 404,
               "the report has no page " + std::to_string(page) + " (it has " +
                   std::to_string(status.Pages) + ")");
      return;
    }
    std::string html;
    run.AppendPage(html, page);
    res.set_header("Content-Security-Policy", kAppPolicy);
    res.set_content(html, "text/html; charset=utf-8");
  }

  void Report(const httplib::Request& req, httplib::Response& res) {
    const TOutputFormat* format = FindFormatByExtension(req.matches[1].str());
    if (format == nullptr) {
      const std::string why = FormatLeftOut(req.matches[1].str());
      SendText(res, 404, why.empty() ? "not found" : req.matches[1].str() + ": " + why);
      return;
    }
    std::vector<TParamAssignment> params;
    try {
      params = ParseQueryParams(QueryOf(req.target));
    } catch (const EUsageError& e) {
      SendText(res, 400, PrintableMessage(e.Message()));
      return;
    }
    TFormRequest request;
    std::string error, param;
    if (!CheckForRun(params, request, nullptr, error, param)) {
      SendText(res, 400, error);
      return;
    }
    auto run = FQueue.Submit(params, std::move(request), format);
    if (!run) {
      SendText(res, 503, "too many runs are waiting; try again shortly");
      return;
    }
    run->WaitEnded();
    const TServedRun::TStatus status = run->Status();
    if (status.State != TRunState::Done) {
      FQueue.Forget(run->Id());
      SendText(res, HttpStatusOf(status.End), status.Error);
      return;
    }
    if (!format->DocumentPolicy.empty()) {
      res.set_header("Content-Security-Policy", format->DocumentPolicy);
    }
    res.set_header("Content-Disposition", "inline; filename=\"" +
                                              FSetup.Definition->Definition.Name + "." +
                                              format->Extension + "\"");
    const std::string id = run->Id();
    res.set_content_provider(
        static_cast<size_t>(run->OutputSize()), format->MimeType,
        [run](size_t offset, size_t length, httplib::DataSink& sink) {
          char chunk[64 * 1024];
          const size_t got = run->ReadOutput(offset, chunk, std::min(length, sizeof chunk));
          if (got == 0) return false;
          sink.write(chunk, got);
          return true;
        },
        [this, id](bool /*success*/) { FQueue.Forget(id); });
  }

  TServerSetup FSetup;
  TRunQueue FQueue;
  httplib::Server FServer;
};

TReportServer::TReportServer(TServerSetup setup)
    : FImpl(std::make_unique<TImpl>(std::move(setup))) {}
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
