#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/data/DatabaseAddress.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Export.h"
#include "platform/Variant.h"

namespace zk {

// A prepared statement of one connection. Named placeholders ":name" are bound in order of
// appearance from the values of Execute (a name that appears twice takes two values).
class ZK_API TzkStatement {
 public:
  virtual ~TzkStatement();
  // The statement text as given to Prepare.
  virtual const std::string& Sql() const = 0;
  // Runs the statement with `values` and replaces the content of `target` (definitions and
  // rows) with the result, open on its first row. Column types come from the engine (see the
  // driver). Raises EDatabaseError with the engine's message and the start of the statement.
  virtual void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) = 0;
  // Runs a statement that returns no rows (DDL, insert); used by the demo generator and tests.
  virtual void ExecuteCommand(const std::vector<Variant>& values) = 0;
};

// Executions of one statement sent to the engine ahead of their reading, on the connection
// that opened it and inside its transaction: the engine works through them while the caller
// reads the results, which come back in the order sent. While executions are pending the
// connection serves other statements too: it first reads the pending results (kept for Read).
class ZK_API TzkPipeline {
 public:
  virtual ~TzkPipeline();
  // Queues one execution with `values`; it may not reach the engine before Flush. Raises
  // EDatabaseError for values the statement cannot bind, or a connection that is gone.
  virtual void Send(const std::vector<Variant>& values) = 0;
  // Puts everything queued on its way to the engine.
  virtual void Flush() = 0;
  // Executions sent and not yet read.
  virtual size_t Pending() const = 0;
  // The result of the oldest pending execution into `target`, whose content (definitions and
  // rows) it replaces, open on its first row; REQUIRES Pending() > 0. Raises EDatabaseError
  // as executing the statement would; the executions still pending then fail as well, and the
  // connection's transaction is as it was before them.
  virtual void Read(TClientDataSet& target) = 0;
};

// Rows written by the engine's own bulk path (PostgreSQL: COPY) into tables made in the
// connection's open transaction, for a writer that makes a whole database (the demo
// generator). Opening a load uses nothing of the connection yet; from its first Add until
// Finish (or its end) nothing else may use the connection. The rows are the transaction's:
// they are kept only when it commits.
class ZK_API TzkBulkLoad {
 public:
  virtual ~TzkBulkLoad();
  // Declares a table of the load and the columns each of its rows gives, in order; returns its
  // number for Add.
  virtual size_t Table(const std::string& table, const std::vector<std::string>& columns) = 0;
  // Adds one row to `table`, with one value per column; it may reach the engine later (by
  // Finish at the latest). Raises EDatabaseError for a value the engine cannot take, or for
  // the failure of rows added before (which fails every later call too).
  virtual void Add(size_t table, const std::vector<Variant>& values) = 0;
  // Writes the rows still held and waits until the engine has taken every row. Raises
  // EDatabaseError with the engine's message when it refused any, or the connection failed.
  virtual void Finish() = 0;
};

