/*
 * Answers the JSON requests about saved reports and their schedules, and connects the scheduler's
 * delivery events to the audit. A request passes through the wrapper that Route registers, which
 * finds the caller, makes sure there is a service, runs the handler and turns what it throws into
 * an {"error"} answer. The handlers read the body with the free functions at the top, which throw
 * ERefused on bad input, then hand the checked value to the TScheduleDesk, write the audit and
 * answer. One TScheduleRoutes object serves all of this and lives as long as the handlers the
 * server holds.
 */
#include "app/serve/ScheduleRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/AppError.h"
#include "app/common/Printable.h"
#include "app/render/Ageing.h"
#include "app/run/Formats.h"
#include "app/schedule/MailMessage.h"
#include "app/schedule/ScheduleDesk.h"
#include "app/schedule/ScheduleRule.h"
#include "app/serve/Access.h"
#include "app/serve/Assets.h"
#include "app/serve/Audit.h"
#include "app/serve/Catalogue.h"
#include "app/serve/CompanyScope.h"
#include "app/serve/RequestParams.h"
#include "platform/FileNames.h"

namespace zk {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr size_t kMaxName = 100;
// The formats a schedule delivers (the page offers these; the others are the preview's).
constexpr const char* kScheduleFormats[] = {"pdf", "xlsx", "csv", "text"};

// A refusal with the catalogue's text of `key`, answered as {"error"}.
struct ERefused {
  // The HTTP status of the answer; Route also writes a 403 or a 404 to the audit.
  int Status;
  std::string Key;
  // Put into the catalogue's text; when empty, the text is fetched without an argument.
  std::string Arg;
};

// The `replace` handler turns invalid UTF-8 into replacement characters, where the default one
// would throw. That matters because Route also calls this from its catch clauses, where an
// exception would no longer be caught by the same try.
void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

json ReadBody(const httplib::Request& req) {
  // A prefix test, so "application/json; charset=utf-8" passes too; a request without the header
  // compares as "" and is refused with 415.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    throw ERefused{415, "json.type", ""};
  }
  // With exceptions off, a text that does not parse comes back as a discarded value. Arrays and
  // bare values are refused along with it, because the handlers call value() on the body, which
  // throws on anything but an object.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw ERefused{400, "json.bad", ""};
  return body;
}

// REQUIRES a route whose pattern captures the id as its first group. The patterns allow 1 to 15
// digits, so the number is at most 999999999999999 and stoll can neither fail nor overflow.
int64_t IdOf(const httplib::Request& req) {
  return std::stoll(req.matches[1].str());
}

// A name as a person gives it: 1 to kMaxName bytes of valid UTF-8 without control characters
// (so that no list, log or file name of it can be misread).
std::string NameOf(const json& value) {
  if (!value.is_string()) throw ERefused{400, "saved.name", ""};
  std::string name = value.get<std::string>();
  const size_t a = name.find_first_not_of(' ');
  // Takes the spaces off both ends and keeps the inner ones: for "  Mese " a is 2 and the last
  // other character is at 5, so substr(2, 4) gives "Mese". A name of spaces only becomes empty and
  // is refused below. The length is checked after this, so outer spaces do not count towards it.
  name = a == std::string::npos ? "" : name.substr(a, name.find_last_not_of(' ') - a + 1);
  bool bad = name.empty() || name.size() > kMaxName;
  // The bytes must be read as unsigned: where char is signed, those of a multi-byte UTF-8
  // character are negative and would pass for control characters.
  for (unsigned char c : name) bad = bad || c < 0x20 || c == 0x7f;
  try {
    (void)json(name).dump();  // throws on invalid UTF-8
  } catch (const json::exception&) {
    bad = true;
  }
  if (bad) throw ERefused{400, "saved.name", ""};
  return name;
}

bool IsAgeingEntry(const TParamAssignment& p);

