/*
 * Decides for each request whether it is answered here or goes on to its route. Answered runs the
 * checks in a fixed order: host, site, open paths, token exchange, then the session through
 * Caller. Both ways of signing in end in the same session store and cookie, so later requests
 * differ only in which user Caller gives. Whether FSetup.Users is set selects the way: without it
 * FToken is filled, with it FToken stays empty and the token branches are off.
 */
#include "app/serve/Access.h"

#include <httplib.h>

#include <utility>

#include "app/common/AppError.h"
#include "app/serve/Catalogue.h"
#include "app/serve/RequestParams.h"
#include "app/serve/Secrets.h"

namespace zk {

namespace {

constexpr const char* kCookie = "zk_session";
constexpr const char* kTextType = "text/plain; charset=utf-8";
// These pages run no script. Styles come from this server (/app.css), and form-action 'self' is
// what lets the form post to /signin.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// compare clamps the length, so a text shorter than the prefix is simply unequal: "/ap" does not
// start with "/api/".
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether a request acts or reads report data: every POST, /api/ and /report.*.
bool Acts(const httplib::Request& req) {
  return req.method == "POST" || StartsWith(req.path, "/api/") || StartsWith(req.path, "/report.");
}

// One pass over the bytes, so the & of a replacement is not escaped again: a<b gives a&lt;b. Both
// quotes are covered, which makes the result fit for attribute values too.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string SignInPage(const std::string& message) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(CatalogueLanguage()) +
                     "\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                     "<title>" + Escaped(Tr("signin.title")) + " · Conferência de Duplicatas</title>\n"
                     "<link rel=\"stylesheet\" href=\"/app.css\">\n</head>\n<body class=\"signin\">\n"
                     "<header class=\"bar\"><h1>Conferência de Duplicatas</h1></header>\n"
                     "<main class=\"signin-box\">\n<h2>" + Escaped(Tr("signin.title")) + "</h2>\n";
  // An empty message is the first visit: no error paragraph. The name that was typed is not shown
  // back.
  if (!message.empty()) {
    html += "<p class=\"error\" role=\"alert\" id=\"signin-error\">" + Escaped(message) + "</p>\n";
  }
  html += "<form method=\"post\" action=\"/signin\" id=\"signin\">\n"
          "<label>" + Escaped(Tr("signin.user")) +
          " <input name=\"user\" id=\"user\" autocomplete=\"username\" required autofocus "
          "maxlength=\"64\"></label>\n"
          "<label>" + Escaped(Tr("signin.password")) +
          " <input name=\"password\" id=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required maxlength=\"1024\"></label>\n"
          "<button type=\"submit\" class=\"primary\">" + Escaped(Tr("signin.submit")) +
          "</button>\n</form>\n</main>\n</body>\n</html>\n";
  return html;
}

void SendPage(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_content(html, "text/html; charset=utf-8");
}

// A refusal as the route's kind of answer: JSON {"error"} for /api/, text otherwise.
void SendRefusal(const httplib::Request& req, httplib::Response& res, int status,
                 const std::string& message) {
  res.status = status;
  if (StartsWith(req.path, "/api/")) {
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json; charset=utf-8");
  } else {
    res.set_content(message + "\n", kTextType);
  }
}

// The value of cookie `name` in a Cookie header, or "".
std::string CookieValue(const std::string& header, const std::string& name) {
  // Pieces are cut at ';' and lose their leading spaces. From "a=1; zk_session=abc" the second
  // piece is "zk_session=abc", whose '=' stands at index 10, and the result is "abc". Requiring
  // '=' right after the name keeps "zk_session2=x" from matching. The first match wins.
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string piece = header.substr(start, end - start);
    start = end + 1;
    const size_t b = piece.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    piece = piece.substr(b);
    if (piece.size() > name.size() && StartsWith(piece, name) && piece[name.size()] == '=') {
      return piece.substr(name.size() + 1);
    }
  }
  return {};
}

std::string BearerOf(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme is matched exactly, with its one space; any other Authorization header counts as no
  // bearer.
  return StartsWith(auth, kBearer) ? auth.substr(kBearer.size()) : std::string();
}

// The value of `name` in the query of `req` ("" when absent), as given.
std::string QueryValue(const httplib::Request& req, const std::string& name) {
  const size_t mark = req.target.find('?');
  if (mark == std::string::npos) return {};
  // A query that does not parse counts as having no such value, so the request goes on to the
  // session check instead of failing here. Of repeated names the first is taken.
  try {
    for (const TParamAssignment& p : ParseQueryParams(std::string_view(req.target).substr(mark + 1))) {
      if (p.Name == name) return p.Value;
    }
  } catch (const Exception&) {
  }
  return {};
}

}  // namespace

