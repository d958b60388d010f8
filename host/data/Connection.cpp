// Connections: the driver registry, OpenConnection and the process-wide default connection.

#include "host/data/Connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "host/data/Driver.h"
#include "host/data/DriverPlugins.h"
#include "host/data/sqlite/SqliteDriver.h"
#include "platform/Exception.h"

namespace zk {

TzkStatement::~TzkStatement() = default;
TzkPipeline::~TzkPipeline() = default;
TzkBulkLoad::~TzkBulkLoad() = default;
TzkConnection::~TzkConnection() = default;
EDatabaseTimeout::~EDatabaseTimeout() = default;

namespace {

struct TzkDriverEntry {
  std::string Name;
  std::function<bool(const std::string&)> Claims;
  TzkDriverFactory Factory;
  TzkDriverDescriber Describe;
};

// Drivers register from static initialisers of their own files, so the registry is built on
// first use, whatever the order in which the initialisers run.
struct TzkDriverRegistry {
  std::mutex Lock;
  std::vector<TzkDriverEntry> Drivers;
};

TzkDriverRegistry& Registry() {
  static TzkDriverRegistry registry;
  return registry;
}

// Each thread has its own, so that runs on several threads of one process each use theirs.
thread_local TzkConnection* tDefaultConnection = nullptr;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

void RegisterDriver(std::string name, std::function<bool(const std::string&)> claims,
                    TzkDriverFactory factory, TzkDriverDescriber describe) {
  TzkDriverRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Drivers.push_back(
      {std::move(name), std::move(claims), std::move(factory), std::move(describe)});
}

std::string DescribeDatabase(const std::string& database) {
  LoadDriverPluginFor(database);  // its driver masks what the text should not show
  TzkDriverDescriber describe;
  {
    TzkDriverRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (const TzkDriverEntry& driver : registry.Drivers) {
      if (driver.Claims && driver.Claims(database)) {
        describe = driver.Describe;
        break;
      }
    }
  }
  if (describe) return describe(database);
  // A PostgreSQL text may hold a password: without its driver to mask it, it is not shown.
  if (IsPostgresDatabaseText(database)) return "a PostgreSQL database";
  return database;
}

bool IsPostgresDatabaseText(const std::string& database) {
  std::string_view text(database);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://")) {
    return true;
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
  if (rest.empty() || rest.front() != '=') return false;
  return std::find(kKeywords.begin(), kKeywords.end(), key) != kKeywords.end();
}

std::unique_ptr<TzkConnection> OpenConnection(const std::string& database,
                                              const TzkOpenOptions& options) {
  const std::string unloaded = LoadDriverPluginFor(database);
  TzkDriverFactory factory;
  {
    TzkDriverRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (const TzkDriverEntry& driver : registry.Drivers) {
      if (driver.Claims && driver.Claims(database)) {
        factory = driver.Factory;
        break;
      }
    }
  }
  if (factory) return factory(database, options);
  if (IsPostgresDatabaseText(database)) {
    throw EDatabaseError("Suporte a PostgreSQL não incluído nesta compilação" +
                         (unloaded.empty() ? std::string() : " (" + unloaded + ")"));
  }
  return OpenSqliteConnection(database, options);
}

void SetDefaultConnection(TzkConnection* connection) {
  tDefaultConnection = connection;
}

TzkConnection* DefaultConnection() {
  return tDefaultConnection;
}

void InterruptUntil(TzkConnection& reader, const std::atomic<bool>& finished) {
  while (!finished.load(std::memory_order_acquire)) {
    reader.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zk
