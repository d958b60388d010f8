/*
 * Turns each reported SQL execution into one JSON line of a file that takes its place only on
 * Close. Observe runs under FLock and either writes the line itself or, when FFilling holds a
 * batch, copies the execution into it; full batches go through FBatches to Writer, which writes
 * them and gives them back for reuse. Stop has to come before the file is committed or discarded:
 * it removes the observer, passes on the last batch and joins the writer, after which nothing uses
 * FOut or FLine.
 */
#include "app/common/SqlLog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/common/Json.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/os/Process.h"
#include "platform/FileNames.h"

namespace zk {

namespace {

// The shortest text that reads back as `value` (integral values without a point).
void AppendNumber(std::string& out, double value) {
  // JSON has no literal for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void AppendInteger(std::string& out, int64_t value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

void AppendValue(std::string& out, const Variant& value) {
  switch (value.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      out += "null";
      return;
    case TVarType::varBoolean:
      out += value.AsBoolean() ? "true" : "false";
      return;
    case TVarType::varInteger:
      AppendInteger(out, value.AsInt64());
      return;
    case TVarType::varDouble:
      AppendNumber(out, value.AsDouble());
      return;
    case TVarType::varCurrency: {
      // Exact: the count of ten-thousandths printed as a decimal number.
      const int64_t units = value.AsCurrency().Units;
      // Negated as unsigned, because the lowest int64_t has no positive counterpart. Units of
      // -12500 give magnitude 12500: "-", then "1", then ".2500" cut to ".25", so -1.25. The loop
      // below stops in time because a nonzero fraction has a nonzero digit.
      const uint64_t magnitude =
          units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
      if (units < 0) out.push_back('-');
      out += std::to_string(magnitude / 10000);
      if (uint64_t fraction = magnitude % 10000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%04llu", static_cast<unsigned long long>(fraction));
        std::string f = digits;
        while (f.back() == '0')
          f.pop_back();
        out += f;
      }
      return;
    }
    case TVarType::varDate: {
      const TDateTime when = value.AsDateTime();
      // A date-time at exactly midnight cannot be told from a plain date and is logged without its
      // time.
      AppendJsonString(out, DateOf(when) == when ? DateToISO(when) : DateTimeToISO(when));
      return;
    }
    case TVarType::varString:
      AppendJsonString(out, value.AsString());
      return;
    case TVarType::varArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.Elements()) {
        if (!first) out += ", ";
        first = false;
        AppendValue(out, element);
      }
      out.push_back(']');
      return;
    }
  }
  out += "null";
}

}  // namespace

TSqlLog::TSqlLog(const std::filesystem::path& file) {
  // One line per statement: written in bulk.
  try {
    FFile.emplace(file, "the SQL log " + Utf8OfPath(file), size_t{256} << 10);
  } catch (const Exception& e) {
    throw Exception("cannot write the SQL log " + Utf8OfPath(file) + ": " + e.Message());
  }
  FOut = FFile->Stream();
  // A run held to a few helpers keeps them for its statements: the log takes one only from a
  // policy of kWriterFrom or more.
  if (HelperThreads() >= kWriterFrom) {
    // The writer may not get a helper thread even so. FFilling then stays null, which is what
    // makes Observe write each line itself.
    FWriter.emplace([this](bool onHelper) { Writer(onHelper); });
    if (FWriter->OnHelper()) FFilling = NewBatch();
  }
  // Comes last: an execution may be reported as soon as the observer is set, and Observe needs
  // FOut and FFilling ready.
  SetSqlObserver([this](const TzkSqlExecution& execution) { Observe(execution); });
}

TSqlLog::~TSqlLog() {
  Stop();
  std::FILE* out = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    std::swap(out, FOut);
  }
  // Close leaves FOut null even when it throws, so a log it has already dealt with is not
  // discarded here.
  if (out != nullptr) FFile->Discard();
}

void TSqlLog::Observe(const TzkSqlExecution& execution) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FOut == nullptr || FStopping) return;  // a report that crossed the log's end
  if (!FFilling) {
    Write(execution.Sql, execution.Params.data(), execution.Params.size(), execution.Rows,
          execution.Milliseconds);
    return;
  }
  TBatch& filling = *FFilling;
  TQueued& queued = filling.Executions.emplace_back();
  // Compared with the last text queued, even if that went into an earlier batch. An empty
  // statement never counts as a repeat.
  queued.SameSql = !FQueuedSql.empty() && execution.Sql == FQueuedSql;
  if (!queued.SameSql) {
    FQueuedSql = execution.Sql;
    queued.Sql = execution.Sql;
  }
  // An index, not a pointer, since Params may move as it grows. With 3 values already in the
  // batch, an execution with 2 gets FirstParam 3 and Params 2.
  queued.FirstParam = filling.Params.size();
  queued.Params = execution.Params.size();
  filling.Params.insert(filling.Params.end(), execution.Params.begin(), execution.Params.end());
  queued.Rows = execution.Rows;
  queued.Milliseconds = execution.Milliseconds;
  if (filling.Size() >= kBatchSize) HandOver();
}