// Reads the page's form of the parameters, [["name", "value"], ...], keeping their order. Anything
// else in the array, even a single pair holding a number, refuses the whole list.
std::vector<TParamAssignment> ParamsOf(const json& value) {
  if (!value.is_array() || value.size() > kMaxRequestParams) throw ERefused{400, "saved.params", ""};
  std::vector<TParamAssignment> out;
  for (const json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw ERefused{400, "saved.params", ""};
    }
    out.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    // The ageing is kept in the same list under names of its own. An entry with such a name is
    // refused here, since it would otherwise get into the saved report without the checks of
    // AgeingOf.
    if (IsAgeingEntry(out.back())) throw ERefused{400, "saved.params", ""};
  }
  try {
    // Its usage error is translated here so that the page gets the text about parameters, not the
    // general one Route gives for an EUsageError.
    CheckRequestParams(out);
  } catch (const EUsageError&) {
    throw ERefused{400, "saved.params", ""};
  }
  return out;
}

bool IsAgeingEntry(const TParamAssignment& p) {
  return p.Name == kSavedAgeing || p.Name == kSavedAgeingOrder;
}

// The form's parameters of a saved report, its ageing aside.
json ParamsJson(const std::vector<TParamAssignment>& params) {
  json out = json::array();
  for (const TParamAssignment& p : params) {
    // Adds a two-element array, the shape ParamsOf reads back. `out` starts as an array so that no
    // parameters give [] and not null.
    if (!IsAgeingEntry(p)) out.push_back({p.Name, p.Value});
  }
  return out;
}

// The ageing's ranges and order of the page ({"ranges": "30,60,90", "order": "nome"}), checked
// as --ageing and --ageing-order check them, as the saved report keeps them; none for an
// empty one.
std::vector<TParamAssignment> AgeingOf(const json& value) {
  // SaveReport passes null when the body has no "ageing", which means a report without one.
  if (value.is_null()) return {};
  if (!value.is_object()) throw ERefused{400, "saved.ageing", ""};
  // A missing field counts as empty, but one that is present and not a string, null included, is
  // refused below.
  const json ranges = value.value("ranges", json(""));
  const json order = value.value("order", json(""));
  if (!ranges.is_string() || !order.is_string() || ranges.get<std::string>().size() > 200 ||
      order.get<std::string>().size() > 20) {
    throw ERefused{400, "saved.ageing", ""};
  }
  std::vector<TParamAssignment> out;
  try {
    if (!ranges.get<std::string>().empty()) {
      // Called only for the exception it throws on bad ranges: what is stored is the text as
      // given. So {"ranges": "30,60,90"} gives a single entry, kSavedAgeing with "30,60,90", and
      // no order.
      ParseAgeingRanges(ranges.get<std::string>());
      out.push_back({kSavedAgeing, ranges.get<std::string>()});
    }
    if (!order.get<std::string>().empty()) {
      ParseAgeingOrder(order.get<std::string>());
      out.push_back({kSavedAgeingOrder, order.get<std::string>()});
    }
  } catch (const EUsageError&) {
    throw ERefused{400, "saved.ageing", ""};
  }
  return out;
}

// The reverse of AgeingOf: null when the report has no ageing entry, otherwise an object with both
// fields. A report that keeps only the ranges "30,60" gives {"ranges": "30,60", "order": ""}.
json AgeingJson(const std::vector<TParamAssignment>& params) {
  json out = nullptr;
  for (const TParamAssignment& p : params) {
    if (!IsAgeingEntry(p)) continue;
    if (out.is_null()) out = {{"ranges", ""}, {"order", ""}};
    out[p.Name == kSavedAgeing ? "ranges" : "order"] = p.Value;
  }
  return out;
}

// The company filter of a saved report is the owner's to give: one naming a company not theirs
// is refused when saved, as a run of it would be (the scheduler binds it again at each run).
void CheckCompanies(const TUser& user, const std::vector<TParamAssignment>& params) {
  for (const TParamAssignment& p : params) {
    if (p.Name != kCompanyParam) continue;
    try {
      // Called only for its refusal; the result is dropped and the parameter is saved as the
      // caller gave it. Each company entry in the list is checked, not just the first.
      BoundCompanyFilter(user, p.Value);
    } catch (const ECompanyRefused& e) {
      throw ERefused{403, "company.refused", e.Code()};
    } catch (const EUsageError&) {
      throw ERefused{400, "saved.params", ""};
    }
  }
}

