// The PostgreSQL driver: sessions, transactions and server-side prepared statements on libpq.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/DatabaseAddress.h"
#include "host/data/Driver.h"
#include "host/data/Placeholders.h"
#include "host/data/postgres/PgInternal.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace zk {
namespace {

constexpr const char* kConnectionLost = "Conexão com o servidor PostgreSQL perdida";

[[noreturn]] void FailQuery(std::string_view sql, const std::string& message) {
  throw EDatabaseError("Failed to execute query \"" + std::string(Utf8Head(sql, 200)) +
                       "\": " + message);
}

// The server's words for a failed result (its primary message and detail), or libpq's own
// when the failure never reached the server; a session that is gone says so first.
std::string ServerMessage(const PGresult* result, PGconn* conn) {
  std::string message;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary && *primary) {
    message = primary;
    const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    if (detail && *detail) message += std::string(". ") + detail;
  } else if (result && *PQresultErrorMessage(result)) {
    message = PQresultErrorMessage(result);
  } else if (conn) {
    message = PQerrorMessage(conn);
  }
  message = OneLine(message);
  if (conn && PQstatus(conn) == CONNECTION_BAD) {
    message = message.empty() ? kConnectionLost : std::string(kConnectionLost) + ": " + message;
  }
  return message;
}

bool Succeeded(const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return true;
    default:
      return false;
  }
}

// Number of the line of `text` on which its `position`th character (1-based) lies.
int LineOfCharacter(std::string_view text, long position) {
  int line = 1;
  long chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars >= position) break;
    if (c == '\n') ++line;
  }
  return line;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The select-list items "cast(EXPR as numeric(P,S)) ALIAS" of `sql`, each said as
// "ALIAS = cast(...) (at most 999.99)": the server's numeric_value_out_of_range names no
// column, and a sum that outgrows its cast is what a person must learn to look for.
std::string NumericCasts(std::string_view sql) {
  std::string lower(sql);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string found;
  for (size_t at = lower.find("cast("); at != std::string::npos; at = lower.find("cast(", at + 5)) {
    if (at > 0 && IsWordChar(lower[at - 1])) continue;
    size_t end = at + 4;
    for (int depth = 0; end < lower.size(); ++end) {
      if (lower[end] == '(') ++depth;
      if (lower[end] == ')' && --depth == 0) break;
    }
    if (end >= lower.size()) break;
    int precision = 0, scale = 0;
    const size_t type = lower.rfind(" as numeric(", end);
    if (type == std::string::npos || type < at ||
        std::sscanf(lower.c_str() + type, " as numeric(%d,%d)", &precision, &scale) != 2 ||
        precision <= scale || scale < 0 || precision > 38) {
      continue;
    }
    size_t alias = end + 1;
    while (alias < sql.size() && sql[alias] == ' ') ++alias;
    size_t aliasEnd = alias;
    while (aliasEnd < sql.size() && IsWordChar(sql[aliasEnd])) ++aliasEnd;
    if (aliasEnd == alias || lower.compare(alias, aliasEnd - alias, "from") == 0) continue;
    std::string largest(static_cast<size_t>(precision - scale), '9');
    if (scale > 0) largest += "." + std::string(static_cast<size_t>(scale), '9');
    if (!found.empty()) found += "; ";
    found += std::string(sql.substr(alias, aliasEnd - alias)) + " = " +
             std::string(sql.substr(at, end + 1 - at)) + " (at most " + largest + ")";
  }
  return found;
}

class TzkPgStatement final : public TzkStatement {
 public:
  TzkPgStatement(std::shared_ptr<TzkPgSession> session, std::string sql)
      : FSession(std::move(session)),
        FSql(std::move(sql)),
        FPositional(ToPositional(FSql, TzkPlaceholderStyle::Dollar)) {}

  ~TzkPgStatement() override { Deallocate(); }

  const std::string& Sql() const override { return FSql; }

