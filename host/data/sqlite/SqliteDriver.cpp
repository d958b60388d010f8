// The SQLite driver: connections, their transactions and snapshot readers, and
// OpenSqliteConnection. Its statements are SqliteStatement.cpp's.

#include "host/data/sqlite/SqliteDriver.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/data/sqlite/SqliteBadValue.h"
#include "host/data/sqlite/SqliteInternal.h"
#include "host/data/sqlite/SqliteStrictSum.h"
#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/Parallel.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace zk {
namespace sqlite {

[[noreturn]] void Fail(std::string_view action, std::string_view sql, std::string_view message) {
  throw EDatabaseError("Failed to " + std::string(action) + " query \"" +
                       std::string(Utf8Head(sql, 200)) + "\": " + std::string(message));
}

namespace {

// A connection that a report reads through sums only numbers (SqliteStrictSum.h). Its limits:
// it reads this one file, so no other database can be attached to it; and a statement's large
// sort (a group by, an order by) may
// hand part of its work to one helper thread of the engine's, beside the statement's own, on a
// machine with more than one processor. One helper gives the sorts of a report's statements
// nearly all that more would (a fifth to a quarter of their time) for some 2 MB.
void ReaderLimits(sqlite3* db) {
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, HelperThreads() > 0 ? 1 : 0);
  sqlite::RegisterStrictSum(db);
}

// The engine counts every allocation it makes under one process-wide mutex, for statistics
// nobody here reads (sqlite3_memory_used): the counting is switched off before the engine's
// first use, so that a reader thread and the caller's thread never meet on that mutex. An
// engine another part of the process started first keeps its setting (the call then fails).
void ConfigureEngineOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// ---- Connections -------------------------------------------------------------------------

// What a lock that outlasted the busy timeout (SQLITE_BUSY) is reported as.
[[noreturn]] void FailLocked(const std::string& what, int lockSeconds) {
  throw EDatabaseTimeout(what + ": database is locked: another connection held its lock for " +
                         (lockSeconds > 0 ? "more than the lock timeout of " +
                                                std::to_string(lockSeconds) + " s"
                                          : "too long"));
}

class TzkSqliteConnection final : public TzkConnection {
 public:
  TzkSqliteConnection(TSqliteDb db, int lockSeconds)
      : FDb(std::move(db)), FLockSeconds(lockSeconds) {}

  std::string EngineName() const override { return "sqlite"; }

  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override {
    return PrepareStatement(FDb, sql);
  }

