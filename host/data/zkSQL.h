#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "host/data/zkClientDataSet.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Variant.h"

namespace zk {

// Runs a select and returns its rows as a TzkClientDataSet (typed as its base: callers convert
// with CheckedCast<TzkClientDataSet>), open on its first row. The fixed values:
//   open         true: the result is opened (always true here);
//   keepPrepared true: the statement stays prepared with the dataset for RefreshSQL;
//   maxRows      -1: all rows (a positive number stops after that many);
//   provider     the empty text (no named provider);
//   connection   null: the default connection (SetDefaultConnection);
//   readOnly     true: the dataset is not written back.
// Raises EDatabaseError (engine message and the start of the statement) and, without a
// connection, EDatabaseError "No database connection".
ZK_API std::unique_ptr<TClientDataSet> ExecutarSQL(const std::string& sql, bool open,
                                                   bool keepPrepared, int maxRows,
                                                   const std::string& provider,
                                                   TzkConnection* connection, bool readOnly);
// The same with `params`, a variant array (VarArrayOf) bound in order to the named
// placeholders ":name" of the statement.
ZK_API std::unique_ptr<TClientDataSet> ExecutarSQL(const std::string& sql, const Variant& params,
                                                   bool open, bool keepPrepared, int maxRows,
                                                   const std::string& provider,
                                                   TzkConnection* connection, bool readOnly);

// Re-executes the dataset's own prepared statement with `values` (a variant array); the
// dataset then holds the new rows, on the first. `reopen` true (the only form used).
// Raises EDatabaseError when the dataset has no statement.
ZK_API void RefreshSQL(TzkClientDataSet& dataset, const Variant& values, bool reopen);

// The values a variant bound to a statement stands for: a variant array element by element,
// a single value as a list of one, empty or null as no values.
ZK_API std::vector<Variant> BoundValues(const Variant& params);

// Reports an execution made on the caller's behalf (ahead of it, host/data/ahead/) to the SQL
// observer, as ExecutarSQL and RefreshSQL report their own.
ZK_API void ReportSqlExecution(TzkSqlExecution execution);

// A place in the order in which the SQL observer sees executions, kept for a statement that
// runs beside the caller's (ahead, on another connection) but comes before them in the run's
// order. Every execution reported while the place is open waits behind it, and reaches the
// observer once the place is filled (Report) or given up (destroyed unfilled), in the order
// reported. Places are taken and executions reported on the caller's thread.
class ZK_API TzkSqlPlace {
 public:
  TzkSqlPlace();
  ~TzkSqlPlace();
  TzkSqlPlace(const TzkSqlPlace&) = delete;
  TzkSqlPlace& operator=(const TzkSqlPlace&) = delete;

  // Fills the place with `execution`. REQUIRES called at most once.
  void Report(TzkSqlExecution execution);

 private:
  uint64_t FId;
};

// Frees the dataset and empties the pointer; an empty pointer is fine.
template <class T>
void DestruirSQL(std::unique_ptr<T>& dataset) {
  dataset.reset();
}

}  // namespace zk