  void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) override {
    Run(values, &target);
  }

  void ExecuteCommand(const std::vector<Variant>& values) override { Run(values, nullptr); }

  // The texts of `values` for the placeholders, in order (null for SQL NULL).
  std::vector<std::optional<std::string>> ParamTexts(const std::vector<Variant>& values) const {
    const size_t count = FPositional.Names.size();
    if (values.size() != count) {
      FailQuery(FSql, std::to_string(values.size()) + " value(s) given for " +
                          std::to_string(count) + " placeholder(s)");
    }
    std::vector<std::optional<std::string>> texts;
    texts.reserve(count);
    try {
      for (size_t i = 0; i < count; ++i)
        texts.push_back(PgParamText(values[i], i + 1));
    } catch (const EDatabaseError& e) {
      FailQuery(FSql, e.Message());
    }
    return texts;
  }

  // The server-side name, once prepared (Prepared) with the types `values` suggest.
  const std::string& Name() const { return FName; }
  void Prepared(PGconn* conn, const std::vector<Variant>& values) {
    if (FName.empty()) PrepareOnServer(conn, values);
  }

  // A whole result of this statement into `target`, open on its first row; a failed result
  // raises the server's error. On a failure `target` is left with no rows.
  void FillFrom(const PGresult* result, TClientDataSet& target) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      if (status == PGRES_PIPELINE_ABORTED) {
        FailQuery(FSql, "an earlier execution of the pipeline failed");
      }
      FSession->Fail(FSql, result);
    }
    // Each result of a statement has the same columns: a target that has them already keeps
    // its definitions and loses only its rows.
    if (FResultDefs && PQnfields(result) == static_cast<int>(FColumns.size()) &&
        target.Active() && target.FieldDefs() == *FResultDefs) {
      target.CreateDataSet();
      FFields.clear();
      for (int i = 0; i < target.FieldCount(); ++i) FFields.push_back(&target.Fields(i));
    } else {
      Open(target, result);
      FResultDefs = std::make_unique<TFieldDefs>();
      FResultDefs->Assign(target.FieldDefs());
    }
    try {
      TRowAppender rows(target);
      for (int row = 0; row < PQntuples(result); ++row) AppendRow(rows, result, row);
      rows.Finish();
    } catch (const EDatabaseError& e) {
      if (target.State() == TDataSetState::dsInsert) target.Cancel();
      target.CreateDataSet();
      FailQuery(FSql, e.Message());
    }
    // The rows' order is built by their first use, on the first row.
  }

 private:
  // Prepares the statement on the server at its first execution; later executions only send
  // new values. The rows arrive one at a time (single-row mode), each appended to `target` as
  // it comes, so the result is never held twice. Every result is drained, also on failure, so
  // the session is ready for the next statement.
  // On failure `target` is unchanged when the failure came before the result's columns were
  // known, and otherwise holds the result's columns and no rows.
  void Run(const std::vector<Variant>& values, TClientDataSet* target) {
    const size_t count = FPositional.Names.size();
    const std::vector<std::optional<std::string>> texts = ParamTexts(values);
    std::vector<const char*> pointers(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      if (texts[i]) pointers[i] = texts[i]->c_str();
    }
    const int nParams = static_cast<int>(count);

    PGconn* conn = FSession->Handle(FSql);
    if (FName.empty()) PrepareOnServer(conn, values);
    if (!PQsendQueryPrepared(conn, FName.c_str(), nParams, pointers.data(), nullptr, nullptr, 0)) {
      FailQuery(FSql, ServerMessage(nullptr, conn));
    }
    PQsetSingleRowMode(conn);  // when refused, the rows come in one result: still correct

    TzkPGresultPtr failed;
    std::exception_ptr pending;
    bool opened = false;
    std::optional<TRowAppender> rows;  // from the result's columns to the last row
    while (PGresult* raw = PQgetResult(conn)) {
      TzkPGresultPtr result(raw);
      if (failed || pending) continue;  // drain what is left
      ExecStatusType status = PQresultStatus(raw);
      if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        failed = std::move(result);
        continue;
      }
      if (!target) continue;
      try {
        if (!opened) {
          Open(*target, raw);
          opened = true;
          rows.emplace(*target);
        }
        for (int row = 0; row < PQntuples(raw); ++row)
          AppendRow(*rows, raw, row);
      } catch (...) {
        pending = std::current_exception();
      }
    }
    if (rows && !failed && !pending) {
      try {
        rows->Finish();
      } catch (...) {
        pending = std::current_exception();
      }
    }
    rows.reset();
    if ((failed || pending) && opened) {
      if (target->State() == TDataSetState::dsInsert) target->Cancel();
      target->CreateDataSet();
    }
    if (failed) FSession->Fail(FSql, failed.get());
    if (pending) {
      try {
        std::rethrow_exception(pending);
      } catch (const EDatabaseError& e) {
        FailQuery(FSql, e.Message());
      }
    }
    if (target && !opened) {  // a statement that gave no result at all
      target->FieldDefs().Clear();
      target->CreateDataSet();
    }
  }

  // Prepares with the placeholders' types left to the server, which takes them from their
  // context (a column compared, a function's argument), as an engine that binds untyped values
  // does. Where the context tells nothing ("select :b - :a"), the server refuses, and the
  // statement is prepared again with the types of the first values bound. Inside a
  // transaction the first attempt runs under a savepoint, since a refusal would otherwise abort
  // the transaction (and a report's snapshot with it).
  void PrepareOnServer(PGconn* conn, const std::vector<Variant>& values) {
    std::string name = FSession->NextStatementName();
    const int nParams = static_cast<int>(values.size());
    const bool guarded = nParams > 0 && PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (guarded) Command(conn, "SAVEPOINT zk_prepare");
    TzkPGresultPtr prepared(
        PQprepare(conn, name.c_str(), FPositional.Sql.c_str(), nParams, nullptr));
    const bool refused = PQresultStatus(prepared.get()) != PGRES_COMMAND_OK;
    if (guarded)
      Command(conn, refused ? "ROLLBACK TO SAVEPOINT zk_prepare" : "RELEASE SAVEPOINT zk_prepare");
    if (refused && nParams > 0 && TypesUndetermined(prepared.get())) {
      std::vector<Oid> types;
      for (const Variant& value : values)
        types.push_back(PgParamType(value));
      prepared.reset(PQprepare(conn, name.c_str(), FPositional.Sql.c_str(), nParams, types.data()));
    }
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      FSession->Fail(FSql, prepared.get());
    }
    FName = std::move(name);
  }

  // A command run on behalf of this statement: its failure is reported as the statement's.
  void Command(PGconn* conn, const char* sql) {
    TzkPGresultPtr result(PQexec(conn, sql));
    if (!Succeeded(result.get())) FSession->Fail(FSql, result.get());
  }

  static bool TypesUndetermined(const PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (!state) return false;
    std::string_view code(state);
    // indeterminate_datatype, ambiguous_function, undefined_function
    return code == "42P18" || code == "42725" || code == "42883";
  }

  void Open(TClientDataSet& target, const PGresult* result) {
    const int columns = PQnfields(result);
    FColumns.clear();
    target.FieldDefs().Clear();
    for (int i = 0; i < columns; ++i) {
      TzkPgColumn column = MapPgColumn(PQftype(result, i), PQfmod(result, i));
      FColumns.push_back(column);
      target.FieldDefs().Add(PQfname(result, i), column.Type, column.Size, column.Scale);
    }
    target.CreateDataSet();
    FFields.clear();
    for (int i = 0; i < columns; ++i)
      FFields.push_back(&target.Fields(i));
  }

  [[noreturn]] void BadValue(int column, std::string_view text) const {
    throw EDatabaseError("the value \"" + std::string(Utf8Head(text, 40)) + "\" of column \"" +
                         FFields[static_cast<size_t>(column)]->FieldName() +
                         "\" cannot be held by a field of type " +
                         FieldTypeName(FColumns[static_cast<size_t>(column)].Type));
  }

  void AppendRow(TRowAppender& target, const PGresult* result, int row) {
    target.NewRow();
    const int columns = static_cast<int>(FFields.size());
    for (int i = 0; i < columns; ++i) {
      if (PQgetisnull(result, row, i)) continue;  // a new row's cells start null
      std::string_view text(PQgetvalue(result, row, i),
                            static_cast<size_t>(PQgetlength(result, row, i)));
      switch (FColumns[static_cast<size_t>(i)].Type) {
        case TFieldType::ftInteger: {
          auto value = ParsePgInteger(text);
          if (!value) BadValue(i, text);
          target.SetInteger(i, *value);
          break;
        }
        case TFieldType::ftFixed: {
          auto value = ParsePgFixed(text);
          if (!value) BadValue(i, text);
          target.SetCurrency(i, *value);
          break;
        }
        case TFieldType::ftFloat: {
          auto value = ParsePgFloat(text);
          if (!value) BadValue(i, text);
          target.SetFloat(i, *value);
          break;
        }
        case TFieldType::ftDate: {
          auto value = ParsePgDate(text);
          if (!value) BadValue(i, text);
          target.SetDateTime(i, *value);
          break;
        }
        case TFieldType::ftDateTime: {
          auto value = ParsePgTimestamp(text);
          if (!value) BadValue(i, text);
          target.SetDateTime(i, *value);
          break;
        }
        case TFieldType::ftBoolean: {
          auto value = ParsePgBool(text);
          if (!value) BadValue(i, text);
          target.SetBoolean(i, *value);
          break;
        }
        default:
          target.SetString(i, text);
          break;
      }
    }
  }

  // Frees the server-side statement while the session can still take a command; a session
  // that is gone or inside a failed transaction frees it when it ends.
  void Deallocate() noexcept {
    if (FName.empty()) return;
    PGconn* conn = FSession->RawHandle();
    if (!conn || PQstatus(conn) != CONNECTION_OK) return;
    PGTransactionStatusType state = PQtransactionStatus(conn);
    if (state != PQTRANS_IDLE && state != PQTRANS_INTRANS) return;
    std::string sql = "DEALLOCATE " + FName;
    PQclear(PQexec(conn, sql.c_str()));
  }

  std::shared_ptr<TzkPgSession> FSession;
  std::string FSql;
  TzkPositionalSql FPositional;
  std::string FName;  // server-side name; empty until prepared
  std::vector<TzkPgColumn> FColumns;
  std::vector<TField*> FFields;  // of the target being filled, valid during one Run
  std::unique_ptr<TFieldDefs> FResultDefs;  // the definitions FillFrom made last
};

