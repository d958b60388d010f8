#pragma once

// Who may use the browser interface, checked before any route runs (TReportServer's
// pre-routing step):
// - the Host check (HostCheck.h): 403 for a name that is not this server's;
// - the site check: a POST, or any request of /api/ or /report., that a page of another site
//   sent is refused (403);
// - sign-in, one of two ways:
//   * a token (no users file, on loopback): a random 256-bit token in the link the server
//     prints; the first visit with ?token=... is exchanged for a session cookie and sent on to
//     the same address without the token; scripts send "Authorization: Bearer TOKEN";
//   * a users file: /signin shows a form; a right name and password start a session. Wrong
//     names and wrong passwords answer alike, in the same time (a password is checked against a
//     hash in either case), and failures are limited per client address and per name (429 with
//     Retry-After).
//   A session is a cookie "zk_session" (HttpOnly; SameSite=Strict; Path=/; Secure under TLS),
//   held in memory: a restart signs everyone out. It ends after the idle time and at
//   POST /signout.
// Only the page's script and styles (/app.js, /app.css) and /signin are served without a
// session. Every refusal and sign-in is written to the audit when there is one.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/serve/Audit.h"
#include "app/serve/HostCheck.h"
#include "app/serve/RateLimit.h"
#include "app/serve/Sessions.h"
#include "app/serve/UsersFile.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zk {

struct TAccessSetup {
  std::string ListenHost;
  std::vector<std::string> AllowedHosts;  // --allow-host
  std::optional<TUsersFile> Users;        // none: the token
  std::chrono::seconds SessionIdle{8 * 3600};
  bool Tls = false;
  int SignInFailures = 5;  // per client and per name, in SignInWindow
  std::chrono::seconds SignInWindow{60};
  TAudit* Audit = nullptr;  // borrowed; may be null
};

// The person a request is from.
struct TCaller {
  const TUser* User = nullptr;  // never null in a TCaller given out
  std::string Name;             // as written in the audit ("token" for the token's holder)
};

class TAccess {
 public:
  explicit TAccess(TAccessSetup setup);

  // The token of the printed link; empty with a users file.
  const std::string& Token() const { return FToken; }

  // Checks `req`. True when it has been answered here (refused, or a route of sign-in); false
  // when the route may run, for the caller that Caller gives.
  bool Answered(const httplib::Request& req, httplib::Response& res);
  // The signed-in caller of `req`, or nothing.
  std::optional<TCaller> Caller(const httplib::Request& req);
  // POST /signin, the route (its body is read only once routed; Answered lets it through
  // with a users file).
  void SignIn(const httplib::Request& req, httplib::Response& res);

 private:
  void SignOut(const httplib::Request& req, httplib::Response& res);
  void ExchangeToken(const httplib::Request& req, httplib::Response& res,
                     const std::string& token);
  void Refuse(const httplib::Request& req, httplib::Response& res, int status,
              const std::string& message, const std::string& user = "");
  std::string SessionCookie(const std::string& id) const;
  void Audit(const std::string& user, const httplib::Request& req, const std::string& action,
             nlohmann::json details);

  TAccessSetup FSetup;
  THostCheck FHosts;
  TSessions FSessions;
  TRateLimit FByClient;
  TRateLimit FByName;
  std::string FToken;
  TUser FTokenUser;         // every company
  std::string FDummyHash;   // what an unknown name's password is checked against
};

}  // namespace zk
