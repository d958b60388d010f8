/*
 * Keeps reports, schedules, occurrences and deliveries in one SQLite file behind the TStateStore
 * interface. Opening it sets up the connection and migrates the schema; after that each change
 * runs in a TTransaction, with TStatement objects on the shared connection. An occurrence is
 * inserted as pending by AdvanceSchedule or AddManualOccurrence, leased by ClaimNext, and written
 * back and released by FinishAttempt. Rules, parameters and destinations are stored as text and
 * parsed again when a row is read.
 */
#include "app/schedule/SqliteState.h"

#include <sqlite3.h>


#include "app/common/AppError.h"
#include "app/schedule/StateText.h"
#include "platform/Exception.h"

namespace zk {
namespace {

// Each step brings the schema from its index to the next version.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE saved_report ("
    "  id INTEGER PRIMARY KEY, name TEXT NOT NULL, owner TEXT NOT NULL,"
    "  shared INTEGER NOT NULL, params TEXT NOT NULL, format TEXT NOT NULL,"
    "  UNIQUE (owner, name));"
    "CREATE TABLE schedule ("
    "  id INTEGER PRIMARY KEY,"
    "  report_id INTEGER NOT NULL REFERENCES saved_report(id) ON DELETE CASCADE,"
    "  rule TEXT NOT NULL, zone TEXT NOT NULL, format TEXT NOT NULL,"
    "  destinations TEXT NOT NULL, next_due INTEGER NOT NULL);"
    "CREATE TABLE occurrence ("
    "  id INTEGER PRIMARY KEY,"
    "  schedule_id INTEGER NOT NULL REFERENCES schedule(id) ON DELETE CASCADE,"
    "  due_at INTEGER NOT NULL, late INTEGER NOT NULL, manual INTEGER NOT NULL,"
    "  state TEXT NOT NULL, attempts INTEGER NOT NULL, next_try_at INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL, claimed_by TEXT, claimed_until INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE (schedule_id, due_at, manual));"
    "CREATE INDEX occurrence_due ON occurrence (state, next_try_at);"
    "CREATE TABLE delivery ("
    "  occurrence_id INTEGER NOT NULL REFERENCES occurrence(id) ON DELETE CASCADE,"
    "  destination INTEGER NOT NULL, state TEXT NOT NULL, outcome TEXT NOT NULL,"
    "  PRIMARY KEY (occurrence_id, destination));",
};

// Owns one prepared statement and finalizes it when it goes out of scope. Parameters count from 1
// and columns from 0, as in SQLite itself.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : FDb(db) {
    // When this raises, the destructor does not run, but a failed prepare leaves FStmt null, so
    // nothing is left to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) Fail();
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  // A copy would finalize the same statement twice.
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `v` may be a temporary such as the
  // result of ParamsJson.
  TStatement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    // A write finishes with SQLITE_DONE and returns false, so writers ignore the result. Other
    // codes raise, among them a lock still held by another process after the busy timeout.
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  int64_t Int(int i) { return sqlite3_column_int64(FStmt, i); }
  // A NULL column reads as an empty string. The text is fetched before its byte count so that the
  // count belongs to the UTF-8 form, and it is copied because the next step invalidates the
  // pointer.
  std::string Text(int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, i))) : std::string();
  }

 private:
  // Takes the message from the connection, so it must be called before another call on that
  // connection replaces it.
  [[noreturn]] void Fail() {
    throw Exception(std::string("state database: ") + sqlite3_errmsg(FDb));
  }
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Runs one or more statements separated by semicolons, for SQL without parameters or results to
// read. The error text belongs to SQLite and is copied before it is freed.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw Exception("state database: " + message);
  }
}

// One write transaction: BEGIN IMMEDIATE takes the write lock at once, so that two processes
// never both read and then both write; rolled back unless committed.
class TTransaction {
 public:
  // SQLite does not nest BEGIN, so helpers called inside a transaction, such as Insert and
  // RefuseTakenName, must not open one of their own.
  explicit TTransaction(sqlite3* db) : FDb(db) { Exec(db, "BEGIN IMMEDIATE"); }
  // Covers exceptions and early returns alike. The result of ROLLBACK is ignored because a
  // destructor must not raise while another exception is on its way.
  ~TTransaction() {
    if (!FDone) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(FDb, "COMMIT");
    // Set after COMMIT has succeeded; if COMMIT raises, the destructor still rolls back.
    FDone = true;
  }