#ifdef LIBPQ_HAS_PIPELINING
// Executions of one statement in libpq's pipeline mode, on the session of the run. Each batch
// (the executions sent between two Flush calls) runs under a savepoint, so that a failed
// execution, which aborts the transaction, can be undone once everything pending is read: the
// transaction and its snapshot go on as if the batch had never been sent.
class TzkPgPipeline final : public TzkPipeline, private TzkPgSession::TPending {
 public:
  TzkPgPipeline(std::shared_ptr<TzkPgSession> session, std::string sql)
      : FSession(session), FStatement(std::move(session), std::move(sql)) {}

  ~TzkPgPipeline() override {
    Suspend();
    FKept.clear();
  }

  void Send(const std::vector<Variant>& values) override {
    if (FBroken) FailQuery(FStatement.Sql(), "the pipeline failed");
    const std::vector<std::optional<std::string>> texts = FStatement.ParamTexts(values);
    PGconn* conn = FSession->Handle(FStatement.Sql(), this);
    if (!FInPipeline) {
      FStatement.Prepared(conn, values);  // before pipeline mode: prepared at once
      if (PQenterPipelineMode(conn) != 1) FailQuery(FStatement.Sql(), ServerMessage(nullptr, conn));
      FInPipeline = true;
      FSession->SetPending(this);
    }
    if (!FBatchOpen) {
      SendCommand(conn, "SAVEPOINT zk_ahead");
      FBatchOpen = true;
    }
    std::vector<const char*> pointers(texts.size(), nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i]) pointers[i] = texts[i]->c_str();
    }
    if (!PQsendQueryPrepared(conn, FStatement.Name().c_str(), static_cast<int>(texts.size()),
                             pointers.data(), nullptr, nullptr, 0)) {
      FailQuery(FStatement.Sql(), ServerMessage(nullptr, conn));
    }
    FExpected.push_back(TKind::Execution);
    ++FPending;
  }

  void Flush() override {
    if (!FBatchOpen) return;
    PGconn* conn = FSession->Handle(FStatement.Sql(), this);
    SendCommand(conn, "RELEASE SAVEPOINT zk_ahead");
    FBatchOpen = false;
    if (PQpipelineSync(conn) != 1) FailQuery(FStatement.Sql(), ServerMessage(nullptr, conn));
    FExpected.push_back(TKind::Sync);
  }

  size_t Pending() const override { return FPending; }

  void Read(TClientDataSet& target) override {
    if (FKept.empty()) {
      if (FBatchOpen) Flush();
      PGconn* conn = FSession->Handle(FStatement.Sql(), this);
      ReadNext(conn);
      if (FExpected.empty()) Leave(conn);
    }
    TzkPGresultPtr result = std::move(FKept.front());
    FKept.pop_front();
    --FPending;
    FStatement.FillFrom(result.get(), target);
  }

 private:
  enum class TKind : uint8_t { Command, Execution, Sync };

  void SendCommand(PGconn* conn, const char* sql) {
    if (!PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
      FailQuery(FStatement.Sql(), ServerMessage(nullptr, conn));
    }
    FExpected.push_back(TKind::Command);
  }

  // Reads what is expected until the next execution's result is kept (or nothing is left).
  void ReadNext(PGconn* conn) {
    while (!FExpected.empty()) {
      const TKind kind = FExpected.front();
      FExpected.pop_front();
      if (kind == TKind::Sync) {
        TzkPGresultPtr sync(PQgetResult(conn));  // PGRES_PIPELINE_SYNC, nothing after it
        if (!sync) FBroken = true;
        continue;
      }
      TzkPGresultPtr first;
      while (PGresult* raw = PQgetResult(conn)) {
        if (!first) {
          first.reset(raw);
        } else {
          PQclear(raw);
        }
      }
      const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) FBroken = true;
      if (kind == TKind::Execution) {
        if (!first) first.reset(PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR));
        FKept.push_back(std::move(first));
        return;
      }
    }
  }

  // Back to one statement at a time, once everything sent is read; a batch that failed is
  // undone, so that the transaction goes on.
  void Leave(PGconn* conn) noexcept {
    if (!FInPipeline) return;
    PQexitPipelineMode(conn);
    FInPipeline = false;
    FSession->SetPending(nullptr);
    if (FBroken && PQstatus(conn) == CONNECTION_OK &&
        PQtransactionStatus(conn) == PQTRANS_INERROR) {
      PQclear(PQexec(conn, "ROLLBACK TO SAVEPOINT zk_ahead"));
      PQclear(PQexec(conn, "RELEASE SAVEPOINT zk_ahead"));
    }
  }

  // Reads every result still to come (kept for Read) and leaves pipeline mode.
  void Suspend() noexcept override {
    PGconn* conn = FSession->RawHandle();
    if (!FInPipeline || conn == nullptr) return;
    try {
      if (FBatchOpen) Flush();
      while (!FExpected.empty()) ReadNext(conn);
    } catch (...) {
      FBroken = true;
    }
    Leave(conn);
  }

  std::shared_ptr<TzkPgSession> FSession;
  TzkPgStatement FStatement;
  std::deque<TKind> FExpected;       // results still to come from the server, in order
  std::deque<TzkPGresultPtr> FKept;  // results of executions read and not yet taken
  size_t FPending = 0;
  bool FInPipeline = false;
  bool FBatchOpen = false;  // a savepoint sent, its release not yet
  bool FBroken = false;     // something in the pipeline failed
};
#endif

}  // namespace

