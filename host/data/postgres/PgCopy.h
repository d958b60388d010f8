#pragma once

// Internal to the PostgreSQL driver: the bulk load (TzkBulkLoad) over COPY ... FROM STDIN.
// Reached through TzkConnection::OpenBulkLoad.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/data/Connection.h"
#include "host/data/postgres/PgInternal.h"

namespace zk {

// Appends `value` in COPY's text form (NULL as \N; backslash, tab, line feed and carriage
// return escaped; numbers, dates and Booleans as PgParamText writes them). Raises
// EDatabaseError for an array or a text with a NUL character, naming the 1-based `position`.
void AppendCopyText(std::string& out, const Variant& value, size_t position);

// Each table's rows are gathered in a buffer of their own; a full buffer is handed to a
// sender thread that writes it as one COPY of that table, while the caller goes on making
// rows. So the rows of several tables may be added in any interleaving (each COPY holds one
// table's), and making the rows overlaps the server's work on them. Every COPY says FREEZE:
// the tables were made in the load's transaction, so the rows are stored as already visible
// to every later transaction, and the first report does not rewrite every page to note that.
class TzkPgBulkLoad final : public TzkBulkLoad {
 public:
  explicit TzkPgBulkLoad(std::shared_ptr<TzkPgSession> session);
  // Without Finish: rows still held are dropped, a COPY on its way is ended first.
  ~TzkPgBulkLoad() override;

  size_t Table(const std::string& table, const std::vector<std::string>& columns) override;
  void Add(size_t table, const std::vector<Variant>& values) override;
  void Finish() override;

 private:
  struct TTable {
    std::string Copy;  // the COPY statement
    size_t Columns = 0;
    std::string Rows;  // rows gathered, in COPY's text form
  };
  struct TJob {
    std::string Sql;  // the table's COPY
    std::string Rows;
  };

  void Hand(size_t table);  // the table's rows to the sender
  void Send();              // the sender thread
  void Copy(const TJob& job);
  void RaiseFailure();      // REQUIRES FMutex held

  std::shared_ptr<TzkPgSession> FSession;
  std::vector<TTable> FTables;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TJob> FQueue;          // jobs not yet taken by the sender
  std::vector<std::string> FSpare;  // buffers the sender has written, for reuse
  bool FSending = false;            // the sender is writing a job
  bool FClosing = false;            // no more jobs: the sender ends once the queue is empty
  std::exception_ptr FFailure;      // the first failure of a COPY
  std::thread FSender;
};

}  // namespace zk
