// The PostgreSQL row of the engine table. Part of libzkhost, unlike the rest of this folder:
// the text is recognised before the driver's plug-in is loaded, and only for a text it
// recognises.

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "host/data/Driver.h"

namespace zk {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// "postgresql://" and "postgres://" URIs are the engine's by their scheme; a key=value
// connection string ("host=...") by its form.
TzkClaim RecognisePostgresText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://")) {
    return TzkClaim::Scheme;
  }
  // A key=value connection string begins with one of libpq's keywords and '='; a file path
  // that merely contains '=' is no connection string.
  static constexpr std::array<std::string_view, 18> kKeywords = {"host",
                                                                 "hostaddr",
                                                                 "port",
                                                                 "dbname",
                                                                 "user",
                                                                 "password",
                                                                 "passfile",
                                                                 "service",
                                                                 "sslmode",
                                                                 "connect_timeout",
                                                                 "options",
                                                                 "application_name",
                                                                 "sslcert",
                                                                 "sslkey",
                                                                 "sslrootcert",
                                                                 "gssencmode",
                                                                 "target_session_attrs",
                                                                 "client_encoding"};
  size_t end = 0;
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
    ++end;
  }
  std::string_view key = text.substr(0, end);
  std::string_view rest = text.substr(end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return TzkClaim::None;
  return std::find(kKeywords.begin(), kKeywords.end(), key) != kKeywords.end() ? TzkClaim::Shape
                                                                              : TzkClaim::None;
}

}  // namespace

extern const TzkEngine kPostgresEngine;
const TzkEngine kPostgresEngine = {
    .Name = "postgres",
    .Label = "PostgreSQL",
    .Recognise = RecognisePostgresText,
    .NamesFile = false,
    .Open = nullptr,      // the plug-in's (PgConnection.cpp registers it)
    .Describe = nullptr,  // the plug-in's: it masks the password with libpq's parser
    .Plugin = "zkpg",     // loads libpq only for a run that opens PostgreSQL
    .Waits = kWaitConnect | kWaitStatement,
};

}  // namespace zk