PGconn* TzkPgSession::Handle(const std::string& sql, const TPending* user) {
  if (FPending != nullptr && FPending != user) {
    TPending* pending = FPending;
    FPending = nullptr;
    pending->Suspend();
  }
  if (!FConn) FailQuery(sql, "the connection is closed");
  if (PQstatus(FConn.get()) != CONNECTION_OK) FailQuery(sql, kConnectionLost);
  return FConn.get();
}

void TzkPgSession::Fail(std::string_view sql, const PGresult* result) const {
  std::string message = ServerMessage(result, FConn.get());
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // query_canceled: by a cancel request or by statement_timeout; this driver sends the only
  // cancel requests a report's session gets.
  if (FStatementTimeout > 0 && state != nullptr && std::string_view(state) == "57014" &&
      !FCancelRequested.load()) {
    throw EDatabaseTimeout("Failed to execute query \"" + std::string(Utf8Head(sql, 200)) +
                           "\": " + message + " (it ran longer than the statement timeout of " +
                           std::to_string(FStatementTimeout) + " s)");
  }
  // numeric_value_out_of_range: say which of the statement's numeric results may have outgrown
  // its type.
  if (state != nullptr && std::string_view(state) == "22003") {
    if (const std::string casts = NumericCasts(sql); !casts.empty()) {
      message += " (a value beyond its type in: " + casts + ")";
    }
  }
  FailQuery(sql, message);
}

