#pragma once

#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "host/data/ahead/SnapshotJob.h"

namespace zk {

// The dates that a run's period is compared with, checked beside the run.
//
// The statements select a period by comparing dates as texts ('2025-12-31' <= '2025-12-31'),
// which is right for dates stored as 'yyyy-mm-dd' and for nothing else: a date with a time
// of day on the period's last day, one stored as dd/mm/yyyy or as a number falls out of the
// period (or into another) without a word. The rows a statement reads are checked as they are
// read (the driver refuses a date column's value that is no 'yyyy-mm-dd'); this check covers
// the rows that a bad date keeps out of the statements: the whole column
// (TzkConnection::FindBadDate), as a job on the run's snapshot (TzkSnapshotJob). Where the job
// does not start or fails, Complete reads the column on the run's connection. An engine that
// keeps values to their declared types (PostgreSQL) needs no check.
class TDateCheck {
 public:
  // Starts checking `table`.`column` on `connection`, which is in the run's read-only
  // transaction and outlives the check.
  TDateCheck(TzkConnection& connection, std::string table, std::string column);
  // Stops a check still running (a run that failed).
  ~TDateCheck() = default;
  TDateCheck(const TDateCheck&) = delete;
  TDateCheck& operator=(const TDateCheck&) = delete;

  // Waits for the check; raises EDatabaseError naming the first bad date (see FindBadDate),
  // or the error of the check itself.
  void Complete();

 private:
  TzkConnection& FConnection;
  std::string FTable;
  std::string FColumn;
  bool FNeeded = false;
  std::string FMessage;                  // the job's until it has ended
  std::unique_ptr<TzkSnapshotJob> FJob;  // last: stopped before the fields it writes go
};

}  // namespace zk
