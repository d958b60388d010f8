// Connections: OpenConnection through the engine table, and the default connection.

#include "host/data/Connection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "host/data/Engines.h"
#include "platform/Exception.h"

namespace zk {

TzkStatement::~TzkStatement() = default;
TzkPipeline::~TzkPipeline() = default;
TzkBulkLoad::~TzkBulkLoad() = default;
TzkConnection::~TzkConnection() = default;
EDatabaseTimeout::~EDatabaseTimeout() = default;

namespace {

// Each thread has its own, so that runs on several threads of one process each use theirs.
thread_local TzkConnection* tDefaultConnection = nullptr;

// The limits `engine` waits within; the others are left at 0 (as long as it takes), which
// it never reads.
TzkWaitLimits LimitsOf(const TzkEngine& engine, const TzkWaitLimits& limits) {
  TzkWaitLimits read;
  read.ConnectSeconds = (engine.Waits & kWaitConnect) != 0 ? limits.ConnectSeconds : 0;
  read.StatementSeconds = (engine.Waits & kWaitStatement) != 0 ? limits.StatementSeconds : 0;
  read.LockSeconds = (engine.Waits & kWaitLock) != 0 ? limits.LockSeconds : 0;
  return read;
}

}  // namespace

std::string DescribeDatabase(const TzkDatabaseAddress& address) {
  const TzkEngine& engine = EngineNamed(address.Engine);
  if (const TzkDescriber describe = DriverOf(engine).Describe) return describe(address);
  if (engine.NamesFile) return address.Text;
  // A connection text may hold a password: without its driver to mask it, it is not shown.
  return "a " + std::string(engine.Label) + " database";
}

std::string DescribeDatabase(const std::string& database) {
  return DescribeDatabase(ParseDatabaseAddress(database));
}

std::unique_ptr<TzkConnection> OpenConnection(const TzkDatabaseAddress& address,
                                              const TzkOpenOptions& options) {
  const TzkEngine& engine = EngineNamed(address.Engine);
  const TzkEngineDriver driver = DriverOf(engine);
  if (driver.Open == nullptr) {
    throw EDatabaseError("Suporte a " + std::string(engine.Label) +
                         " não incluído nesta compilação" +
                         (driver.Unloaded.empty() ? std::string() : " (" + driver.Unloaded + ")"));
  }
  TzkOpenOptions engineOptions = options;
  engineOptions.Limits = LimitsOf(engine, options.Limits);
  return driver.Open(address, engineOptions);
}

std::unique_ptr<TzkConnection> OpenConnection(const std::string& database,
                                              const TzkOpenOptions& options) {
  return OpenConnection(ParseDatabaseAddress(database), options);
}

// Affects the calling thread only. A new thread starts with null and does not inherit its
// creator's connection; passing null clears the setting.
void SetDefaultConnection(TzkConnection* connection) {
  tDefaultConnection = connection;
}

TzkConnection* DefaultConnection() {
  return tDefaultConnection;
}

// Blocks the caller, interrupting about once a millisecond, and sends nothing if finished is
// already true. The acquire load pairs with a release store by the other thread, whose earlier
// writes are then visible on return. The reader must stay alive until this returns.
void InterruptUntil(TzkConnection& reader, const std::atomic<bool>& finished) {
  while (!finished.load(std::memory_order_acquire)) {
    reader.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zk
