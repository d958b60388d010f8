/*
 * Decides from header text alone whether a request names this server and whether it comes from the
 * server's own pages. THostCheck::Allows reduces the Host value to a bare lower-case name with
 * HostNameOf, then accepts a loopback address or a name from the list built in the constructor.
 * JudgeSite is independent of that list: it compares scheme and host:port of the Origin or Referer
 * with those of the request. Text that cannot be parsed ends in refusal or CrossSite, not in an
 * error.
 */
#include "app/serve/HostCheck.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zk {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The "host[:port]" of an Origin or Referer ("https://a.example:8443/x" gives
// "a.example:8443"), lower-cased, and its scheme; false when it has no "scheme://".
bool SplitUrl(std::string_view url, std::string& scheme, std::string& authority) {
  const size_t mark = url.find("://");
  if (mark == std::string_view::npos || mark == 0) return false;
  scheme = Lower(url.substr(0, mark));
  std::string_view rest = url.substr(mark + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // user info: never a page's own
  authority = Lower(rest);
  return !authority.empty();
}

// "name" and "name:80" for http are one origin; the default port is dropped.
std::string WithoutDefaultPort(std::string authority, std::string_view scheme) {
  const std::string_view port = scheme == "https" ? ":443" : ":80";
  // The size must be strictly greater, so an authority that is nothing but ":80" is not cut down
  // to an empty string.
  if (authority.size() > port.size() &&
      authority.compare(authority.size() - port.size(), port.size(), port) == 0) {
    authority.resize(authority.size() - port.size());
  }
  return authority;
}

}  // namespace

// An IPv6 address must come in brackets. A bare "::1" is cut at its first colon, leaving ":1" as
// the port, which is not all digits, so the result is empty. "name:" fails too, because AllDigits
// refuses an empty port.
std::string HostNameOf(std::string_view value) {
  std::string_view name;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return {};
    name = value.substr(1, close - 1);
    const std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
      if (!AllDigits(port)) return {};
    }
    if (name.empty() || name.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return {};
    }
    return Lower(name);
  }
  const size_t colon = value.find(':');
  name = value.substr(0, colon);
  if (colon != std::string_view::npos) {
    port = value.substr(colon + 1);
    if (!AllDigits(port)) return {};
  }
  if (name.empty()) return {};
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_')) {
      return {};
    }
  }
  return Lower(name);
}

bool IsLoopbackAddress(std::string_view name) {
  if (name == "::1") return true;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // At most three digits reach std::stoi, so it can neither overflow nor meet a non-digit. The
    // order of the tests matters for that.
    if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Names are compared whole with what HostNameOf returns, so an entry matches only when it has no
// brackets and no port.
THostCheck::THostCheck(std::string listenHost, std::vector<std::string> allowed) {
  FNames.push_back("localhost");
  const std::string listen = Lower(listenHost);
  // A wildcard address is no name a client uses for this server.
  if (listen != "0.0.0.0" && listen != "::" && !listen.empty()) FNames.push_back(listen);
  for (const std::string& name : allowed)
    FNames.push_back(Lower(name));
}

bool THostCheck::Allows(std::string_view hostHeader) const {
  const std::string name = HostNameOf(hostHeader);
  if (name.empty()) return false;
  if (IsLoopbackAddress(name)) return true;
  return std::find(FNames.begin(), FNames.end(), name) != FNames.end();
}

TSiteVerdict JudgeSite(std::string_view secFetchSite, std::string_view origin,
                       std::string_view referer, std::string_view hostHeader,
                       std::string_view scheme) {
  if (!secFetchSite.empty()) {
    const std::string site = Lower(secFetchSite);
    return site == "same-origin" || site == "none" ? TSiteVerdict::SameOrigin
                                                   : TSiteVerdict::CrossSite;
  }
  // Referer counts only when Origin is empty; an Origin that is present but does not match is not
  // rescued by a matching Referer.
  const std::string_view source = !origin.empty() ? origin : referer;
  if (source.empty()) return TSiteVerdict::Unknown;
  std::string sourceScheme;
  std::string authority;
  if (!SplitUrl(source, sourceScheme, authority) || sourceScheme != scheme) {
    return TSiteVerdict::CrossSite;  // "null" (an opaque origin) among them
  }
  const std::string own = WithoutDefaultPort(Lower(hostHeader), scheme);
  return WithoutDefaultPort(authority, sourceScheme) == own ? TSiteVerdict::SameOrigin
                                                            : TSiteVerdict::CrossSite;
}

}  // namespace zk
