/*
 * Stores saved reports, their schedules, the occurrences these produce and the deliveries of each
 * occurrence over one connection, which the constructor opens and migrates before any other query.
 * Writes go through TTx, so a return or an exception before Commit undoes them; plain reads open
 * no transaction and can be called inside one. An occurrence enters through AdvanceSchedule or
 * AddManualOccurrence, is leased by ClaimNext, gathers results through SetDelivery and is released
 * by FinishAttempt.
 */
#include "app/schedule/PgState.h"

#include "app/common/AppError.h"
#include "app/schedule/StateText.h"
#include "host/data/Connection.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Exception.h"

namespace zk {
namespace {

// Entry i takes the schema from version i to i + 1, and the array's size is the version this
// program expects. A table change is a new entry at the end: a database already at version 1 skips
// entry 0, so an edit there would not reach it. The cascades chain the tables: deleting a report
// removes its schedules, their occurrences and the deliveries.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE saved_report ("
    "  id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, owner TEXT NOT NULL,"
    "  shared BOOLEAN NOT NULL, params TEXT NOT NULL, format TEXT NOT NULL,"
    "  UNIQUE (owner, name));"
    "CREATE TABLE schedule ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  report_id BIGINT NOT NULL REFERENCES saved_report(id) ON DELETE CASCADE,"
    "  rule TEXT NOT NULL, zone TEXT NOT NULL, format TEXT NOT NULL,"
    "  destinations TEXT NOT NULL, next_due BIGINT NOT NULL);"
    "CREATE TABLE occurrence ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  schedule_id BIGINT NOT NULL REFERENCES schedule(id) ON DELETE CASCADE,"
    "  due_at BIGINT NOT NULL, late BOOLEAN NOT NULL, manual BOOLEAN NOT NULL,"
    "  state TEXT NOT NULL, attempts INTEGER NOT NULL, next_try_at BIGINT NOT NULL,"
    "  outcome TEXT NOT NULL, claimed_by TEXT, claimed_until BIGINT NOT NULL DEFAULT 0,"
    "  UNIQUE (schedule_id, due_at, manual));"
    "CREATE INDEX occurrence_due ON occurrence (state, next_try_at);"
    "CREATE TABLE delivery ("
    "  occurrence_id BIGINT NOT NULL REFERENCES occurrence(id) ON DELETE CASCADE,"
    "  destination INTEGER NOT NULL, state TEXT NOT NULL, outcome TEXT NOT NULL,"
    "  PRIMARY KEY (occurrence_id, destination));",
};

// ReportOf reads these by index, so the order must change in both places together. The CASE turns
// the flag into 0 or 1, which is read as an integer.
constexpr const char* kReportColumns = "id, name, owner, CASE WHEN shared THEN 1 ELSE 0 END AS shared, params, format";
// In the order OccurrenceOf reads them, from 0 for id to 8 for outcome. The claim columns are left
// out, so the occurrence returned does not tell who holds it.
constexpr const char* kOccurrenceColumns =
    "id, schedule_id, due_at, CASE WHEN late THEN 1 ELSE 0 END AS late,"
    " CASE WHEN manual THEN 1 ELSE 0 END AS manual,"
    " state, attempts, next_try_at, outcome";

class TPgState final : public TStateStore {
 public:
  explicit TPgState(const std::string& uri) {
    TzkOpenOptions options;
    options.ReadOnly = false;
    FDb = OpenConnection(uri, options);
    Migrate();
  }

  int64_t SaveReport(const TSavedReport& r) override {
    TTx t(*FDb);
    // Id 0 excludes no row, since BIGSERIAL starts at 1. The check gives a readable error; two
    // servers saving the same name at once are still stopped by UNIQUE (owner, name).
    RefuseTakenName(r.Owner, r.Name, 0);
    TClientDataSet rows;
    FDb->Prepare("INSERT INTO saved_report (name, owner, shared, params, format) "
                 "VALUES (:n, :o, :s, :p, :f) RETURNING id")
        ->ExecuteInto({r.Name, r.Owner, r.Shared, ParamsJson(r.Params), r.Format}, rows);
    t.Commit();
    return rows.Fields(0).AsLargeInt();
  }

