// Connection texts of the PostgreSQL driver: parsing, the session settings added to every
// connection, and keeping passwords out of messages.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/data/postgres/PgInternal.h"
#include "platform/Exception.h"

namespace zk {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

void AddSecret(std::vector<std::string>& secrets, std::string_view raw, bool uri) {
  if (raw.empty()) return;
  secrets.emplace_back(raw);
  if (uri) {
    std::string decoded = PercentDecode(raw);
    if (decoded != raw) secrets.push_back(std::move(decoded));
  }
}

void FindUriPasswords(std::string_view text, std::vector<std::string>& secrets) {
  size_t schemeEnd = text.find("://");
  std::string_view rest = text.substr(schemeEnd + 3);
  size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    size_t colon = userInfo.find(':');
    if (colon != std::string_view::npos) AddSecret(secrets, userInfo.substr(colon + 1), true);
  }
  size_t query = rest.find('?');
  if (query == std::string_view::npos) return;
  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos && PercentDecode(item.substr(0, eq)) == "password") {
      AddSecret(secrets, item.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
}

void FindKeyValuePasswords(std::string_view text, std::vector<std::string>& secrets) {
  size_t pos = 0;
  while ((pos = text.find("password", pos)) != std::string_view::npos) {
    size_t i = pos + 8;
    pos = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
    } else {
      for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
    }
    AddSecret(secrets, value, false);
  }
}

struct TzkConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

std::vector<std::string> FindPasswordsInText(std::string_view text) {
  std::vector<std::string> secrets;
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    FindUriPasswords(text, secrets);
  } else {
    FindKeyValuePasswords(text, secrets);
  }
  return secrets;
}

std::string ScrubSecrets(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = message.find(secret, pos)) != std::string::npos) {
      message.replace(pos, secret.size(), "********");
      pos += 8;
    }
  }
  return message;
}

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    if (std::isspace(static_cast<unsigned char>(message[i]))) {
      size_t j = i;
      bool lineBreak = false;
      while (j < message.size() && std::isspace(static_cast<unsigned char>(message[j]))) {
        lineBreak = lineBreak || message[j] == '\n' || message[j] == '\r';
        ++j;
      }
      if (lineBreak) {
        out.push_back(' ');
      } else {
        out.append(message.substr(i, j - i));
      }
      i = j;
    } else {
      out.push_back(message[i++]);
    }
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

TzkPgConnectParams ParsePgConnectText(const std::string& given, bool readOnly,
                                      const TzkWaitLimits& limits) {
  // libpq knows the URI schemes in lower case only and no leading blanks.
  std::string text(given.substr(std::min(given.size(), given.find_first_not_of(" \t\r\n"))));
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      text.replace(0, scheme.size(), scheme);
      break;
    }
  }
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, TzkConninfoFree> parsed(PQconninfoParse(text.c_str(), &error));
  if (!parsed) {
    std::string message = error ? OneLine(error) : "out of memory";
    if (error) PQfreemem(error);
    throw EDatabaseError("Invalid PostgreSQL connection text: " +
                         ScrubSecrets(message, FindPasswordsInText(text)));
  }

  TzkPgConnectParams params;
  params.Secrets = FindPasswordsInText(text);
  std::string options;
  bool optionsGiven = false;
  bool connectTimeoutGiven = false;
  for (PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    std::string value = option->val;
    if (keyword == "options") {
      options = value;
      optionsGiven = true;
      continue;
    }
    // Fixed by the driver: texts are UTF-8 throughout the system.
    if (keyword == "client_encoding" || keyword == "fallback_application_name") continue;
    if (keyword == "password") params.Secrets.push_back(value);
    if (keyword == "connect_timeout") connectTimeoutGiven = true;
    if (keyword == "host") params.Host = value;
    if (keyword == "port") params.Port = value;
    if (keyword == "dbname") params.DbName = value;
    params.Keywords.emplace_back(keyword);
    params.Values.push_back(std::move(value));
  }
  if (!optionsGiven) {
    if (const char* env = std::getenv("PGOPTIONS")) options = env;
  }
  if (!connectTimeoutGiven && std::getenv("PGCONNECT_TIMEOUT") == nullptr &&
      limits.ConnectSeconds > 0) {
    params.ConnectTimeout = limits.ConnectSeconds;
    params.Keywords.emplace_back("connect_timeout");
    params.Values.push_back(std::to_string(limits.ConnectSeconds));
  }
  // A statement_timeout of the text's own options (or PGOPTIONS) is kept as it is.
  std::string added;
  if (options.find("statement_timeout") == std::string::npos && limits.StatementSeconds > 0) {
    params.StatementTimeout = limits.StatementSeconds;
    added = " -c statement_timeout=" + std::to_string(limits.StatementSeconds) + "s";
  }
  // The server's JIT compiler is off unless the text's options turn it on: its compile time
  // grows faster than the expression it compiles, so a filter of a few thousand ranges took
  // seconds to compile for a statement that runs in a tenth of one, while the report's usual
  // statements run as fast without it.
  // Hash aggregation is off too, unless the text's options turn it on: the report groups
  // installments by their payment dates, nearly a group per row, and the planner, which
  // cannot tell how the composite keys of the joined tables match, expects a tenth of the
  // groups and picks a hash table that outgrows work_mem, spills and is sorted once more;
  // grouping by a sort, the plan it already chose for the bills payable, took a third less
  // time at 100k bills and no more at 1M.
  // Parallel scans are considered from tables of 1 MB, not the server's 8 MB, unless the
  // text's options say otherwise: the report reads the bill tables whole over its period, and
  // at some 100k bills (12 MB of installments) the planner gave their join and sort a single
  // worker, or none, where two took a third less time. Only the size at which the planner
  // weighs a parallel plan moves: how many workers a statement and the server may have stays
  // the server's (max_parallel_workers_per_gather, max_parallel_workers).
  options = "-c jit=off -c enable_hashagg=off -c min_parallel_table_scan_size=1MB" +
            (options.empty() ? std::string() : " " + options);
  // Appended last so that they override the same settings given by the text: the driver reads
  // dates in ISO form and relies on exact float output; a report may never write.
  options += ' ';
  options += "-c DateStyle=ISO,YMD -c extra_float_digits=3" + added;
  if (readOnly) options += " -c default_transaction_read_only=on";
  params.Keywords.emplace_back("options");
  params.Values.push_back(std::move(options));
  params.Keywords.emplace_back("client_encoding");
  params.Values.emplace_back("UTF8");
  params.Keywords.emplace_back("fallback_application_name");
  params.Values.emplace_back("zkhost");
  return params;
}

}  // namespace zk