TzkPgConnection::TzkPgConnection(std::shared_ptr<TzkPgSession> session, std::string text,
                                 TzkOpenOptions options)
    : FSession(std::move(session)),
      FText(std::move(text)),
      FOptions(options),
      FCancel(FSession->RawHandle() ? PQgetCancel(FSession->RawHandle()) : nullptr) {}

TzkPgConnection::~TzkPgConnection() {
  FSession->Close();
}

void TzkPgConnection::Interrupt() {
  if (!FCancel) return;
  FSession->NoteCancelRequest();
  char message[256];
  PQcancel(FCancel.get(), message, sizeof message);  // a failed request changes nothing
}

std::unique_ptr<TzkConnection> TzkPgConnection::OpenSnapshotReader() {
  PGconn* conn = FSession->RawHandle();
  if (!FReadOnlyTransaction || conn == nullptr || PQstatus(conn) != CONNECTION_OK ||
      PQtransactionStatus(conn) != PQTRANS_INTRANS) {
    return nullptr;
  }
  // A standby cannot export its snapshot, and a failed statement would end the run's
  // transaction: ask first.
  const auto single = [&](const char* sql) -> std::string {
    PGconn* handle = FSession->Handle(sql);
    TzkPGresultPtr result(PQexec(handle, sql));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
      FailQuery(sql, ServerMessage(result.get(), handle));
    }
    return PQgetvalue(result.get(), 0, 0);
  };
  if (single("select pg_is_in_recovery()") != "f") return nullptr;
  const std::string snapshot = single("select pg_export_snapshot()");
  for (char c : snapshot) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return nullptr;
  }
  TzkOpenOptions options = FOptions;
  options.ReadOnly = true;
  std::unique_ptr<TzkConnection> reader = OpenPgConnection(FText, options);
  auto& pg = static_cast<TzkPgConnection&>(*reader);
  pg.ExecuteSimple("BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
  pg.ExecuteSimple("SET TRANSACTION SNAPSHOT '" + snapshot + "'");
  pg.FReadOnlyTransaction = true;
  return reader;
}