json OccurrenceJson(const TOccurrence& o, const std::string& zone) {
  json out = {{"id", o.Id},
              {"due", LocalTimeText(o.DueAt, zone)},
              {"state", OccurrenceStateName(o.State)},
              {"attempts", o.Attempts},
              {"late", o.Late},
              {"manual", o.Manual},
              {"detail", PrintableMessage(o.Outcome)}};
  // Only an occurrence that has been tried and is pending again has a next try to show; one not
  // yet tried has just its due time.
  if (o.State == TOccurrenceState::Pending && o.Attempts > 0) {
    out["nextTry"] = LocalTimeText(o.NextTryAt, zone);
  }
  return out;
}

// Must be owned by a shared_ptr before Add is called, since Route uses shared_from_this, which
// throws on an object without such an owner.
class TScheduleRoutes : public std::enable_shared_from_this<TScheduleRoutes> {
 public:
  // `service` may be null: the routes are registered all the same, and Route answers 404 for them.
  TScheduleRoutes(TAccess& access, TAudit& audit, TScheduleDesk* service)
      : FAccess(access), FAudit(audit), FService(service) {}
  // The server's handlers hold the routes; the service, which outlives the server, no longer
  // writes its events to the server's audit.
  ~TScheduleRoutes() {
    if (FService != nullptr) FService->OnEvent({});
  }

  // The script is registered directly, so Route's checks of the caller and of the service do not
  // apply to it.
  void Add(httplib::Server& server) {
    server.Get("/schedules.js", [](const httplib::Request&, httplib::Response& res) {
      const TAsset* asset = FindAsset("/schedules.js");
      res.set_content(std::string(asset->Bytes), std::string(asset->MimeType).c_str());
    });
    Route(server, false, "/api/reports", &TScheduleRoutes::ListReports);
    Route(server, true, "/api/reports", &TScheduleRoutes::SaveReport);
    // httplib matches a pattern against the whole path, so "/api/reports/7/delete" does not fall
    // into this route, whatever the order of registration. The group is the id that IdOf reads.
    Route(server, true, "/api/reports/([0-9]{1,15})", &TScheduleRoutes::ChangeReport);
    Route(server, true, "/api/reports/([0-9]{1,15})/delete", &TScheduleRoutes::DeleteReport);
    Route(server, false, "/api/schedules", &TScheduleRoutes::ListSchedules);
    Route(server, true, "/api/schedules", &TScheduleRoutes::AddSchedule);
    Route(server, true, "/api/schedules/([0-9]{1,15})/run", &TScheduleRoutes::RunNow);
    Route(server, true, "/api/schedules/([0-9]{1,15})/delete", &TScheduleRoutes::DeleteSchedule);
    if (FService != nullptr) {
      // Captures a plain `this`, not a shared_ptr: with one, the service would keep the routes
      // alive after the server has gone, and the destructor that takes this callback off would not
      // run.
      FService->OnEvent([this](const TDeliveryEvent& e) { AuditDelivery(e); });
    }
  }

 private:
  using THandler = void (TScheduleRoutes::*)(const TCaller&, const httplib::Request&,
                                             httplib::Response&);

  // Registers `handler` inside a wrapper that holds a shared_ptr to the routes, which is what
  // keeps them alive. The caller is looked up first, so a request without one gets 401 whether or
  // not there is a service. Handlers can therefore count on a known caller and a non-null
  // FService, and may throw instead of answering.
  void Route(httplib::Server& server, bool post, const char* pattern, THandler handler) {
    auto run = [this, self = shared_from_this(), handler](const httplib::Request& req,
                                                          httplib::Response& res) {
      const std::optional<TCaller> caller = FAccess.Caller(req);
      if (!caller) {
        SendJson(res, 401, {{"error", Tr("auth.needed")}});
        return;
      }
      if (FService == nullptr) {
        SendJson(res, 404, {{"error", Tr("state.none")}});
        return;
      }
      try {
        (this->*handler)(*caller, req, res);
      } catch (const ERefused& e) {
        // Only these two are audited, as attempts on something that is not the caller's; 404 is
        // among them because Visible and OwnSchedule give it for another's things as well as for
        // missing ones. Input refused with 400 or 415 leaves no entry.
        if (e.Status == 403 || e.Status == 404) {
          FAudit.Write(caller->Name, req.remote_addr, "refused",
                       {{"path", req.path}, {"outcome", e.Status}});
        }
        SendJson(res, e.Status, {{"error", e.Arg.empty() ? Tr(e.Key) : Tr(e.Key, e.Arg)}});
      } catch (const json::exception&) {  // a field of the wrong type
        // For example {"shared": "yes"} sent to SaveReport, where value() finds a string in place
        // of a boolean.
        SendJson(res, 400, {{"error", Tr("json.bad")}});
      } catch (const EUsageError& e) {
        // What the state refuses that the checks here did not foresee (a name taken meanwhile).
        SendJson(res, 400, {{"error", Tr("saved.refused")}, {"detail", PrintableMessage(e.Message())}});
      }
    };
    if (post) {
      server.Post(pattern, run);
    } else {
      server.Get(pattern, run);
    }
  }