 private:
  sqlite3* FDb;
  bool FDone = false;
};

// ReportOf reads these columns by position, so a change of order here must be made there too.
constexpr const char* kReportColumns = "id, name, owner, shared, params, format";
// OccurrenceOf depends on this order in the same way. The claim's columns are left out, so a
// TOccurrence does not carry its lease.
constexpr const char* kOccurrenceColumns =
    "id, schedule_id, due_at, late, manual, state, attempts, next_try_at, outcome";

// Holds one connection, opened with SQLITE_OPEN_NOMUTEX: SQLite then does no locking of its own on
// it, so two threads must not use the object at the same time.
class TSqliteState final : public TStateStore {
 public:
  explicit TSqliteState(const std::string& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    FDb = raw;
    if (rc != SQLITE_OK) {
      // A failed open can still return a handle, which has the reason and has to be closed; it is
      // null when SQLite could not allocate it.
      const std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
      sqlite3_close(raw);
      throw Exception("--state " + file + ": cannot open: " + why);
    }
    sqlite3_busy_timeout(FDb, 10000);
    try {
      // Foreign keys are a setting of the connection, and the ON DELETE CASCADE clauses do nothing
      // without it. It has no effect inside a transaction, so it comes before Migrate. With
      // synchronous FULL, a committed delivery state also survives a power loss.
      Exec(FDb, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
      Migrate(file);
    } catch (...) {
      // The destructor does not run for a constructor that raises, so the connection is closed
      // here.
      sqlite3_close(FDb);
      throw;
    }
  }
  ~TSqliteState() override { sqlite3_close(FDb); }

  int64_t SaveReport(const TSavedReport& r) override {
    TTransaction t(FDb);
    // The 0 excludes no report, since SQLite's automatic ids start at 1.
    RefuseTakenName(r.Owner, r.Name, 0);
    TStatement s(FDb, "INSERT INTO saved_report (name, owner, shared, params, format) "
                      "VALUES (?, ?, ?, ?, ?)");
    s.Bind(1, r.Name).Bind(2, r.Owner).Bind(3, r.Shared ? 1 : 0).Bind(4, ParamsJson(r.Params))
        .Bind(5, r.Format).Step();
    // This id is kept per connection, so an insert by another process cannot change it.
    const int64_t id = sqlite3_last_insert_rowid(FDb);
    t.Commit();
    return id;
  }

  // The owner stays as stored: r.Owner is not written, and the name is checked among the stored
  // owner's reports.
  void UpdateReport(const TSavedReport& r, const std::string& actor) override {
    TTransaction t(FDb);
    const TSavedReport old = OwnedReport(r.Id, actor);
    RefuseTakenName(old.Owner, r.Name, r.Id);
    TStatement s(FDb, "UPDATE saved_report SET name = ?, shared = ?, params = ?, format = ? "
                      "WHERE id = ?");
    s.Bind(1, r.Name).Bind(2, r.Shared ? 1 : 0).Bind(3, ParamsJson(r.Params)).Bind(4, r.Format)
        .Bind(5, r.Id).Step();
    t.Commit();
  }

  void RenameReport(int64_t id, const std::string& name, const std::string& actor) override {
    TTransaction t(FDb);
    const TSavedReport old = OwnedReport(id, actor);
    // Passing the report's own id lets it keep its present name without being refused as a
    // duplicate.
    RefuseTakenName(old.Owner, name, id);
    TStatement(FDb, "UPDATE saved_report SET name = ? WHERE id = ?").Bind(1, name).Bind(2, id).Step();
    t.Commit();
  }

  void DeleteReport(int64_t id, const std::string& actor) override {
    TTransaction t(FDb);
    OwnedReport(id, actor);
    // The cascades take the report's schedules, their occurrences and the deliveries of those with
    // it.
    TStatement(FDb, "DELETE FROM saved_report WHERE id = ?").Bind(1, id).Step();
    t.Commit();
  }

  std::vector<TSavedReport> ListReports(const std::string& viewer) override {
    // The joined string is a temporary, which is enough because SQLite copies the SQL while
    // preparing it.
    TStatement s(FDb, (std::string("SELECT ") + kReportColumns +
                       " FROM saved_report WHERE owner = ? OR shared <> 0 ORDER BY name, id")
                          .c_str());
    s.Bind(1, viewer);
    std::vector<TSavedReport> list;
    while (s.Step()) list.push_back(ReportOf(s));
    return list;
  }

  // Looks up by id alone, whoever owns the report; the scheduler reads reports this way.
  std::optional<TSavedReport> FindReport(int64_t id) override {
    TStatement s(FDb, (std::string("SELECT ") + kReportColumns + " FROM saved_report WHERE id = ?")
                          .c_str());
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return ReportOf(s);
  }

  // The right to add a schedule comes from its report, so OwnedReport is asked within the same
  // transaction as the insert.
  int64_t AddSchedule(const TSchedule& sc, const std::string& actor) override {
    TTransaction t(FDb);
    OwnedReport(sc.ReportId, actor);
    TStatement s(FDb, "INSERT INTO schedule (report_id, rule, zone, format, destinations, next_due) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
    s.Bind(1, sc.ReportId).Bind(2, FormatScheduleRule(sc.Rule)).Bind(3, sc.Zone)
        .Bind(4, sc.Format).Bind(5, DestinationsJson(sc.Destinations)).Bind(6, sc.NextDue).Step();
    const int64_t id = sqlite3_last_insert_rowid(FDb);
    t.Commit();
    return id;
  }

  void DeleteSchedule(int64_t id, const std::string& actor) override {
    TTransaction t(FDb);
    // A schedule has no owner column; its report is what leads to the owner.
    const auto sc = FindSchedule(id);
    if (!sc) throw EUsageError("schedule " + std::to_string(id) + ": there is no such schedule");
    OwnedReport(sc->ReportId, actor);
    TStatement(FDb, "DELETE FROM schedule WHERE id = ?").Bind(1, id).Step();
    t.Commit();
  }

  std::vector<TSchedule> ListSchedules() override {
    TStatement s(FDb, "SELECT id, report_id, rule, zone, format, destinations, next_due "
                      "FROM schedule ORDER BY id");
    std::vector<TSchedule> list;
    while (s.Step()) list.push_back(ScheduleOf(s));
    return list;
  }

  std::optional<TSchedule> FindSchedule(int64_t id) override {
    TStatement s(FDb, "SELECT id, report_id, rule, zone, format, destinations, next_due "
                      "FROM schedule WHERE id = ?");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return ScheduleOf(s);
  }

  // Moves next_due on only if it still has the value the caller read. If two servers both read
  // 1000, the first sets 2000 and inserts the occurrence; the second's UPDATE matches no row and
  // it returns false. Both writes share a transaction, so a crash cannot advance the schedule
  // without making its occurrence.
  bool AdvanceSchedule(int64_t scheduleId, int64_t expected, int64_t next,
                       const std::optional<TOccurrence>& make) override {
    TTransaction t(FDb);
    TStatement s(FDb, "UPDATE schedule SET next_due = ? WHERE id = ? AND next_due = ?");
    s.Bind(1, next).Bind(2, scheduleId).Bind(3, expected).Step();
    if (sqlite3_changes(FDb) == 0) return false;
    // If the occurrence exists already, Insert adds nothing and the schedule still advances.
    if (make) Insert(scheduleId, make->DueAt, make->Late, false);
    t.Commit();
    return true;
  }

  // Leaves next_due alone, so a manual run does not replace the regular one. As `manual` is part
  // of the unique key, both may even fall on the same second.
  int64_t AddManualOccurrence(int64_t scheduleId, int64_t now) override {
    TTransaction t(FDb);
    if (!FindSchedule(scheduleId)) {
      throw EUsageError("schedule " + std::to_string(scheduleId) + ": there is no such schedule");
    }
    // Two presses within the same second are one occurrence.
    const int64_t id = Insert(scheduleId, now, false, true);
    t.Commit();
    return id;
  }

  // Chooses and marks the occurrence under one write lock, so two servers cannot take the same
  // one. The state stays pending during a claim; claimed_until alone holds others off. Claimed at
  // 1000 with a lease of 900, it can be taken again from 1900 unless FinishAttempt released it
  // first.
  std::optional<TOccurrence> ClaimNext(int64_t now, const std::string& server,
                                       int64_t lease) override {
    TTransaction t(FDb);
    // A claimed_until of 0 means unclaimed and passes the same test as an expired lease. The
    // literal 'pending' must match the text OccurrenceStateName writes for an occurrence that
    // waits for a retry.
    TStatement s(FDb, (std::string("SELECT ") + kOccurrenceColumns +
                       " FROM occurrence WHERE state = 'pending' AND next_try_at <= ?"
                       " AND claimed_until <= ? ORDER BY next_try_at, id LIMIT 1")
                          .c_str());
    s.Bind(1, now).Bind(2, now);
    if (!s.Step()) return std::nullopt;
    TOccurrence o = OccurrenceOf(s);
    TStatement(FDb, "UPDATE occurrence SET claimed_by = ?, claimed_until = ? WHERE id = ?")
        .Bind(1, server).Bind(2, now + lease).Bind(3, o.Id).Step();
    t.Commit();
    return o;
  }

  std::vector<TDelivery> Deliveries(int64_t occurrenceId) override {
    TStatement s(FDb, "SELECT destination, state, outcome FROM delivery WHERE occurrence_id = ? "
                      "ORDER BY destination");
    s.Bind(1, occurrenceId);
    std::vector<TDelivery> list;
    while (s.Step()) {
      list.push_back({static_cast<int>(s.Int(0)), DeliveryStateOf(s.Text(1)), s.Text(2)});
    }
    return list;
  }

  // Inserts the destination's row the first time and overwrites it after that, so the table has
  // its latest state and not a history. The commit before returning is what makes "sending"
  // durable before the delivery starts.
  void SetDelivery(int64_t occurrenceId, const TDelivery& d) override {
    TTransaction t(FDb);
    TStatement(FDb, "INSERT INTO delivery (occurrence_id, destination, state, outcome) "
                    "VALUES (?, ?, ?, ?) ON CONFLICT (occurrence_id, destination) "
                    "DO UPDATE SET state = excluded.state, outcome = excluded.outcome")
        .Bind(1, occurrenceId).Bind(2, d.Index).Bind(3, DeliveryStateName(d.State))
        .Bind(4, d.Outcome).Step();
    t.Commit();
  }

  // Result and release go in one UPDATE, so no other server can see the occurrence free with its
  // old attempt count or retry time.
  void FinishAttempt(const TOccurrence& o) override {
    TTransaction t(FDb);
    TStatement(FDb, "UPDATE occurrence SET state = ?, attempts = ?, next_try_at = ?, outcome = ?,"
                    " claimed_by = NULL, claimed_until = 0 WHERE id = ?")
        .Bind(1, OccurrenceStateName(o.State)).Bind(2, o.Attempts).Bind(3, o.NextTryAt)
        .Bind(4, o.Outcome).Bind(5, o.Id).Step();
    t.Commit();
  }

  // Newest due time first; the id settles the order when a manual and a regular occurrence share a
  // second.
  std::vector<TOccurrence> RecentOccurrences(int64_t scheduleId, int limit) override {
    TStatement s(FDb, (std::string("SELECT ") + kOccurrenceColumns +
                       " FROM occurrence WHERE schedule_id = ? ORDER BY due_at DESC, id DESC "
                       "LIMIT ?")
                          .c_str());
    s.Bind(1, scheduleId).Bind(2, limit);
    std::vector<TOccurrence> list;
    while (s.Step()) list.push_back(OccurrenceOf(s));
    return list;
  }

 private:
  // The version is read inside the write transaction, so when two programs open a new file
  // together, the second waits and then finds the schema made. A step that fails rolls back the
  // schema and the version together.
  void Migrate(const std::string& file) {
    TTransaction t(FDb);
    TStatement v(FDb, "PRAGMA user_version");
    v.Step();
    const int64_t version = v.Int(0);
    const int64_t current = SqliteStateVersion();
    // Refused before anything is changed, since this program does not know what a newer schema
    // needs.
    if (version > current) {
      throw Exception("--state " + file + ": schema version " + std::to_string(version) +
                      " is newer than this program's (" + std::to_string(current) +
                      "); use a newer zkhost");
    }
    // A new file has user_version 0, so with one step kMigrations[0] runs and the version becomes
    // 1. Files in use have passed the earlier steps, so a schema change belongs in a new step at
    // the end.
    for (int64_t i = version; i < current; ++i) Exec(FDb, kMigrations[i]);
    Exec(FDb, ("PRAGMA user_version = " + std::to_string(current)).c_str());
    t.Commit();
  }

  // Needs the caller's transaction. next_try_at starts as the due time, so the first attempt and
  // the retries go through the same test in ClaimNext.
  int64_t Insert(int64_t scheduleId, int64_t due, bool late, bool manual) {
    TStatement s(FDb, "INSERT INTO occurrence (schedule_id, due_at, late, manual, state, attempts,"
                      " next_try_at, outcome) VALUES (?, ?, ?, ?, 'pending', 0, ?, '')"
                      " ON CONFLICT DO NOTHING");
    s.Bind(1, scheduleId).Bind(2, due).Bind(3, late ? 1 : 0).Bind(4, manual ? 1 : 0).Bind(5, due)
        .Step();
    // On a conflict the last row id would still be that of an earlier insert, so 0 is returned
    // instead.
    return sqlite3_changes(FDb) ? sqlite3_last_insert_rowid(FDb) : 0;
  }

  // The table's UNIQUE (owner, name) would also stop a duplicate, but as a bare database error;
  // asking first gives a message a person can act on. The caller's write lock keeps the answer
  // true until its own write.
  void RefuseTakenName(const std::string& owner, const std::string& name, int64_t self) {
    if (name.empty()) throw EUsageError("a saved report needs a name");
    TStatement s(FDb, "SELECT id FROM saved_report WHERE owner = ? AND name = ? AND id <> ?");
    s.Bind(1, owner).Bind(2, name).Bind(3, self);
    if (s.Step()) throw EUsageError("a saved report named \"" + name + "\" exists already");
  }

  static TSavedReport ReportOf(TStatement& s) {
    return {s.Int(0), s.Text(1), s.Text(2), s.Int(3) != 0, ParamsOf(s.Text(4)), s.Text(5)};
  }
  // Reads by position the column list that ListSchedules and FindSchedule each spell out, so all
  // three change together.
  static TSchedule ScheduleOf(TStatement& s) {
    TSchedule sc;
    sc.Id = s.Int(0);
    sc.ReportId = s.Int(1);
    sc.Rule = ParseScheduleRule(s.Text(2));
    sc.Zone = s.Text(3);
    sc.Format = s.Text(4);
    sc.Destinations = DestinationsOf(s.Text(5));
    sc.NextDue = s.Int(6);
    return sc;
  }
  static TOccurrence OccurrenceOf(TStatement& s) {
    TOccurrence o;
    o.Id = s.Int(0);
    o.ScheduleId = s.Int(1);
    o.DueAt = s.Int(2);
    o.Late = s.Int(3) != 0;
    o.Manual = s.Int(4) != 0;
    o.State = OccurrenceStateOf(s.Text(5));
    o.Attempts = static_cast<int>(s.Int(6));
    o.NextTryAt = s.Int(7);
    o.Outcome = s.Text(8);
    return o;
  }

  sqlite3* FDb = nullptr;
};

}  // namespace

// The number of steps is the version, so adding a step to kMigrations raises it without another
// edit.
int SqliteStateVersion() {
  return static_cast<int>(std::size(kMigrations));
}

std::unique_ptr<TStateStore> OpenSqliteState(const std::string& file) {
  return std::make_unique<TSqliteState>(file);
}

}  // namespace zk