std::unique_ptr<TzkStatement> TzkPgConnection::Prepare(const std::string& sql) {
  return std::make_unique<TzkPgStatement>(FSession, sql);
}

std::unique_ptr<TzkPipeline> TzkPgConnection::OpenPipeline(const std::string& sql) {
#ifdef LIBPQ_HAS_PIPELINING
  PGconn* conn = FSession->RawHandle();
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK || PQserverVersion(conn) < 140000) {
    return nullptr;
  }
  return std::make_unique<TzkPgPipeline>(FSession, sql);
#else
  (void)sql;
  return nullptr;
#endif
}

void TzkPgConnection::ExecuteSimple(const std::string& sql) {
  PGconn* conn = FSession->Handle(sql);
  TzkPGresultPtr result(PQexec(conn, sql.c_str()));
  if (!Succeeded(result.get())) FSession->Fail(sql, result.get());
}

void TzkPgConnection::ExecuteScript(const std::string& script) {
  PGconn* conn = FSession->Handle(script);
  // One simple-protocol request: the server runs the statements in order as one implicit
  // transaction (unless the script has its own), and stops at the first error.
  TzkPGresultPtr result(PQexec(conn, script.c_str()));
  if (Succeeded(result.get())) return;
  std::string message = ServerMessage(result.get(), conn);
  if (const char* position = PQresultErrorField(result.get(), PG_DIAG_STATEMENT_POSITION)) {
    message += " (line " + std::to_string(LineOfCharacter(script, std::atol(position))) +
               " of the script)";
  }
  FailQuery(script, message);
}

