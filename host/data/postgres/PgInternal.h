#pragma once

// Internal to the PostgreSQL driver: nothing outside host/data/postgres includes this header.
// The driver is reached only through OpenConnection (host/data/Connection.h).

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/Connection.h"
#include "platform/dataset/Field.h"
#include "platform/Variant.h"

namespace zk {

struct TzkPGconnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using TzkPGconnPtr = std::unique_ptr<PGconn, TzkPGconnDeleter>;

struct TzkPGresultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using TzkPGresultPtr = std::unique_ptr<PGresult, TzkPGresultDeleter>;

// ---- Connection texts (PgConnectText.cpp) ----

// The connection parameters of a connection text, ready for PQconnectdbParams, and what is
// needed to describe the connection without revealing its password.
struct TzkPgConnectParams {
  std::vector<std::string> Keywords;
  std::vector<std::string> Values;
  std::string Host, Port, DbName;    // as given in the text; empty when left to the defaults
  std::vector<std::string> Secrets;  // texts that must never appear in a message
  // The limits added from TzkWaitLimits, in seconds; 0 where none was added (the text or the
  // environment sets its own, or the limit is 0).
  int ConnectTimeout = 0;
  int StatementTimeout = 0;
};

// Parses a "postgresql://" / "postgres://" URI or a key=value connection string and adds the
// session settings every connection of this system uses: client encoding UTF-8, ISO dates,
// the server's JIT compiler and its hash aggregation off (before the text's own options, which
// may turn them on), and, when `readOnly`, "-c default_transaction_read_only=on" appended
// after any options of the text's own (so it wins over them). `limits` add connect_timeout and "-c
// statement_timeout=Ns" where the text (or PGCONNECT_TIMEOUT, PGOPTIONS) gives none. Raises
// EDatabaseError for a text libpq cannot parse; the message never contains the password.
TzkPgConnectParams ParsePgConnectText(const std::string& text, bool readOnly,
                                      const TzkWaitLimits& limits = {0, 0, 0});

// Candidate password texts found in a connection text by its syntax alone (raw and
// percent-decoded), for scrubbing messages about a text libpq could not parse.
std::vector<std::string> FindPasswordsInText(std::string_view text);

// `message` with every occurrence of each non-empty secret replaced by "********".
std::string ScrubSecrets(std::string message, const std::vector<std::string>& secrets);

// A libpq message on one line: runs of white space that hold a line break become one blank,
// and blanks around are trimmed.
std::string OneLine(std::string_view message);

// ---- Types and values (PgTypes.cpp) ----

// Type OIDs of the built-in types the driver maps (fixed in every PostgreSQL release).
inline constexpr Oid kPgBool = 16, kPgName = 19, kPgInt8 = 20, kPgInt2 = 21, kPgInt4 = 23,
                     kPgText = 25, kPgFloat4 = 700, kPgFloat8 = 701, kPgBpchar = 1042,
                     kPgVarchar = 1043, kPgDate = 1082, kPgTimestamp = 1114, kPgTimestampTz = 1184,
                     kPgNumeric = 1700;

// How one result column becomes a field.
struct TzkPgColumn {
  TFieldType Type = TFieldType::ftString;
  int Size = 0;   // declared characters of varchar(n) / char(n); 0 otherwise
  int Scale = 0;  // decimals of ftFixed
};

// The field type of a result column from its type OID and type modifier:
// int2/int4/int8 -> ftInteger; numeric(p,s) with 0 <= s <= 4 -> ftFixed with scale s (a
// negative scale counts as 0); numeric without a modifier or with more than 4 decimals ->
// ftFloat (a fixed-point field keeps at most 4); float4/float8 -> ftFloat; date -> ftDate;
// timestamp/timestamptz -> ftDateTime; bool -> ftBoolean; text, varchar, bpchar, name and
// every other type -> ftString holding the server's text form.
TzkPgColumn MapPgColumn(Oid type, int typmod);

// Readers of the server's text forms (DateStyle ISO). Each answers nullopt when the text is
// not a value the field type can hold (NaN or infinity for fixed-point, dates outside years
// 1..9999, "infinity", BC dates, a fixed-point value beyond the Currency range).
std::optional<int64_t> ParsePgInteger(std::string_view text);
std::optional<double> ParsePgFloat(std::string_view text);  // also "NaN", "Infinity"
// Exact: the decimal text rounded half away from zero to 4 decimals.
std::optional<Currency> ParsePgFixed(std::string_view text);
std::optional<TDateTime> ParsePgDate(std::string_view text);
// "YYYY-MM-DD HH:MM:SS[.ffffff][+HH[:MM[:SS]]]": the wall-clock time as printed in the
// session's time zone; the offset of a timestamptz is dropped.
std::optional<TDateTime> ParsePgTimestamp(std::string_view text);
std::optional<bool> ParsePgBool(std::string_view text);

// The text form of a value bound to a placeholder: nullopt (SQL NULL) for empty and null;
// integers in decimal; doubles in plain decimal notation with '.', shortest form that reads
// back as the same double ("NaN", "Infinity", "-Infinity" for the others); currency as its
// exact decimal; dates as "YYYY-MM-DD", date-times as "YYYY-MM-DD HH:MM:SS"; Booleans as
// "true"/"false"; texts as they are. Raises EDatabaseError for an array and for a text with a
// NUL character (which libpq would cut short), naming the value's 1-based position.
std::optional<std::string> PgParamText(const Variant& value, size_t position);

// The type a value is bound as when the server cannot tell a placeholder's type from the
// statement: int8, float8, numeric, date or timestamp, bool, text; 0 (let the server choose)
// for empty and null.
Oid PgParamType(const Variant& value);

// ---- Connection and statements (PgConnection.cpp) ----

// The live session shared by a connection and the statements it prepared, so that a
// statement that outlives its connection fails cleanly instead of touching a freed handle.
class TzkPgSession {
 public:
  // What holds results pending on the session (a pipeline): before anything else uses the
  // session, it is told to read them and leave the session idle.
  class TPending {
   public:
    virtual void Suspend() noexcept = 0;