  void UpdateReport(const TSavedReport& r, const std::string& actor) override {
    TTx t(*FDb);
    const TSavedReport old = OwnedReport(r.Id, actor);
    // Checked against the stored owner, because the UPDATE leaves the owner alone and r.Owner is
    // not used. Passing the report's own id lets it keep its present name.
    RefuseTakenName(old.Owner, r.Name, r.Id);
    FDb->Prepare("UPDATE saved_report SET name = :n, shared = :s, params = :p, format = :f "
                 "WHERE id = :i")
        ->ExecuteCommand({r.Name, r.Shared, ParamsJson(r.Params), r.Format, Big(r.Id)});
    t.Commit();
  }

  void RenameReport(int64_t id, const std::string& name, const std::string& actor) override {
    TTx t(*FDb);
    const TSavedReport old = OwnedReport(id, actor);
    RefuseTakenName(old.Owner, name, id);
    FDb->Prepare("UPDATE saved_report SET name = :n WHERE id = :i")->ExecuteCommand({name, Big(id)});
    t.Commit();
  }

  void DeleteReport(int64_t id, const std::string& actor) override {
    TTx t(*FDb);
    // Called for its check alone: an exception from it leaves before the DELETE.
    OwnedReport(id, actor);
    FDb->Prepare("DELETE FROM saved_report WHERE id = :i")->ExecuteCommand({Big(id)});
    t.Commit();
  }

  std::vector<TSavedReport> ListReports(const std::string& viewer) override {
    TClientDataSet rows;
    // Shared reports of other owners are listed too. Names are unique only within an owner, so id
    // settles the order of equal ones.
    FDb->Prepare(std::string("SELECT ") + kReportColumns +
                 " FROM saved_report WHERE owner = :o OR shared ORDER BY name, id")
        ->ExecuteInto({viewer}, rows);
    std::vector<TSavedReport> list;
    for (rows.First(); !rows.Eof(); rows.Next()) list.push_back(ReportOf(rows));
    return list;
  }

  std::optional<TSavedReport> FindReport(int64_t id) override {
    TClientDataSet rows;
    FDb->Prepare(std::string("SELECT ") + kReportColumns + " FROM saved_report WHERE id = :i")
        ->ExecuteInto({Big(id)}, rows);
    if (rows.IsEmpty()) return std::nullopt;
    rows.First();
    return ReportOf(rows);
  }

  int64_t AddSchedule(const TSchedule& sc, const std::string& actor) override {
    TTx t(*FDb);
    OwnedReport(sc.ReportId, actor);
    TClientDataSet rows;
    FDb->Prepare("INSERT INTO schedule (report_id, rule, zone, format, destinations, next_due) "
                 "VALUES (:r, :u, :z, :f, :d, :n) RETURNING id")
        ->ExecuteInto({Big(sc.ReportId), FormatScheduleRule(sc.Rule), sc.Zone, sc.Format,
                       DestinationsJson(sc.Destinations), Big(sc.NextDue)},
                      rows);
    t.Commit();
    return rows.Fields(0).AsLargeInt();
  }

  void DeleteSchedule(int64_t id, const std::string& actor) override {
    TTx t(*FDb);
    // A schedule has no owner column; the right to delete it is checked on the report it belongs
    // to.
    const auto sc = FindSchedule(id);
    if (!sc) throw EUsageError("schedule " + std::to_string(id) + ": there is no such schedule");
    OwnedReport(sc->ReportId, actor);
    FDb->Prepare("DELETE FROM schedule WHERE id = :i")->ExecuteCommand({Big(id)});
    t.Commit();
  }

  std::vector<TSchedule> ListSchedules() override {
    TClientDataSet rows;
    FDb->Prepare("SELECT id, report_id, rule, zone, format, destinations, next_due FROM schedule "
                 "ORDER BY id")
        ->ExecuteInto({}, rows);
    std::vector<TSchedule> list;
    for (rows.First(); !rows.Eof(); rows.Next()) list.push_back(ScheduleOf(rows));
    return list;
  }