// The other members read FSetup and not the moved-from parameter. This relies on FSetup being
// declared first in the class, as members are initialised in order of declaration.
TAccess::TAccess(TAccessSetup setup)
    : FSetup(std::move(setup)),
      FHosts(FSetup.ListenHost, FSetup.AllowedHosts),
      FSessions(FSetup.SessionIdle),
      FByClient(FSetup.SignInFailures, FSetup.SignInWindow),
      FByName(FSetup.SignInFailures, FSetup.SignInWindow) {
  InitSecrets();
  FTokenUser.Name = "token";
  FTokenUser.AllCompanies = true;
  if (FSetup.Users) {
    // The hash of a random password that is not kept. SignIn checks against it when the name is
    // unknown.
    FDummyHash = HashPassword(RandomHex(16));
  } else {
    FToken = RandomHex(32);
  }
}

void TAccess::Audit(const std::string& user, const httplib::Request& req,
                    const std::string& action, nlohmann::json details) {
  // Without an audit this does nothing, so callers need not test for one.
  if (FSetup.Audit != nullptr) FSetup.Audit->Write(user, req.remote_addr, action, std::move(details));
}

// Writes the audit record, then answers. The user stays "" when the caller is not known, as in the
// checks that come before the session is looked up.
void TAccess::Refuse(const httplib::Request& req, httplib::Response& res, int status,
                     const std::string& message, const std::string& user) {
  Audit(user, req, "refused",
        {{"method", req.method}, {"path", req.path}, {"outcome", status}, {"message", message}});
  SendRefusal(req, res, status, message);
}

// No Max-Age is given, so the browser drops the cookie when its own session ends; the idle time is
// kept on the server. Secure is added only under TLS, since over plain HTTP it could keep the
// cookie from being stored or sent.
std::string TAccess::SessionCookie(const std::string& id) const {
  return std::string(kCookie) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/" +
         (FSetup.Tls ? "; Secure" : "");
}

// The token as bearer is tried first, then a session id from the cookie, then the bearer as a
// session id. The TCaller given for the token points into this object and must not outlive it.
std::optional<TCaller> TAccess::Caller(const httplib::Request& req) {
  std::string id = CookieValue(req.get_header_value("Cookie"), kCookie);
  const std::string bearer = BearerOf(req);
  if (!FToken.empty() && !bearer.empty() && SameSecret(bearer, FToken)) {
    return TCaller{&FTokenUser, FTokenUser.Name};
  }
  if (id.empty()) id = bearer;  // a session id given by a script
  if (id.empty()) return std::nullopt;
  const std::optional<std::string> name = FSessions.Use(id);
  if (!name) return std::nullopt;
  if (!FSetup.Users) return TCaller{&FTokenUser, FTokenUser.Name};
  // The name is looked up on every request, so a user whom Find no longer gives is refused even
  // while the session lives.
  const TUser* user = FSetup.Users->Find(*name);
  if (user == nullptr) return std::nullopt;
  return TCaller{user, user->Name};
}

bool TAccess::Answered(const httplib::Request& req, httplib::Response& res) {
  // Comes first because JudgeSite below is given the same Host header, which has then already
  // passed this check.
  if (!FHosts.Allows(req.get_header_value("Host"))) {
    Refuse(req, res, 403, Tr("host.refused"));
    return true;
  }
  const bool acts = Acts(req);
  const TSiteVerdict site =
      JudgeSite(req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Origin"),
                req.get_header_value("Referer"), req.get_header_value("Host"),
                FSetup.Tls ? "https" : "http");
  // Every POST acts, so this also covers /signin and /signout. A plain GET of a page, such as one
  // reached by a link from elsewhere, goes on.
  if (acts && site == TSiteVerdict::CrossSite) {
    Refuse(req, res, 403, Tr("site.refused"));
    return true;
  }
  // What any visitor may have: the page's script and styles, which hold no data.
  if (req.method == "GET" && (req.path == "/app.css" || req.path == "/app.js")) return false;
  if (req.path == "/signin") {
    // With the token there is no form, hence 404. With a users file, any method other than POST
    // gets the empty form.
    if (!FSetup.Users) {
      SendPage(res, 404, "<!DOCTYPE html><p>" + Escaped(Tr("signin.off")) + "</p>\n");
    } else if (req.method == "POST") {
      return false;  // the route of SignIn, once the body is read
    } else {
      SendPage(res, 200, SignInPage(""));
    }
    return true;
  }
  // Runs before the session is looked up, because the first visit has no cookie yet. A visit with
  // the token starts a new session even when the browser already holds one.
  if (!FToken.empty() && req.method == "GET") {
    const std::string token = QueryValue(req, "token");
    if (!token.empty()) {
      ExchangeToken(req, res, token);
      return true;
    }
  }
  const std::optional<TCaller> caller = Caller(req);
  if (!caller) {
    // Only the start page leads to the form, and this redirect is not audited as a refusal. Other
    // paths get 401, so that a script or an /api/ call sees an error and not a page of HTML.
    if (req.method == "GET" && req.path == "/" && FSetup.Users) {
      res.status = 303;
      res.set_header("Location", "/signin");
      return true;
    }
    Refuse(req, res, 401, FSetup.Users ? Tr("auth.needed") : Tr("auth.link"));
    return true;
  }
  // Reached only with a caller: signing out without a session has already been answered 401.
  if (req.path == "/signout" && req.method == "POST") {
    SignOut(req, res);
    return true;
  }
  return false;
}

