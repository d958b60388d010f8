#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/WholeFile.h"
#include "host/data/Connection.h"
#include "platform/HandOver.h"
#include "platform/Parallel.h"

namespace zk {

// The --sql-log writer: one JSON line per statement executed,
//   {"sql": "...", "params": [...], "rows": N, "ms": T}
// params as JSON numbers, texts (dates as YYYY-MM-DD, date-times with the time) or null.
// While it lives it is the data-access layer's SQL observer, so every execution reported to it
// is logged (ExecutarSQL, RefreshSQL, and what the host and the run-ahead report), in the order
// the data-access layer gives them (host/data/zkSQL.h: TzkSqlPlace).
//
// The lines are made and written on a helper thread when the policy has four or more
// (platform/Parallel.h): the observer only queues a copy of each execution, so that a run of
// millions of lookups does not spend its own time on the log. Otherwise each execution is
// written as it is reported. The log holds the same lines either way.
class TSqlLog {
 public:
  // Opens `file` (a TWholeFile: what was there stays until the log is put in place); raises
  // Exception naming it when it cannot be written.
  explicit TSqlLog(const std::filesystem::path& file);
  // A log not closed (a run that failed or was stopped) is dropped: what was at the file before
  // stays as it was.
  ~TSqlLog();
  TSqlLog(const TSqlLog&) = delete;
  TSqlLog& operator=(const TSqlLog&) = delete;

  // Writes every execution reported so far and puts the log in place; raises Exception when
  // something could not be written.
  void Close();

 private:
  // Executions queued for the writer, their values in one array per batch and the SQL text
  // kept only where it changes (a lookup executed again repeats it), so that queueing one
  // allocates nothing once the batches have grown.
  struct TQueued {
    bool SameSql = false;  // the text of the execution queued before it
    std::string Sql;       // when !SameSql
    size_t FirstParam = 0, Params = 0;
    int64_t Rows = 0;
    double Milliseconds = 0.0;
  };
  struct TBatch {
    std::vector<TQueued> Executions;
    std::vector<Variant> Params;
    size_t Size() const { return Executions.size(); }
    void Clear() {
      Executions.clear();
      Params.clear();
    }
  };

  void Observe(const TzkSqlExecution& execution);
  // Makes FLine the line of one execution.
  void Format(const std::string& sql, const Variant* params, size_t count, int64_t rows,
              double milliseconds);
  // Formats and writes one line.
  void Write(const std::string& sql, const Variant* params, size_t count, int64_t rows,
             double milliseconds);
  // The writer's work: writes the batches handed over until the log is closed.
  void Writer(bool onHelper);
  // An empty batch to fill, waiting while the writer is behind.
  std::unique_ptr<TBatch> NewBatch();
  // Hands FFilling to the writer and takes the next; waits while the writer is behind.
  // REQUIRES FLock held.
  void HandOver();
  // Stops the observer and the writer (every batch handed over is written first).
  void Stop();

  static constexpr int kWriterFrom = 4;
  static constexpr size_t kBatchSize = 1024;
  static constexpr size_t kMaxBatches = 16;

  std::optional<TWholeFile> FFile;
  std::FILE* FOut = nullptr;  // FFile's, until it is closed; guarded by FLock
  // The writer's (the observer's, under FLock, when there is no writer).
  std::string FLine;
  std::string FLastSql, FLastSqlJson;

  // At most kMaxBatches wait for the writer, beside the one it writes and the one filling; two
  // emptied ones are kept, the memory of the others goes back once the writer has caught up.
  THandOver<TBatch> FBatches{{.Out = kMaxBatches + 2, .Waiting = kMaxBatches, .Spare = 2}};
  std::mutex FLock;                  // guards the three below and FOut: the observer's lock
  std::unique_ptr<TBatch> FFilling;  // executions not handed over yet (with a writer)
  std::string FQueuedSql;            // the text of the execution queued last
  bool FStopping = false;
  std::atomic<bool> FFailed{false};  // the writer could not make a line (memory)
  std::optional<THelperThread> FWriter;  // last: started once everything above is set
};

}  // namespace zk
