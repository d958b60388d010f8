#pragma once

// A lookup a walk runs once per row, by key: what the report asks the host for, leaving to
// the host how to be ahead of it (see this folder's README). The report says which statement
// and which values each row of the walk looks up; the host plans the executions from that and
// may run them ahead of the walk: pipelined on the run's own connection where the engine can
// (PostgreSQL), on a helper thread over a snapshot reader where the policy of helper threads
// and the database allow (SQLite with a rollback journal), or not at all. Whichever it does,
// each Execute gives what executing the statement at that point gives, and reports one
// execution to the SQL observer, with the same statement, values and rows, in the walk's order.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/data/zkClientDataSet.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Export.h"
#include "platform/Variant.h"

namespace zk {

class ZK_API TzkKeyedLookup {
 public:
  // The values (a variant array, as RefreshSQL takes them) that the walk's current row looks
  // up, or nothing for a row that looks up nothing.
  using TKeyOf = std::function<std::optional<Variant>()>;

  // A lookup with no plan: each Execute runs the statement then.
  explicit TzkKeyedLookup(std::string sql);
  // A lookup planned over the rows of `walk`, in its order: keyOf is called on each row, from
  // the first; `walk` is left on its first row. The walk may skip rows and ask for values of
  // its own: the lookup then executes the statement itself. Runs on the default connection
  // (SetDefaultConnection), which must outlive this object.
  TzkKeyedLookup(std::string sql, TClientDataSet& walk, const TKeyOf& keyOf);
  // Stops whatever runs ahead.
  ~TzkKeyedLookup();
  TzkKeyedLookup(const TzkKeyedLookup&) = delete;
  TzkKeyedLookup& operator=(const TzkKeyedLookup&) = delete;

  // The statement's result for `values` into `target`: when `target` is null, a dataset made
  // by ExecutarSQL that keeps the statement; otherwise `target`'s rows replaced as RefreshSQL
  // replaces them (REQUIRES a dataset this lookup made), taken from an execution ahead when
  // one was made for these values. Raises what ExecutarSQL and RefreshSQL raise.
  void Execute(const Variant& values, std::unique_ptr<TzkClientDataSet>& target);

 private:
  struct TAhead;
  std::string FSql;
  std::unique_ptr<TAhead> FAhead;  // null: nothing runs ahead
};

}  // namespace zk