void TAccess::ExchangeToken(const httplib::Request& req, httplib::Response& res,
                            const std::string& token) {
  if (!SameSecret(token, FToken)) {
    Refuse(req, res, 403, Tr("auth.token"));
    return;
  }
  const std::string id = FSessions.Start(FTokenUser.Name);
  Audit(FTokenUser.Name, req, "sign-in", {{"outcome", "ok"}, {"by", "token"}});
  res.status = 303;
  res.set_header("Set-Cookie", SessionCookie(id));
  // The same address without the token, so that it stays out of the history and the screen;
  // the rest of the query (the form's values) stays.
  std::string rest;
  // The '?' is there: Answered calls this only after QueryValue found a token in the query.
  const size_t mark = req.target.find('?');
  std::string_view query = std::string_view(req.target).substr(mark + 1);
  // Pieces are copied as they stand, still encoded, so the form's values are not altered. For
  // "/?token=T&x=1&&y=2" the token and the empty piece are dropped, "?x=1" is followed by "&y=2",
  // and Location is "/?x=1&y=2".
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, 6) != "token=" && !piece.empty()) {
      rest += (rest.empty() ? "?" : "&") + std::string(piece);
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  res.set_header("Location", req.path + rest);
}

// Needs a users file, as FSetup.Users is used without a test; Answered replies to /signin itself
// when there is none.
void TAccess::SignIn(const httplib::Request& req, httplib::Response& res) {
  // A prefix test, so that a "; charset=..." after the type is accepted.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    SendPage(res, 415, SignInPage(Tr("signin.form")));
    return;
  }
  std::string name;
  std::string password;
  try {
    // A form body has the syntax of a query. Of a repeated field the last value counts; a missing
    // one stays empty and is judged like any other sign-in.
    for (const TParamAssignment& p : ParseQueryParams(req.body)) {
      if (p.Name == "user") name = p.Value;
      if (p.Name == "password") password = p.Value;
    }
  } catch (const Exception&) {
    SendPage(res, 400, SignInPage(Tr("signin.form")));
    return;
  }
  const std::string client = req.remote_addr;
  // The longer wait holds: 0 s for the client and 12 s for the name give 12. The test comes before
  // the password check, so while it lasts even a right password is refused, no hash is computed
  // and no further failure is counted.
  const int wait = std::max(FByClient.RetryAfter(client), FByName.RetryAfter(name));
  if (wait > 0) {
    Audit(name, req, "sign-in", {{"outcome", "refused"}, {"message", "too many failed sign-ins"}});
    res.set_header("Retry-After", std::to_string(wait));
    SendPage(res, 429, SignInPage(Tr("signin.limit", std::to_string(wait))));
    return;
  }
  const TUser* user = FSetup.Users->Find(name);
  // The same work for a name that is not there: its password is checked against a hash too.
  const bool right = VerifyPassword(user != nullptr ? user->PasswordHash : FDummyHash, password);
  // Both counters are charged, so neither changing names from one address nor changing addresses
  // for one name avoids a limit. Page and audit do not tell which part was wrong.
  if (user == nullptr || !right) {
    FByClient.Fail(client);
    FByName.Fail(name);
    Audit(name, req, "sign-in", {{"outcome", "refused"}, {"message", "wrong user or password"}});
    SendPage(res, 401, SignInPage(Tr("signin.failed")));
    return;
  }
  const std::string id = FSessions.Start(user->Name);
  Audit(user->Name, req, "sign-in", {{"outcome", "ok"}, {"by", "password"}});
  // 303 makes the browser follow with a GET, so reloading the next page does not send the password
  // again.
  res.status = 303;
  res.set_header("Set-Cookie", SessionCookie(id));
  res.set_header("Location", "/");
}

void TAccess::SignOut(const httplib::Request& req, httplib::Response& res) {
  // Taken before the session ends; afterwards the audit could no longer name who signed out.
  const std::optional<TCaller> caller = Caller(req);
  std::string id = CookieValue(req.get_header_value("Cookie"), kCookie);
  // The same precedence as in Caller, so the session ended is the one the request was using.
  if (id.empty()) id = BearerOf(req);
  FSessions.End(id);
  Audit(caller ? caller->Name : "", req, "sign-out", {{"outcome", "ok"}});
  // Max-Age=0 deletes the cookie. Name and Path must match those of SessionCookie, or the browser
  // keeps the old one.
  res.set_header("Set-Cookie", std::string(kCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
                                   (FSetup.Tls ? "; Secure" : ""));
  if (FSetup.Users) {
    res.status = 303;
    res.set_header("Location", "/signin");
  } else {
    // With the token there is no form to return to, so a short closing page is sent.
    SendPage(res, 200, "<!DOCTYPE html><p>" + Escaped(Tr("signout.done")) + "</p>\n");
  }
}

}  // namespace zk