  std::optional<TSchedule> FindSchedule(int64_t id) override {
    TClientDataSet rows;
    FDb->Prepare("SELECT id, report_id, rule, zone, format, destinations, next_due FROM schedule "
                 "WHERE id = :i")
        ->ExecuteInto({Big(id)}, rows);
    if (rows.IsEmpty()) return std::nullopt;
    rows.First();
    return ScheduleOf(rows);
  }

  // Moves next_due only while it still holds `expected`, so one of several servers that saw the
  // same due time wins. With expected 1000 and next 2000, the first call sets 2000; the second
  // finds no row with 1000 and returns false. The occurrence is inserted in the same transaction,
  // so a failure between the two steps cannot lose it.
  bool AdvanceSchedule(int64_t scheduleId, int64_t expected, int64_t next,
                       const std::optional<TOccurrence>& make) override {
    TTx t(*FDb);
    TClientDataSet rows;
    FDb->Prepare("UPDATE schedule SET next_due = :n WHERE id = :i AND next_due = :e RETURNING id")
        ->ExecuteInto({Big(next), Big(scheduleId), Big(expected)}, rows);
    if (rows.IsEmpty()) return false;
    // Only DueAt and Late are taken from `make`; without it the due time passes with no
    // occurrence. A result of 0 is ignored: that occurrence exists already, and the schedule still
    // moves on.
    if (make) Insert(scheduleId, make->DueAt, make->Late, false);
    t.Commit();
    return true;
  }

  int64_t AddManualOccurrence(int64_t scheduleId, int64_t now) override {
    TTx t(*FDb);
    if (!FindSchedule(scheduleId)) {
      throw EUsageError("schedule " + std::to_string(scheduleId) + ": there is no such schedule");
    }
    // Due at `now`, so ClaimNext can take it from that same second. A second call for the same
    // schedule and second inserts nothing and returns 0.
    const int64_t id = Insert(scheduleId, now, false, true);
    t.Commit();
    return id;
  }

  std::optional<TOccurrence> ClaimNext(int64_t now, const std::string& server,
                                       int64_t lease) override {
    TTx t(*FDb);
    TClientDataSet rows;
    // Takes the longest-waiting pending row that is unclaimed or whose lease has run out. A row
    // claimed at 1000 with a lease of 60 can be taken again from 1060 if FinishAttempt has not
    // run, so the work of a stopped server is picked up by another.
    FDb->Prepare(std::string("SELECT ") + kOccurrenceColumns +
                 " FROM occurrence WHERE state = 'pending' AND next_try_at <= :n"
                 " AND claimed_until <= :n2 ORDER BY next_try_at, id LIMIT 1"
                 " FOR UPDATE SKIP LOCKED")
        ->ExecuteInto({Big(now), Big(now)}, rows);
    if (rows.IsEmpty()) return std::nullopt;
    rows.First();
    TOccurrence o = OccurrenceOf(rows);
    // The row lock ends with the commit, and from then on claimed_until keeps other servers away.
    // Both statements must share the transaction, or another server could select the row between
    // them.
    FDb->Prepare("UPDATE occurrence SET claimed_by = :s, claimed_until = :u WHERE id = :i")
        ->ExecuteCommand({server, Big(now + lease), Big(o.Id)});
    t.Commit();
    return o;
  }

  std::vector<TDelivery> Deliveries(int64_t occurrenceId) override {
    TClientDataSet rows;
    FDb->Prepare("SELECT destination, state, outcome FROM delivery WHERE occurrence_id = :o "
                 "ORDER BY destination")
        ->ExecuteInto({Big(occurrenceId)}, rows);
    std::vector<TDelivery> list;
    for (rows.First(); !rows.Eof(); rows.Next()) {
      list.push_back({static_cast<int>(rows.Fields(0).AsLargeInt()),
                      DeliveryStateOf(rows.Fields(1).AsString()), rows.Fields(2).AsString()});
    }
    return list;
  }