  // The handlers call this after the service has taken the change, so that an entry tells of
  // something done; the ids and names in it come from the object they worked on.
  void Audit(const TCaller& caller, const httplib::Request& req, const std::string& action,
             json details) {
    FAudit.Write(caller.Name, req.remote_addr, action, std::move(details));
  }

  // A delivery's event in the audit, as its owner's action from the scheduler. An audit that
  // cannot be written stops nothing here: the state has the outcome.
  void AuditDelivery(const TDeliveryEvent& e) {
    // The fields from the destination on are written only when the event has them, so that a
    // reader of the audit can tell an event without a destination from one with an empty target.
    json details = {{"occurrence", e.Occurrence}, {"schedule", e.Schedule},
                    {"report", e.Report},         {"outcome", e.Outcome},
                    {"late", e.Late},             {"manual", e.Manual}};
    if (!e.Destination.empty()) {
      details["destination"] = e.Destination;
      details["target"] = e.Target;
    }
    if (e.Attempts > 0) details["attempts"] = e.Attempts;
    if (e.Outcome == "retry") details["nextTry"] = LocalTimeText(e.NextTryAt, "");
    if (!e.Message.empty()) details["message"] = PrintableMessage(e.Message);
    try {
      // The word "scheduler" stands where the handlers' entries have the client's address, which a
      // delivery does not have.
      FAudit.Write(e.Owner, "scheduler", "delivery", std::move(details));
    } catch (const Exception&) {
    }
  }

  // The saved report `id` as `caller` may see it: 404 for one that is not there and for
  // another's private one alike; with `change`, 403 for another's shared one.
  TSavedReport Visible(const TCaller& caller, int64_t id, bool change) {
    // The list is asked for in the caller's name, so a report that is not in it ends in the 404
    // below, whichever the reason.
    for (TSavedReport& r : FService->ListReports(caller.Name)) {
      if (r.Id != id) continue;
      if (change && r.Owner != caller.Name) throw ERefused{403, "saved.notyours", ""};
      // `r` refers into the temporary list, which lives until the loop is left, so the report can
      // be moved out of it; as `r` is a reference, it would be copied without the move.
      return std::move(r);
    }
    throw ERefused{404, "saved.notfound", ""};
  }

  // Looks only at the caller's own reports: another user's shared one may have the same name.
  // `self` is the report being changed, so that keeping its name is no clash, or 0 for a new one.
  void RefuseTakenName(const TCaller& caller, const std::string& name, int64_t self) {
    for (const TSavedReport& r : FService->ListReports(caller.Name)) {
      if (r.Owner == caller.Name && r.Name == name && r.Id != self) {
        throw ERefused{400, "saved.taken", ""};
      }
    }
  }

