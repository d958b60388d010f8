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

// Where a password stands in a connection text, read by libpq's own grammar: the value's
// place in the text as given and the value as libpq reads it (percent-decoded in a URI,
// unquoted and unescaped in a key=value text). Both "password" and "sslpassword" count.
struct TzkSecretSpan {
  size_t Offset = 0, Length = 0;
  std::string Value;
};

bool IsSecretKeyword(std::string_view keyword) {
  return keyword == "password" || keyword == "sslpassword";
}

size_t SchemeLength(std::string_view text) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return scheme.size();
    }
  }
  return 0;
}

// A URI: "scheme://[user[:password]@]netloc[/dbname][?key=value&...]". As in libpq, the user
// information runs to the first '@' before any '/' (a '?' does not end it), and the query to
// the end, its keys percent-decoded too.
void FindUriSecrets(std::string_view text, size_t from, std::vector<TzkSecretSpan>& spans) {
  size_t p = from;
  while (p < text.size() && text[p] != '@' && text[p] != '/')
    ++p;
  size_t afterUser = from;
  if (p < text.size() && text[p] == '@') {
    const size_t colon = text.find(':', from);
    if (colon < p && colon + 1 < p) {
      spans.push_back({colon + 1, p - colon - 1, PercentDecode(text.substr(colon + 1, p - colon - 1))});
    }
    afterUser = p + 1;
  }
  const size_t query = text.find('?', afterUser);
  if (query == std::string_view::npos) return;
  size_t item = query + 1;
  while (item < text.size()) {
    size_t amp = text.find('&', item);
    if (amp == std::string_view::npos) amp = text.size();
    const size_t eq = text.find('=', item);
    if (eq < amp && IsSecretKeyword(PercentDecode(text.substr(item, eq - item)))) {
      spans.push_back({eq + 1, amp - eq - 1, PercentDecode(text.substr(eq + 1, amp - eq - 1))});
    }
    item = amp + 1;
  }
}

// A key=value text: "key = value" pairs separated by blanks; a value in single quotes may
// hold blanks; a backslash takes the next character as it is, quoted or not.
void FindKeyValueSecrets(std::string_view text, std::vector<TzkSecretSpan>& spans) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i]))
      ++i;
    const size_t keyStart = i;
    while (i < text.size() && !blank(text[i]) && text[i] != '=')
      ++i;
    const std::string_view keyword = text.substr(keyStart, i - keyStart);
    while (i < text.size() && blank(text[i]))
      ++i;
    if (i >= text.size() || text[i] != '=') return;  // libpq refuses the rest
    ++i;
    while (i < text.size() && blank(text[i]))
      ++i;
    const size_t valueStart = i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
      if (i < text.size()) ++i;  // the closing quote
    } else {
      for (; i < text.size() && !blank(text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
    }
    if (IsSecretKeyword(keyword) && i > valueStart) {
      spans.push_back({valueStart, i - valueStart, std::move(value)});
    }
  }
}

std::vector<TzkSecretSpan> FindSecretSpans(std::string_view text) {
  std::vector<TzkSecretSpan> spans;
  const size_t lead = std::min(text.size(), text.find_first_not_of(" \t\r\n"));
  if (const size_t scheme = SchemeLength(text.substr(lead)); scheme > 0) {
    FindUriSecrets(text, lead + scheme, spans);
  } else {
    FindKeyValueSecrets(text, spans);
  }
  return spans;
}

// libpq knows the URI schemes in lower case only and no leading blanks.
std::string NormalisedText(const std::string& given) {
  std::string text(given.substr(std::min(given.size(), given.find_first_not_of(" \t\r\n"))));
  if (const size_t scheme = SchemeLength(text); scheme > 0) {
    for (size_t i = 0; i < scheme; ++i)
      text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

struct TzkConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

std::vector<std::string> FindPasswordsInText(std::string_view text) {
  std::vector<std::string> secrets;
  for (const TzkSecretSpan& span : FindSecretSpans(text)) {
    if (span.Length == 0) continue;
    secrets.emplace_back(text.substr(span.Offset, span.Length));
    if (span.Value != secrets.back() && !span.Value.empty()) secrets.push_back(span.Value);
  }
  return secrets;
}

std::string DescribePgConnectText(const std::string& given) {
  const std::string text = NormalisedText(given);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, TzkConninfoFree> parsed(PQconninfoParse(text.c_str(), &error));
  if (error) PQfreemem(error);
  if (!parsed) return "a PostgreSQL database (a connection text that cannot be read)";
  // The secrets libpq reads, each of which must be one that the text's own grammar placed.
  std::vector<std::string> secrets;
  for (PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0' && IsSecretKeyword(option->keyword)) {
      secrets.emplace_back(option->val);
    }
  }
  const std::vector<TzkSecretSpan> spans = FindSecretSpans(given);
  const bool placed = std::all_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const TzkSecretSpan& span) { return span.Value == secret; });
  });
  std::string shown;
  if (placed) {
    // The text as given, each password's value replaced, from the last so offsets hold.
    shown = given;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
      shown.replace(span->Offset, span->Length, "********");
    }
  } else {
    // A spelling this reading does not place: the text rebuilt from libpq's reading.
    for (PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
      if (option->val == nullptr) continue;
      std::string value = IsSecretKeyword(option->keyword) ? "********" : option->val;
      std::string quoted;
      for (char c : value) {
        if (c == '\'' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
      }
      const bool plain = !quoted.empty() && quoted == value &&
                         std::none_of(value.begin(), value.end(), [](char c) {
                           return std::isspace(static_cast<unsigned char>(c)) != 0;
                         });
      if (!shown.empty()) shown.push_back(' ');
      shown += std::string(option->keyword) + "=" + (plain ? value : "'" + quoted + "'");
    }
  }
  return ScrubSecrets(std::move(shown), secrets);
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
  const std::string text = NormalisedText(given);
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