void TzkPgConnection::BeginReadOnlyTransaction() {
  ExecuteSimple("BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
  FReadOnlyTransaction = true;
}

void TzkPgConnection::BeginTransaction() {
  ExecuteSimple("BEGIN");
  FReadOnlyTransaction = false;
}

void TzkPgConnection::Commit() {
  FReadOnlyTransaction = false;
  const std::string sql = "COMMIT";
  PGconn* conn = FSession->Handle(sql);
  TzkPGresultPtr result(PQexec(conn, sql.c_str()));
  if (!Succeeded(result.get())) FSession->Fail(sql, result.get());
  // The server answers COMMIT of a transaction that a failed statement aborted with
  // "ROLLBACK" and no error: the writer must learn that nothing was stored.
  if (std::string_view(PQcmdStatus(result.get())) == "ROLLBACK") {
    FailQuery(sql, "the transaction was rolled back because a statement in it failed");
  }
}

void TzkPgConnection::Rollback() {
  FReadOnlyTransaction = false;
  ExecuteSimple("ROLLBACK");
}

std::unique_ptr<TzkConnection> OpenPgConnection(const std::string& text,
                                                const TzkOpenOptions& options) {
  TzkPgConnectParams params = ParsePgConnectText(text, options.ReadOnly, options.Limits);
  std::vector<const char*> keywords, values;
  for (size_t i = 0; i < params.Keywords.size(); ++i) {
    keywords.push_back(params.Keywords[i].c_str());
    values.push_back(params.Values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  TzkPGconnPtr conn(PQconnectdbParams(keywords.data(), values.data(), 0));
  if (!conn) throw EDatabaseError("Could not connect to PostgreSQL: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    // libpq's own words for a timeout are translated; a failure that came only once the
    // connect timeout had passed is the timeout (libpq waits at least 2 s).
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool timedOut =
        params.ConnectTimeout > 0 && waited >= std::max(2, params.ConnectTimeout) - 0.05;
    auto pick = [](const char* fromLibpq, const std::string& fromText, const char* fallback) {
      if (fromLibpq && *fromLibpq) return std::string(fromLibpq);
      return fromText.empty() ? std::string(fallback) : fromText;
    };
    std::string host = pick(PQhost(conn.get()), params.Host, "(default socket)");
    std::string port = pick(PQport(conn.get()), params.Port, "5432");
    std::string db = pick(PQdb(conn.get()), params.DbName, "(default)");
    std::string message = ScrubSecrets("Could not connect to PostgreSQL database \"" + db +
                                           "\" on host \"" + host + "\", port " + port + ": " +
                                           OneLine(PQerrorMessage(conn.get())),
                                       params.Secrets);
    if (timedOut) {
      throw EDatabaseTimeout(message + " (no answer within the connect timeout of " +
                             std::to_string(params.ConnectTimeout) + " s)");
    }
    throw EDatabaseError(message);
  }
  // Server notices (a COMMIT outside a transaction, ...) are no business of standard error.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::make_unique<TzkPgConnection>(std::make_shared<TzkPgSession>(std::move(conn), params.StatementTimeout), text,
                                           options);
}

namespace {

// The driver of the table's "postgres" row (PgEngine.cpp), registered as the plug-in loads.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterDriver(
      "postgres",
      [](const TzkDatabaseAddress& address, const TzkOpenOptions& options) {
        return OpenPgConnection(address.Text, options);
      },
      [](const TzkDatabaseAddress& address) {
        return DescribePgConnectText(address.Text);
      });
  return true;
}();

}  // namespace

}  // namespace zk
