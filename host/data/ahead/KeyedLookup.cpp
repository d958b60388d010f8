#include "host/data/ahead/KeyedLookup.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "host/data/ahead/Lookahead.h"
#include "host/data/ahead/Plan.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"

namespace zk {

namespace {

// The planned executions pipelined on the run's own connection: sent in batches, a batch or
// two ahead of the walk, and read back in order.
class TPipelined {
 public:
  TPipelined(const std::string& sql, const TzkPlan& plan, std::unique_ptr<TzkPipeline> pipeline)
      : FSql(sql), FPlan(plan), FPipeline(std::move(pipeline)) {}

  bool Running() const { return FPipeline != nullptr; }

  // As TzkLookahead::Take.
  bool Take(const Variant& values, TClientDataSet& target) {
    if (!Running()) return false;
    std::vector<Variant> bound = BoundValues(values);
    const size_t at = FPlan.Find(FNext, bound, kSkip);
    if (at >= FPlan.Size()) {
      FPipeline.reset();  // reads what is pending: the connection serves the caller alone
      return false;
    }
    const auto started = std::chrono::steady_clock::now();
    try {
      for (; FNext <= at; ++FNext) {
        SendAhead();
        FPipeline->Read(FNext == at ? target : FSkipped);
      }
    } catch (const Exception&) {
      // The caller's own execution gives the result, or the error.
      FPipeline.reset();
      if (target.Active()) target.CreateDataSet();
      return false;
    }
    return Report(std::move(bound), target, started);
  }

 private:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kSkip = 1024;

  // Keeps at least a batch sent beyond the next result to read.
  void SendAhead() {
    if (FSent - FNext >= kBatch || FSent >= FPlan.Size()) return;
    const size_t end = std::min(FPlan.Size(), FSent + kBatch);
    for (; FSent < end; ++FSent) FPipeline->Send(FPlan.Values(FSent));
    FPipeline->Flush();
  }

  bool Report(std::vector<Variant> bound, TClientDataSet& target,
              std::chrono::steady_clock::time_point started) {
    TzkSqlExecution execution;
    execution.Sql = FSql;
    execution.Params = std::move(bound);
    execution.Rows = target.RecordCount();
    execution.Milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    ReportSqlExecution(std::move(execution));
    return true;
  }

  const std::string& FSql;
  const TzkPlan& FPlan;
  std::unique_ptr<TzkPipeline> FPipeline;
  size_t FNext = 0;  // the plan position of the next result to read
  size_t FSent = 0;  // executions sent
  TClientDataSet FSkipped;  // the results of planned values the walk did not ask for
};

}  // namespace

struct TzkKeyedLookup::TAhead {
  TzkPlan Plan;
  std::unique_ptr<TPipelined> Pipelined;
  std::unique_ptr<TzkLookahead> Lookahead;

  bool Take(const Variant& values, TClientDataSet& target) {
    if (Pipelined) return Pipelined->Take(values, target);
    return Lookahead && Lookahead->Take(values, target);
  }
};

TzkKeyedLookup::TzkKeyedLookup(std::string sql) : FSql(std::move(sql)) {}

TzkKeyedLookup::TzkKeyedLookup(std::string sql, TClientDataSet& walk, const TKeyOf& keyOf)
    : FSql(std::move(sql)) {
  TzkConnection* connection = DefaultConnection();
  if (connection == nullptr || !walk.Active()) return;
  auto ahead = std::make_unique<TAhead>();
  ahead->Plan.Reserve(static_cast<size_t>(walk.RecordCount()), 2);
  for (walk.First(); !walk.Eof(); walk.Next()) {
    if (std::optional<Variant> values = keyOf()) ahead->Plan.Add(*values);
  }
  walk.First();
  if (ahead->Plan.Size() == 0) return;
  std::unique_ptr<TzkPipeline> pipeline;
  try {
    pipeline = connection->OpenPipeline(FSql);
  } catch (const Exception&) {
    pipeline.reset();  // the caller's own execution reports what is wrong with the statement
  }
  if (pipeline) {
    ahead->Pipelined = std::make_unique<TPipelined>(FSql, ahead->Plan, std::move(pipeline));
  } else {
    ahead->Lookahead = std::make_unique<TzkLookahead>(*connection, FSql, ahead->Plan);
    if (!ahead->Lookahead->Running()) return;
  }
  FAhead = std::move(ahead);
}

TzkKeyedLookup::~TzkKeyedLookup() = default;

void TzkKeyedLookup::Execute(const Variant& values, std::unique_ptr<TzkClientDataSet>& target) {
  if (!target) {
    target = CheckedCast<TzkClientDataSet>(ExecutarSQL(FSql, values, true, true, -1, "", nullptr, true));
    return;
  }
  if (FAhead && FAhead->Take(values, *target)) return;
  RefreshSQL(*target, values, true);
}

}  // namespace zk