   protected:
    ~TPending() = default;
  };

  // `statementTimeout`: the seconds of the session's statement_timeout that this driver set
  // (0: none, or one the connection text set).
  TzkPgSession(TzkPGconnPtr conn, int statementTimeout)
      : FConn(std::move(conn)), FStatementTimeout(statementTimeout) {}
  // The handle of a usable session, idle: results pending for another than `user` are read
  // first. Raises EDatabaseError (prefixed with the statement `sql`) when the connection was
  // closed or lost.
  PGconn* Handle(const std::string& sql, const TPending* user = nullptr);
  // `pending` has results pending on the session from now on (null: none has).
  void SetPending(TPending* pending) { FPending = pending; }
  // Null once Close ran.
  PGconn* RawHandle() const { return FConn.get(); }
  void Close() { FConn.reset(); }
  // A server-side statement name no other statement of this session uses.
  std::string NextStatementName() { return "zk_stmt_" + std::to_string(++FStatementCount); }
  // A cancel request was sent for this session (Interrupt): a statement cancelled from now on
  // was stopped on purpose, not by its timeout. Any thread.
  void NoteCancelRequest() { FCancelRequested.store(true); }
  // Raises the failure of `result` for statement `sql`: EDatabaseTimeout when the server
  // cancelled the statement because the statement timeout set by this driver ran out,
  // EDatabaseError with the server's words otherwise.
  [[noreturn]] void Fail(std::string_view sql, const PGresult* result) const;

 private:
  TzkPGconnPtr FConn;
  int FStatementTimeout;
  std::atomic<bool> FCancelRequested{false};
  uint64_t FStatementCount = 0;
  TPending* FPending = nullptr;
};

struct TzkPGcancelDeleter {
  void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
};
using TzkPGcancelPtr = std::unique_ptr<PGcancel, TzkPGcancelDeleter>;

class TzkPgConnection final : public TzkConnection {
 public:
  // `text` and `options`: how the session was opened, for a reader opened like it.
  TzkPgConnection(std::shared_ptr<TzkPgSession> session, std::string text, TzkOpenOptions options);
  ~TzkPgConnection() override;

  std::string EngineName() const override { return "postgres"; }
  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override;
  void ExecuteScript(const std::string& script) override;
  void BeginReadOnlyTransaction() override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;
  // Pipelines where libpq and the server have pipeline mode (PostgreSQL 14 and later).
  std::unique_ptr<TzkPipeline> OpenPipeline(const std::string& sql) override;
  // Inside a read-only transaction on a primary server: a second session whose transaction
  // imports this one's snapshot (pg_export_snapshot, SET TRANSACTION SNAPSHOT).
  std::unique_ptr<TzkConnection> OpenSnapshotReader() override;
  // Sends the server a cancel request for the statement running (PQcancel: any thread).
  void Interrupt() override;
  // COPY ... FROM STDIN in text form, on a thread of its own (PgCopy.cpp).
  std::unique_ptr<TzkBulkLoad> OpenBulkLoad() override;

 private:
  void ExecuteSimple(const std::string& sql);
  std::shared_ptr<TzkPgSession> FSession;
  std::string FText;
  TzkOpenOptions FOptions;
  bool FReadOnlyTransaction = false;  // in the read-only transaction this connection began
  TzkPGcancelPtr FCancel;
};

// Opens a session: raises EDatabaseError naming host, port and database (never the password)
// when the connection cannot be made.
std::unique_ptr<TzkConnection> OpenPgConnection(const std::string& text,
                                                const TzkOpenOptions& options);

}  // namespace zk