// A database connection, made by its engine's driver (the engine table, host/data/Engines.h).
class ZK_API TzkConnection {
 public:
  virtual ~TzkConnection();
  virtual std::string EngineName() const = 0;  // its engine's name in the table
  virtual std::unique_ptr<TzkStatement> Prepare(const std::string& sql) = 0;
  // Runs a script of several statements separated by ';' (schema files).
  virtual void ExecuteScript(const std::string& script) = 0;
  // One read-only transaction: every statement between Begin and End sees one snapshot.
  virtual void BeginReadOnlyTransaction() = 0;
  virtual void BeginTransaction() = 0;  // for the writers (demo generator, tests)
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // A second connection, for one other thread, whose read-only transaction sees the snapshot
  // of this connection's open read-only transaction; it ends (rolled back) with the returned
  // connection. Null when the engine or the database cannot give one (the default).
  virtual std::unique_ptr<TzkConnection> OpenSnapshotReader() { return nullptr; }
  // A pipeline of executions of `sql` on this connection (see TzkPipeline), for a lookup run
  // many times with values known in advance. Null where the engine or the server cannot (the
  // default); raises EDatabaseError for a statement the engine refuses.
  virtual std::unique_ptr<TzkPipeline> OpenPipeline(const std::string& sql) {
    (void)sql;
    return nullptr;
  }
  // A bulk load into tables made in this connection's open transaction (see TzkBulkLoad).
  // Null where the engine has no bulk path faster than prepared inserts (the default).
  virtual std::unique_ptr<TzkBulkLoad> OpenBulkLoad() { return nullptr; }
  // Whether the engine keeps every stored value to its column's declared type (the default);
  // false for an engine that keeps any value in any column.
  virtual bool KeepsDeclaredTypes() const { return true; }
  // The first value of `table`.`column`, a column declared DATE, that is not a date
  // 'yyyy-mm-dd' (another form, a time of day, a number), described as the driver describes a
  // value its column refuses: "Invalid value in TABLE.COLUMN at KEY=VALUE, ...: VALUE is not a
  // date (yyyy-mm-dd)". Empty when there is none, or where KeepsDeclaredTypes (the default). Reads the whole column; raises EDatabaseError when it cannot.
  virtual std::string FindBadDate(const std::string& table, const std::string& column) {
    (void)table;
    (void)column;
    return {};
  }
  // Asks a statement running on this connection, on another thread, to stop soon: it then
  // fails. Safe to call from any thread; does nothing where the engine cannot (the default).
  virtual void Interrupt() {}
};

// How long a connection waits on the database, in seconds; 0: as long as it takes. A wait
// that runs out fails with EDatabaseTimeout naming its limit. Each engine waits within the
// limits its row of the engine table names (TzkEngine::Waits); a limit that a connection
// text sets itself wins over these (the driver says how).
struct TzkWaitLimits {
  int ConnectSeconds = 30;   // connecting to a server, until it has answered
  int StatementSeconds = 0;  // one statement, stopped by the server
  int LockSeconds = 5;       // another connection's lock on the database
};

struct TzkOpenOptions {
  bool ReadOnly = true;      // the database opened, or its sessions begun, read-only
  bool Create = false;       // a database file that does not exist is made (writers only)
  TzkWaitLimits Limits;
};

// A wait on the database outlasted its limit (TzkWaitLimits): the message says which wait and
// how long the limit was.
class ZK_API EDatabaseTimeout : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
  ~EDatabaseTimeout() override;
};

// Opens `address` with its engine's driver. A missing database file is an error unless
// options.Create. Raises EDatabaseError saying what could not be opened, also when the
// engine's driver is not in this build or its plug-in cannot be loaded.
ZK_API std::unique_ptr<TzkConnection> OpenConnection(const TzkDatabaseAddress& address,
                                                     const TzkOpenOptions& options = {});
// The same for the text `database` (ParseDatabaseAddress).
ZK_API std::unique_ptr<TzkConnection> OpenConnection(const std::string& database,
                                                     const TzkOpenOptions& options = {});

// The database as it may be shown to a person: a password in a connection text is masked
// ("********"), and without the driver that masks it such a text is not shown ("a <label>
// database", the engine's label); a file path is shown as it is.
ZK_API std::string DescribeDatabase(const TzkDatabaseAddress& address);
ZK_API std::string DescribeDatabase(const std::string& database);

// The default connection that "no connection" in the data-access calls means, one for each
// thread: what a thread sets is what that thread's calls use, so that reports running on
// several threads at once each use their own. Borrowed: the caller keeps it alive while it is
// set. Null when the thread has set none.
ZK_API void SetDefaultConnection(TzkConnection* connection);
ZK_API TzkConnection* DefaultConnection();

// Stops a statement that another thread runs on `reader`: interrupts it until that thread sets
// `finished` (an interrupt reaches only a statement that has started, so it is repeated).
ZK_API void InterruptUntil(TzkConnection& reader, const std::atomic<bool>& finished);

// One execution, as the data-access layer reports it to an observer (the --sql-log writer).
struct TzkSqlExecution {
  std::string Sql;
  std::vector<Variant> Params;
  int64_t Rows = 0;
  double Milliseconds = 0.0;
};
using TzkSqlObserver = std::function<void(const TzkSqlExecution&)>;
// Called after every ExecutarSQL and RefreshSQL execution; an empty function removes it.
ZK_API void SetSqlObserver(TzkSqlObserver observer);

}  // namespace zk