  void SetDelivery(int64_t occurrenceId, const TDelivery& d) override {
    TTx t(*FDb);
    // One row per occurrence and destination: a later attempt overwrites the earlier result, so
    // Deliveries gives the last state of each destination.
    FDb->Prepare("INSERT INTO delivery (occurrence_id, destination, state, outcome) "
                 "VALUES (:o, :d, :s, :t) ON CONFLICT (occurrence_id, destination) "
                 "DO UPDATE SET state = excluded.state, outcome = excluded.outcome")
        ->ExecuteCommand({Big(occurrenceId), d.Index, std::string(DeliveryStateName(d.State)),
                          d.Outcome});
    t.Commit();
  }

  void FinishAttempt(const TOccurrence& o) override {
    TTx t(*FDb);
    // Stores the result and gives up the claim in one statement. The caller decides what follows:
    // a row left pending can be claimed again from NextTryAt, and any other state takes it out of
    // ClaimNext's query.
    FDb->Prepare("UPDATE occurrence SET state = :s, attempts = :a, next_try_at = :n,"
                 " outcome = :o, claimed_by = NULL, claimed_until = 0 WHERE id = :i")
        ->ExecuteCommand({std::string(OccurrenceStateName(o.State)), o.Attempts,
                          Big(o.NextTryAt), o.Outcome, Big(o.Id)});
    t.Commit();
  }

  std::vector<TOccurrence> RecentOccurrences(int64_t scheduleId, int limit) override {
    TClientDataSet rows;
    // Newest due time first; id breaks the tie when a manual and a planned occurrence fall in the
    // same second.
    FDb->Prepare(std::string("SELECT ") + kOccurrenceColumns +
                 " FROM occurrence WHERE schedule_id = :s ORDER BY due_at DESC, id DESC LIMIT :l")
        ->ExecuteInto({Big(scheduleId), limit}, rows);
    std::vector<TOccurrence> list;
    for (rows.First(); !rows.Eof(); rows.Next()) list.push_back(OccurrenceOf(rows));
    return list;
  }

 private:
  // One transaction, rolled back unless committed.
  class TTx {
   public:
    explicit TTx(TzkConnection& db) : FDb(db) { db.BeginTransaction(); }
    ~TTx() {
      if (!FDone) {
        // This may run while another exception is unwinding, and one leaving the destructor would
        // end the process. A failed rollback is dropped so that the first error reaches the
        // caller.
        try {
          FDb.Rollback();
        } catch (...) {
        }
      }
    }
    void Commit() {
      // FDone is set only after the commit has returned, so a commit that throws is still followed
      // by a rollback.
      FDb.Commit();
      FDone = true;
    }

   private:
    TzkConnection& FDb;
    bool FDone = false;
  };

  // int64_t is long on some platforms and long long on others; the cast gives Variant the same
  // type on both.
  static Variant Big(int64_t v) { return Variant(static_cast<long long>(v)); }

  void Migrate() {
    TTx t(*FDb);
    // Servers starting together take turns here.
    FDb->ExecuteScript("SELECT pg_advisory_xact_lock(7201032);"
                       "CREATE TABLE IF NOT EXISTS zk_state_version (version INTEGER NOT NULL)");
    TClientDataSet rows;
    // Read only after the lock is held, which lasts until this transaction ends. A server that had
    // to wait sees the version the first one wrote and repeats none of its migrations.
    FDb->Prepare("SELECT version FROM zk_state_version")->ExecuteInto({}, rows);
    int64_t version = 0;
    if (!rows.IsEmpty()) {
      rows.First();
      version = rows.Fields(0).AsLargeInt();
    } else {
      FDb->ExecuteScript("INSERT INTO zk_state_version VALUES (0)");
    }
    const int64_t current = static_cast<int64_t>(std::size(kMigrations));
    // Stops before any migration or version update, and the rollback leaves the newer schema as it
    // was.
    if (version > current) {
      throw Exception("--state: schema version " + std::to_string(version) +
                      " is newer than this program's (" + std::to_string(current) +
                      "); use a newer zkhost");
    }
    // A new database starts at 0 and runs entry 0; one at version 1, with a single entry, runs
    // nothing. PostgreSQL rolls back table changes too, so a failing entry leaves neither half a
    // schema nor a wrong version.
    for (int64_t i = version; i < current; ++i) FDb->ExecuteScript(kMigrations[i]);
    FDb->ExecuteScript("UPDATE zk_state_version SET version = " + std::to_string(current));
    t.Commit();
  }