std::unique_ptr<TSqlLog::TBatch> TSqlLog::NewBatch() {
  return FBatches.Acquire([] {
    auto batch = std::make_unique<TBatch>();
    batch->Executions.reserve(kBatchSize);
    return batch;
  });
}

void TSqlLog::HandOver() {
  // Either call may wait with FLock held. Writer must therefore never take FLock, or the two would
  // wait for each other.
  FBatches.Put(std::move(FFilling));
  FFilling = NewBatch();  // the log is closed only after the observer has gone: never null
}

void TSqlLog::Writer(bool onHelper) {
  if (!onHelper) return;  // Observe writes each execution itself
  // Declared outside the loop because a batch can begin with a SameSql execution, whose text came
  // in the batch before; batches must be written in the order they were filled.
  std::string sql;        // the text of the execution written last
  while (std::unique_ptr<TBatch> batch = FBatches.Take()) {
    try {
      for (const TQueued& queued : batch->Executions) {
        if (!queued.SameSql) sql = queued.Sql;
        Write(sql, batch->Params.data() + queued.FirstParam, queued.Params, queued.Rows,
              queued.Milliseconds);
      }
    } catch (const std::bad_alloc&) {
      // The rest of this batch is skipped, but the loop goes on taking and returning batches, so
      // that an observer waiting for one is not left stuck.
      FFailed.store(true);  // Close reports it
    }
    batch->Clear();
    FBatches.GiveBack(std::move(batch));
  }
}

void TSqlLog::Write(const std::string& sql, const Variant* params, size_t count, int64_t rows,
                    double milliseconds) {
  Format(sql, params, count, rows, milliseconds);
  std::fwrite(FLine.data(), 1, FLine.size(), FOut);
}

void TSqlLog::Stop() {
  // Removed before FLock is taken; a report already on its way finds FStopping set and is dropped.
  SetSqlObserver({});
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) return;
    FStopping = true;
    if (FFilling && FFilling->Size() > 0) {
      FBatches.Put(std::move(FFilling));
    } else if (FFilling) {
      FBatches.GiveBack(std::move(FFilling));
    }
  }
  // Closed only after the last partial batch is in, since closing is what ends the writer's loop.
  // The join lets the callers take FOut, which Writer reads without the lock.
  FBatches.Close();
  if (FWriter) FWriter->Join();
}

void TSqlLog::Format(const std::string& sql, const Variant* params, size_t count, int64_t rows,
                     double milliseconds) {
  FLine.clear();
  FLine += "{\"sql\": ";
  // A statement executed again (a lookup per bill) reuses its quoted text.
  if (sql != FLastSql) {
    FLastSql = sql;
    FLastSqlJson.clear();
    AppendJsonString(FLastSqlJson, sql);
  }
  FLine += FLastSqlJson;
  FLine += ", \"params\": [";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) FLine += ", ";
    AppendValue(FLine, params[i]);
  }
  FLine += "], \"rows\": ";
  AppendInteger(FLine, rows);
  FLine += ", \"ms\": ";
  // Milliseconds with three decimals.
  const double ms = milliseconds;
  // The upper bound keeps ms * 1000 within int64_t; NaN, negative and larger values are logged as
  // 0.000. For 12.0456 ms, micros is 12046: "12", then the digits 0, 4 and 6, so 12.046.
  const int64_t micros = std::isfinite(ms) && ms >= 0 && ms < 1e15 ? std::llround(ms * 1000) : 0;
  AppendInteger(FLine, micros / 1000);
  const int64_t fraction = micros % 1000;
  FLine.push_back('.');
  FLine.push_back(static_cast<char>('0' + fraction / 100));
  FLine.push_back(static_cast<char>('0' + fraction / 10 % 10));
  FLine.push_back(static_cast<char>('0' + fraction % 10));
  FLine += "}\n";
}

void TSqlLog::Close() {
  Stop();
  std::FILE* out = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    std::swap(out, FOut);
  }
  if (out == nullptr) return;
  // Lines are missing after a failure in the writer, so the whole log is dropped instead of put in
  // place incomplete.
  if (FFailed.load()) {
    FFile->Discard();
    throw Exception("cannot write the SQL log: out of memory");
  }
  FFile->Commit();
}

}  // namespace zk