  void ExecuteScript(const std::string& script) override {
    const char* next = script.c_str();
    const char* end = script.c_str() + script.size();
    while (next < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(FDb.get(), next, static_cast<int>(end - next), &raw, &tail) !=
          SQLITE_OK) {
        sqlite3_finalize(raw);
        Fail("prepare", std::string_view(next, static_cast<size_t>(end - next)),
             sqlite3_errmsg(FDb.get()));
      }
      TSqliteStmt stmt(raw);
      const std::string_view text(next, static_cast<size_t>(tail - next));
      next = tail;
      if (!stmt) continue;  // blanks or comments only
      int result = SQLITE_ROW;
      while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      }
      if (result != SQLITE_DONE) Fail("execute", text, sqlite3_errmsg(FDb.get()));
    }
  }

  void BeginReadOnlyTransaction() override {
    Run("BEGIN DEFERRED");
    // A deferred transaction takes its snapshot at its first read: read now, so that every
    // statement of the transaction sees the database as it was at Begin. The read waits up to
    // the busy timeout for a writer's lock.
    try {
      Run("SELECT count(*) FROM sqlite_master");
    } catch (const EDatabaseError&) {
      const bool locked = sqlite3_errcode(FDb.get()) == SQLITE_BUSY;
      sqlite3_exec(FDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      if (locked) FailLocked("Could not begin reading the SQLite database", FLockSeconds);
      throw;
    }
  }
  void BeginTransaction() override { Run("BEGIN IMMEDIATE"); }
  void Commit() override { Run("COMMIT"); }
  void Rollback() override { Run("ROLLBACK"); }

  void Interrupt() override { sqlite3_interrupt(FDb.get()); }

  bool KeepsDeclaredTypes() const override { return false; }

  std::string FindBadDate(const std::string& table, const std::string& column) override {
    return sqlite::FindBadDate(FDb.get(), table, column);
  }

  // Only while this connection is in a read transaction that has read, on a file kept with a
  // rollback journal: its shared lock then keeps every writer from committing until it ends,
  // so a second connection that starts reading meanwhile sees what this one sees. (With a
  // write-ahead log writers commit beside readers: there is no such reader then.) The reader
  // does not wait for a lock: a writer about to commit makes it give up, and its caller does
  // the work itself.
  std::unique_ptr<TzkConnection> OpenSnapshotReader() override {
    sqlite3* db = FDb.get();
    if (sqlite3_get_autocommit(db) != 0 || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) {
      return nullptr;
    }
    const char* file = sqlite3_db_filename(db, "main");
    if (file == nullptr || *file == '\0' || JournalMode() == "wal") return nullptr;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file, &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    TSqliteDb reader(raw, TSqliteCloser{});
    if (opened != SQLITE_OK) return nullptr;
    sqlite3_extended_result_codes(raw, 0);
    ReaderLimits(raw);
    if (sqlite3_exec(raw, "BEGIN DEFERRED; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      return nullptr;
    }
    return std::make_unique<TzkSqliteConnection>(std::move(reader), FLockSeconds);
  }

 private:
  std::string JournalMode() {
    sqlite3_stmt* raw = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(FDb.get(), "PRAGMA main.journal_mode", -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(raw, 0);
      if (text != nullptr) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(raw);
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mode;
  }

  void Run(const std::string& sql) { PrepareStatement(FDb, sql)->ExecuteCommand({}); }

  TSqliteDb FDb;
  int FLockSeconds;
};

[[noreturn]] void FailOpen(const std::string& path, std::string_view reason) {
  throw EDatabaseError("Could not open SQLite database \"" + path + "\": " + std::string(reason));
}

}  // namespace
}  // namespace sqlite

std::unique_ptr<TzkConnection> OpenSqliteConnection(const std::string& path,
                                                    const TzkOpenOptions& options) {
  using namespace sqlite;
  ConfigureEngineOnce();
  if (path.empty()) FailOpen(path, "no file name given");
  std::error_code error;
  if (!options.Create && !std::filesystem::exists(PathFromUtf8(path), error)) {
    FailOpen(path, "the file does not exist");
  }
  // Only a regular file is opened: SQLite's open of a named pipe waits for a writer, and a
  // device reads without end, neither of which a run's cancel or time limit can interrupt.
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), error);
  if (std::filesystem::is_directory(status)) FailOpen(path, "it is a folder, not a file");
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    FailOpen(path, "it is not a regular file (a named pipe, a device or a socket)");
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.ReadOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (options.Create ? SQLITE_OPEN_CREATE : 0);
  }
  // A name that begins with "file:" is a file name here, never a URI with options.
  const std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  TSqliteDb db(raw, TSqliteCloser{});
  if (result != SQLITE_OK) {
    FailOpen(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
  }
  sqlite3_extended_result_codes(raw, 0);
  // A writer's lock is waited for, up to the lock limit (0: as long as it is held).
  const int lockSeconds = options.Limits.LockSeconds;
  sqlite3_busy_timeout(raw, lockSeconds > 0 && lockSeconds < INT_MAX / 1000 ? lockSeconds * 1000
                                                                            : INT_MAX);
  if (options.ReadOnly) ReaderLimits(raw);
  // SQLite reads the header only at the first statement; read it now so that a file that is
  // no database fails here, naming the file.
  sqlite3_stmt* check = nullptr;
  int checked = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &check, nullptr);
  if (checked == SQLITE_OK) {
    checked = sqlite3_step(check);
    checked = checked == SQLITE_ROW ? SQLITE_OK : checked;
  }
  sqlite3_finalize(check);
  if (checked == SQLITE_BUSY) FailLocked("Could not open SQLite database \"" + path + "\"", lockSeconds);
  if (checked != SQLITE_OK) FailOpen(path, sqlite3_errmsg(raw));
  return std::make_unique<TzkSqliteConnection>(std::move(db), lockSeconds);
}

}  // namespace zk