  void ListReports(const TCaller& caller, const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const TSavedReport& r : FService->ListReports(caller.Name)) {
      list.push_back({{"id", r.Id},
                      {"name", r.Name},
                      {"owner", r.Owner},
                      {"mine", r.Owner == caller.Name},
                      {"shared", r.Shared},
                      {"format", r.Format},
                      {"params", ParamsJson(r.Params)},
                      {"ageing", AgeingJson(r.Params)}});
    }
    json formats = json::array();
    for (const char* f : kScheduleFormats) {
      // Offers only the formats this program can write; AddSchedule makes the same check again on
      // what comes back.
      if (FindFormat(f) != nullptr) formats.push_back(f);
    }
    SendJson(res, 200,
             {{"reports", list},
              {"formats", formats},
              {"folder", !FService->DeliveryFolder().empty()},
              {"mail", FService->MailConfigured()}});
  }

  void SaveReport(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    const json body = ReadBody(req);
    TSavedReport r;
    // A missing name arrives as null, which NameOf refuses.
    r.Name = NameOf(body.value("name", json()));
    r.Owner = caller.Name;
    r.Shared = body.value("shared", false);
    r.Params = ParamsOf(body.value("params", json::array()));
    CheckCompanies(*caller.User, r.Params);
    // Appended only after ParamsOf has run, because ParamsOf refuses ageing entries. From here on
    // r.Params holds both kinds, and ParamsJson and AgeingJson separate them again.
    for (TParamAssignment& p : AgeingOf(body.value("ageing", json()))) r.Params.push_back(std::move(p));
    RefuseTakenName(caller, r.Name, 0);
    r.Id = FService->SaveReport(r);
    Audit(caller, req, "saved report",
          {{"id", r.Id}, {"name", r.Name}, {"shared", r.Shared}, {"params", ParamsJson(r.Params)},
           {"outcome", "saved"}});
    SendJson(res, 201, {{"id", r.Id}});
  }

  // Changes only the fields the body has and leaves the others as Visible found them. The ageing
  // is looked at only when "params" is there too.
  void ChangeReport(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    const json body = ReadBody(req);
    TSavedReport r = Visible(caller, IdOf(req), true);
    if (body.contains("name")) r.Name = NameOf(body["name"]);
    if (body.contains("shared")) {
      if (!body["shared"].is_boolean()) throw ERefused{400, "json.bad", ""};
      r.Shared = body["shared"].get<bool>();
    }
    if (body.contains("params")) {
      // ParamsJson leaves the ageing out of what the page gets, so new parameters come without it
      // and the old entries must be carried over. A report with one parameter and the ranges
      // "30,60,90", sent a new value for the parameter alone, keeps its ranges; sent "ageing":
      // null as well, it loses them.
      std::vector<TParamAssignment> kept;
      for (const TParamAssignment& p : r.Params) {
        if (IsAgeingEntry(p)) kept.push_back(p);
      }
      r.Params = ParamsOf(body["params"]);
      CheckCompanies(*caller.User, r.Params);
      if (body.contains("ageing")) kept = AgeingOf(body["ageing"]);
      r.Params.insert(r.Params.end(), kept.begin(), kept.end());
    }
    RefuseTakenName(caller, r.Name, r.Id);
    FService->UpdateReport(r, caller.Name);
    Audit(caller, req, "saved report",
          {{"id", r.Id}, {"name", r.Name}, {"shared", r.Shared}, {"outcome", "changed"}});
    SendJson(res, 200, {{"id", r.Id}});
  }

  void DeleteReport(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    // Fetched before the deletion, both to refuse a report that is not the caller's and to have
    // its name for the audit afterwards.
    const TSavedReport r = Visible(caller, IdOf(req), true);
    FService->DeleteReport(r.Id, caller.Name);
    Audit(caller, req, "saved report", {{"id", r.Id}, {"name", r.Name}, {"outcome", "deleted"}});
    SendJson(res, 200, {{"id", r.Id}});
  }

  // The schedules of the caller's own reports (a shared report's schedules are its owner's:
  // their addresses and folders are not shown to others).
  void ListSchedules(const TCaller& caller, const httplib::Request&, httplib::Response& res) {
    // The service's list of schedules is not asked for by user, so it is narrowed here to the
    // reports the caller owns; ListReports alone would let shared ones through.
    std::vector<int64_t> mine;
    for (const TSavedReport& r : FService->ListReports(caller.Name)) {
      if (r.Owner == caller.Name) mine.push_back(r.Id);
    }
    json list = json::array();
    for (const TScheduler::TScheduleView& v : FService->ListSchedules(5)) {
      const TSchedule& s = v.Schedule;
      if (std::find(mine.begin(), mine.end(), s.ReportId) == mine.end()) continue;
      json destinations = json::array();
      for (const TDestination& d : s.Destinations) {
        // Folders are stored as full paths and shown relative to the delivery folder; an e-mail
        // target is shown as stored.
        destinations.push_back({{"kind", d.Kind}, {"target", d.Kind == "folder" ? FolderShown(d.Target) : d.Target}});
      }
      json recent = json::array();
      for (const TOccurrence& o : v.Recent) recent.push_back(OccurrenceJson(o, s.Zone));
      list.push_back({{"id", s.Id},
                      {"report", s.ReportId},
                      {"reportName", v.ReportName},
                      {"rule", FormatScheduleRule(s.Rule)},
                      {"format", s.Format},
                      {"destinations", destinations},
                      {"next", LocalTimeText(s.NextDue, s.Zone)},
                      {"recent", recent}});
    }
    SendJson(res, 200, {{"schedules", list}});
  }

  // A folder destination as the page gave it: a subfolder of --delivery-folder ("" the folder
  // itself), relative, without "..", existing. Gives the folder's full path.
  std::string FolderOf(const json& value) {
    const std::string& root = FService->DeliveryFolder();
    if (root.empty()) throw ERefused{400, "schedule.nofolder", ""};
    if (!value.is_string()) throw ERefused{400, "schedule.folder", ""};
    const std::string text = value.get<std::string>();
    if (text.size() > 512) throw ERefused{400, "schedule.folder", ""};
    for (unsigned char c : text) {
      // Refused on every platform, though only Windows reads them as a separator and a drive mark,
      // so that the text means the same path everywhere.
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') throw ERefused{400, "schedule.folder", ""};
    }
    const fs::path sub = PathFromUtf8(text);
    // is_absolute alone is not enough: on Windows "/x" has a root directory but no drive and so is
    // not absolute, yet joining it to the root would drop the root's own directories.
    if (sub.is_absolute() || sub.has_root_name() || sub.has_root_directory()) {
      throw ERefused{400, "schedule.folder", ""};
    }
    // Compares whole components, so a folder called "a..b" is allowed. It must come before
    // lexically_normal, which folds ".." away and would leave nothing to find.
    for (const fs::path& part : sub) {
      if (part == "..") throw ERefused{400, "schedule.folder", ""};
    }
    // With the root "/srv/out", "mese/./nord/" becomes "/srv/out/mese/nord/" and "" becomes
    // "/srv/out/"; the loop below takes the last separator off, but never shortens the path below
    // the root's length, so a root of "/" stays whole.
    const fs::path full = (PathFromUtf8(root) / sub).lexically_normal();
    std::error_code error;
    // The overload with an error code gives false when the path cannot be examined, so that case
    // too is answered as a missing folder instead of throwing.
    if (!fs::is_directory(full, error)) throw ERefused{400, "schedule.folder.missing", text};
    std::string out = Utf8OfPath(full);
    while (out.size() > root.size() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    return out;
  }

  // A folder as the page shows it: relative to --delivery-folder.
  std::string FolderShown(const std::string& target) const {
    // The way back from FolderOf: under the root "/srv/out", "/srv/out/mese/nord" is shown as
    // "mese/nord" and the root itself as ".". A target that does not begin with the root, as when
    // the delivery folder has been changed since, is shown in full.
    const std::string& root = FService->DeliveryFolder();
    if (!root.empty() && target.rfind(root, 0) == 0) {
      std::string rest = target.substr(root.size());
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.erase(0, 1);
      return rest.empty() ? "." : rest;
    }
    return target;
  }

  void AddSchedule(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    const json body = ReadBody(req);
    if (!body.contains("report") || !body["report"].is_number_integer()) {
      throw ERefused{400, "saved.notfound", ""};
    }
    // Asks for the right to change the report, so only its owner can schedule it; for another's
    // shared report the answer is 403.
    const TSavedReport r = Visible(caller, body["report"].get<int64_t>(), true);
    TSchedule s;
    s.ReportId = r.Id;
    try {
      // A rule that is not a string makes value() throw a json exception, caught below so that it
      // gets the same answer as a rule that does not parse.
      s.Rule = ParseScheduleRule(body.value("rule", std::string()));
    } catch (const EUsageError&) {
      throw ERefused{400, "schedule.rule", ""};
    } catch (const json::exception&) {
      throw ERefused{400, "schedule.rule", ""};
    }
    // A missing format or one that is not a string becomes "", which is not in the list and so is
    // refused below.
    s.Format = body.contains("format") && body["format"].is_string() ? body["format"].get<std::string>() : "";
    if (std::find_if(std::begin(kScheduleFormats), std::end(kScheduleFormats),
                     [&](const char* f) { return s.Format == f; }) == std::end(kScheduleFormats) ||
        FindFormat(s.Format) == nullptr) {
      throw ERefused{400, "schedule.format", ""};
    }
    // The presence of the field counts, not its text: "" is a valid destination, the delivery
    // folder itself.
    if (body.contains("folder")) s.Destinations.push_back({"folder", FolderOf(body["folder"])});
    if (body.contains("emails")) {
      if (!FService->MailConfigured()) throw ERefused{400, "schedule.nomail", ""};
      if (!body["emails"].is_string()) throw ERefused{400, "schedule.emails", ""};
      const std::string emails = body["emails"].get<std::string>();
      try {
        // The throw leads into the catch below, so that a text too long, one without addresses and
        // one that does not parse all get the same answer. The addresses stay together as one
        // destination, in the text as given.
        if (emails.size() > 2000 || SplitMailAddresses(emails).empty()) throw EUsageError("");
      } catch (const EUsageError&) {
        throw ERefused{400, "schedule.emails", ""};
      }
      s.Destinations.push_back({"email", emails});
    }
    if (s.Destinations.empty()) throw ERefused{400, "schedule.destination", ""};
    s.Id = FService->AddSchedule(s, caller.Name);
    json destinations = json::array();
    // The audit gets the folder's full path, unlike the page, which gets it through FolderShown.
    for (const TDestination& d : s.Destinations) destinations.push_back({{"kind", d.Kind}, {"target", d.Target}});
    Audit(caller, req, "schedule",
          {{"id", s.Id}, {"report", r.Id}, {"rule", FormatScheduleRule(s.Rule)}, {"format", s.Format},
           {"destinations", destinations}, {"outcome", "added"}});
    SendJson(res, 201, {{"id", s.Id}});
  }

  // The schedule `id` when it is of one of the caller's own reports; 404 otherwise.
  TSchedule OwnSchedule(const TCaller& caller, int64_t id) {
    // Finds the schedule first and then its report among the caller's own; a schedule of another's
    // report runs through both loops to the same 404 as an unknown id.
    for (TScheduler::TScheduleView& v : FService->ListSchedules(0)) {
      if (v.Schedule.Id != id) continue;
      for (const TSavedReport& r : FService->ListReports(caller.Name)) {
        if (r.Id == v.Schedule.ReportId && r.Owner == caller.Name) return std::move(v.Schedule);
      }
    }
    throw ERefused{404, "schedule.notfound", ""};
  }

  void RunNow(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    const TSchedule s = OwnSchedule(caller, IdOf(req));
    const int64_t occurrence = FService->RunNow(s.Id);
    Audit(caller, req, "schedule", {{"id", s.Id}, {"occurrence", occurrence}, {"outcome", "run now"}});
    // The answer is 202 because it carries the occurrence's id, not the outcome of its delivery.
    SendJson(res, 202, {{"id", s.Id}, {"occurrence", occurrence}});
  }

  void DeleteSchedule(const TCaller& caller, const httplib::Request& req, httplib::Response& res) {
    // Needed before the deletion: it is what refuses a schedule of somebody else's report.
    const TSchedule s = OwnSchedule(caller, IdOf(req));
    FService->DeleteSchedule(s.Id, caller.Name);
    Audit(caller, req, "schedule", {{"id", s.Id}, {"outcome", "deleted"}});
    SendJson(res, 200, {{"id", s.Id}});
  }

  TAccess& FAccess;
  TAudit& FAudit;
  // Borrowed, and null when there is no service; Route checks it before each handler, so the
  // handlers use it unchecked.
  TScheduleDesk* FService;
};

}  // namespace

void AddScheduleRoutes(httplib::Server& server, TAccess& access, TAudit& audit,
                       TScheduleDesk* service) {
  // The shared_ptr made here ends with the statement, and the handlers' copies then keep the
  // routes. So `access` and `audit`, held by reference, must outlive the server's handlers.
  std::make_shared<TScheduleRoutes>(access, audit, service)->Add(server);
}

}  // namespace zk
