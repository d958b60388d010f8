#include "host/data/postgres/PgCopy.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/Exception.h"

namespace zk {

namespace {

// A table's rows are handed to the sender once they fill this many bytes: large enough that
// a COPY statement per buffer costs nothing next to its rows, small enough that the buffers of
// every table and the jobs queued stay a few MB.
constexpr size_t kHandBytes = size_t{1} << 20;
// Jobs queued for the sender at most: the caller waits beyond that, so a server slower than
// the rows' making holds back the making instead of the memory growing.
constexpr size_t kMostQueued = 4;

void AppendEscaped(std::string& out, std::string_view text, size_t position) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = nullptr;
    switch (c) {
      case '\\': escape = "\\\\"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\0':
        throw EDatabaseError("Value " + std::to_string(position) +
                             " contains a NUL character, which a PostgreSQL text cannot hold");
      default: continue;
    }
    out.append(text.substr(start, i - start));
    out.append(escape);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace

void AppendCopyText(std::string& out, const Variant& value, size_t position) {
  switch (value.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      out.append("\\N");
      return;
    case TVarType::varInteger: {
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, value.AsInt64());
      out.append(digits, result.ptr);
      return;
    }
    case TVarType::varString:
      AppendEscaped(out, value.AsString(), position);
      return;
    default: {
      // Doubles, currency, dates, Booleans: the text a bound parameter has (no character of
      // it needs an escape); an array raises.
      const std::optional<std::string> text = PgParamText(value, position);
      if (text) out.append(*text);
      else out.append("\\N");
      return;
    }
  }
}

TzkPgBulkLoad::TzkPgBulkLoad(std::shared_ptr<TzkPgSession> session)
    : FSession(std::move(session)) {
  FSender = std::thread([this] { Send(); });
}

TzkPgBulkLoad::~TzkPgBulkLoad() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.clear();
    FClosing = true;
  }
  FChanged.notify_all();
  if (FSender.joinable()) FSender.join();
}

size_t TzkPgBulkLoad::Table(const std::string& table, const std::vector<std::string>& columns) {
  TTable entry;
  entry.Copy = "COPY " + table + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) entry.Copy += ", ";
    entry.Copy += columns[i];
  }
  entry.Copy += ") FROM STDIN WITH (FREEZE)";
  entry.Columns = columns.size();
  entry.Rows.reserve(kHandBytes + 4096);
  FTables.push_back(std::move(entry));
  return FTables.size() - 1;
}

void TzkPgBulkLoad::Add(size_t table, const std::vector<Variant>& values) {
  TTable& entry = FTables.at(table);
  if (values.size() != entry.Columns) {
    throw EDatabaseError(entry.Copy + ": " + std::to_string(values.size()) +
                         " value(s) given for " + std::to_string(entry.Columns) + " column(s)");
  }
  const size_t before = entry.Rows.size();
  try {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) entry.Rows.push_back('\t');
      AppendCopyText(entry.Rows, values[i], i + 1);
    }
  } catch (const EDatabaseError& e) {
    entry.Rows.resize(before);
    throw EDatabaseError(entry.Copy + ": " + e.Message());
  }
  entry.Rows.push_back('\n');
  if (entry.Rows.size() >= kHandBytes) Hand(table);
}

void TzkPgBulkLoad::Hand(size_t table) {
  TTable& entry = FTables[table];
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait(lock, [&] { return FQueue.size() < kMostQueued || FFailure; });
  if (FFailure) RaiseFailure();
  FQueue.push_back(TJob{entry.Copy, std::move(entry.Rows)});
  entry.Rows.clear();
  if (!FSpare.empty()) {
    entry.Rows = std::move(FSpare.back());
    FSpare.pop_back();
  }
  lock.unlock();
  FChanged.notify_all();
  entry.Rows.reserve(kHandBytes + 4096);
}

void TzkPgBulkLoad::Finish() {
  for (size_t table = 0; table < FTables.size(); ++table) {
    if (!FTables[table].Rows.empty()) Hand(table);
  }
  std::unique_lock<std::mutex> lock(FMutex);
  FClosing = true;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return (FQueue.empty() && !FSending) || FFailure; });
  if (FFailure) RaiseFailure();
}

void TzkPgBulkLoad::RaiseFailure() {
  std::rethrow_exception(FFailure);
}

void TzkPgBulkLoad::Send() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [&] { return !FQueue.empty() || FClosing; });
    if (FQueue.empty()) return;  // closing, nothing left
    TJob job = std::move(FQueue.front());
    FQueue.pop_front();
    FSending = true;
    lock.unlock();
    FChanged.notify_all();  // a place in the queue is free
    std::exception_ptr failure;
    try {
      Copy(job);
    } catch (...) {
      failure = std::current_exception();
    }
    job.Rows.clear();
    lock.lock();
    FSending = false;
    FSpare.push_back(std::move(job.Rows));
    if (failure) {
      // What follows could only fail too: the server's transaction is aborted.
      if (!FFailure) FFailure = failure;
      FQueue.clear();
    }
    FChanged.notify_all();
  }
}

void TzkPgBulkLoad::Copy(const TJob& job) {
  const std::string& sql = job.Sql;
  PGconn* conn = FSession->Handle(sql);
  TzkPGresultPtr started(PQexec(conn, sql.c_str()));
  if (PQresultStatus(started.get()) != PGRES_COPY_IN) FSession->Fail(sql, started.get());
  started.reset();
  // libpq copies what it is given into its output buffer: slices keep that buffer small.
  constexpr size_t kSlice = 256 * 1024;
  bool sent = true;
  for (size_t at = 0; at < job.Rows.size() && sent; at += kSlice) {
    const size_t size = std::min(kSlice, job.Rows.size() - at);
    sent = PQputCopyData(conn, job.Rows.data() + at, static_cast<int>(size)) == 1;
  }
  if (sent) sent = PQputCopyEnd(conn, nullptr) == 1;
  // The COPY's result (or libpq's own failure, the connection lost), then the end of results.
  TzkPGresultPtr result(PQgetResult(conn));
  bool ok = sent && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  // A COPY that could not be ended (the connection failed) would answer COPY_IN forever.
  while (PQresultStatus(result.get()) != PGRES_COPY_IN) {
    TzkPGresultPtr more(PQgetResult(conn));
    if (!more) break;
    if (ok && PQresultStatus(more.get()) != PGRES_COMMAND_OK) {
      ok = false;
      result = std::move(more);
    }
  }
  if (!ok) {
    FSession->Fail(sql, result && PQresultStatus(result.get()) != PGRES_COMMAND_OK
                            ? result.get()
                            : nullptr);
  }
}

std::unique_ptr<TzkBulkLoad> TzkPgConnection::OpenBulkLoad() {
  return std::make_unique<TzkPgBulkLoad>(FSession);
}

}  // namespace zk
