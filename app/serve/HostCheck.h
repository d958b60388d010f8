#pragma once

// Which requests the server answers at all, and which may act. Two checks, both on the
// request's own headers and nothing else:
// - the Host check: a page that rebinds its own name to this machine's address (DNS
//   rebinding) reaches the server with its own name as Host; only the names this server is
//   known by pass (loopback addresses, localhost, the address it listens on, names given with
//   --allow-host);
// - the site check: a page of another site may make a browser send requests (a form, an
//   <img>, a fetch); the browser says where a request comes from (Sec-Fetch-Site, else
//   Origin, else Referer), and a request that comes from another site must not start a run or
//   read report data.

#include <string>
#include <string_view>
#include <vector>

namespace zk {

// The host name of a Host header value ("Name:8765" gives "name", "[::1]:80" gives "::1"),
// lower-cased; empty when the value is not a host with an optional port.
std::string HostNameOf(std::string_view hostHeader);

// Whether `name` is a loopback address written as one: 127.0.0.0/8 as four decimal
// numbers, or ::1. "127.example.com" is not.
bool IsLoopbackAddress(std::string_view name);

class THostCheck {
 public:
  // `listenHost`: the address listened on ("127.0.0.1", "0.0.0.0", "server.lan"); `allowed`:
  // the --allow-host names.
  THostCheck(std::string listenHost, std::vector<std::string> allowed);

  // Whether a request with this Host header value is for this server: its host is a loopback
  // address, localhost, the listen address (unless a wildcard address) or an allowed name,
  // compared without case. The port is not compared (a proxy may change it). An empty or
  // malformed value fails.
  bool Allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> FNames;  // lower-cased
};

enum class TSiteVerdict {
  SameOrigin,  // the browser says it comes from this server's own page, or the user typed it
  CrossSite,   // from another site (or another origin of this machine: another port)
  Unknown,     // no header says (curl, a script): acceptable only with credentials
};

// Where a request comes from, from its Sec-Fetch-Site, Origin and Referer headers (empty when
// absent), judged by the first one present. `hostHeader` is the request's Host and
// `scheme` "http" or "https". Sec-Fetch-Site "same-origin" and "none" (typed in the address
// bar, a bookmark) are same-origin, anything else cross-site; an Origin or Referer is
// same-origin only when its scheme and host:port are this request's own, and "null" is
// cross-site.
TSiteVerdict JudgeSite(std::string_view secFetchSite, std::string_view origin,
                       std::string_view referer, std::string_view hostHeader,
                       std::string_view scheme);

}  // namespace zk