  // Returns the new id, or 0 when the schedule already has an occurrence with this due time and
  // manual flag. next_try_at starts as the due time, so the row cannot be claimed earlier. It
  // opens no transaction: the caller must hold one and commit it.
  int64_t Insert(int64_t scheduleId, int64_t due, bool late, bool manual) {
    TClientDataSet rows;
    FDb->Prepare("INSERT INTO occurrence (schedule_id, due_at, late, manual, state, attempts,"
                 " next_try_at, outcome) VALUES (:s, :d, :l, :m, 'pending', 0, :n, '')"
                 " ON CONFLICT DO NOTHING RETURNING id")
        ->ExecuteInto({Big(scheduleId), Big(due), late, manual, Big(due)}, rows);
    if (rows.IsEmpty()) return 0;
    rows.First();
    return rows.Fields(0).AsLargeInt();
  }

  // `self` is the report being changed, left out of the search so that it does not clash with
  // itself.
  void RefuseTakenName(const std::string& owner, const std::string& name, int64_t self) {
    if (name.empty()) throw EUsageError("a saved report needs a name");
    TClientDataSet rows;
    FDb->Prepare("SELECT id FROM saved_report WHERE owner = :o AND name = :n AND id <> :i")
        ->ExecuteInto({owner, name, Big(self)}, rows);
    if (!rows.IsEmpty()) throw EUsageError("a saved report named \"" + name + "\" exists already");
  }

  static TSavedReport ReportOf(TClientDataSet& s) {
    return {s.Fields(0).AsLargeInt(), s.Fields(1).AsString(), s.Fields(2).AsString(),
            s.Fields(3).AsLargeInt() != 0, ParamsOf(s.Fields(4).AsString()), s.Fields(5).AsString()};
  }
  static TSchedule ScheduleOf(TClientDataSet& s) {
    TSchedule sc;
    sc.Id = s.Fields(0).AsLargeInt();
    sc.ReportId = s.Fields(1).AsLargeInt();
    // The rule is stored as FormatScheduleRule's text and parsed on each read, so a change to the
    // rule's syntax must still accept the rows already stored.
    sc.Rule = ParseScheduleRule(s.Fields(2).AsString());
    sc.Zone = s.Fields(3).AsString();
    sc.Format = s.Fields(4).AsString();
    sc.Destinations = DestinationsOf(s.Fields(5).AsString());
    sc.NextDue = s.Fields(6).AsLargeInt();
    return sc;
  }
  static TOccurrence OccurrenceOf(TClientDataSet& s) {
    TOccurrence o;
    o.Id = s.Fields(0).AsLargeInt();
    o.ScheduleId = s.Fields(1).AsLargeInt();
    o.DueAt = s.Fields(2).AsLargeInt();
    o.Late = s.Fields(3).AsLargeInt() != 0;
    o.Manual = s.Fields(4).AsLargeInt() != 0;
    o.State = OccurrenceStateOf(s.Fields(5).AsString());
    o.Attempts = static_cast<int>(s.Fields(6).AsLargeInt());
    o.NextTryAt = s.Fields(7).AsLargeInt();
    o.Outcome = s.Fields(8).AsString();
    return o;
  }

  std::unique_ptr<TzkConnection> FDb;
};

}  // namespace

std::unique_ptr<TStateStore> OpenPgState(const std::string& uri) {
  return std::make_unique<TPgState>(uri);
}

}  // namespace zk
