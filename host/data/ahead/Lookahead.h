#pragma once

// Internal to the run-ahead (host/data/ahead/, see its README): the lookup ahead of a walk on
// a snapshot reader. The report reaches it only through TzkKeyedLookup.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/data/Connection.h"
#include "host/data/ahead/Plan.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/Export.h"
#include "platform/HandOver.h"
#include "platform/Parallel.h"
#include "platform/Variant.h"

namespace zk {

// One statement run ahead of its caller, for bound values known in advance (a lookup per line
// of a walk): a helper thread executes it for each planned value in order, on a second
// connection that reads the caller's snapshot (TzkConnection::OpenSnapshotReader), while the
// caller goes on with its lines. Take hands the results over in the caller's order, and
// reports each to the SQL observer as the caller's own execution: statements, values, rows and
// their order are those of executing them one by one at the points of Take.
//
// Nothing runs ahead (Take answers false, and the caller executes the statement itself) when
// the policy gives no helper thread or the thread cannot start, when the connection gives no
// reader or it fails to open, or once a planned execution has failed on the reader: the
// caller's own execution then gives the result, or the error.
class ZK_API TzkLookahead {
 public:
  // Borrows `plan`, which must outlive this object.
  TzkLookahead(TzkConnection& connection, std::string sql, const TzkPlan& plan);
  ~TzkLookahead();
  TzkLookahead(const TzkLookahead&) = delete;
  TzkLookahead& operator=(const TzkLookahead&) = delete;

  // Whether a thread runs the plan (false from the start, or since it stopped).
  bool Running() const { return FThread != nullptr; }

  // The result of the statement for `values` into `target`, whose rows it replaces (open on
  // the first), when `values` are the next planned values or come within a few planned values
  // after them (the planned ones skipped are dropped), and their execution ahead succeeded.
  // REQUIRES `target` open with the definitions the statement gives (the first result of the
  // caller's own execution). Otherwise false, and nothing runs ahead any more.
  bool Take(const Variant& values, TClientDataSet& target);

 private:
  // One execution's rows, cell after cell, row after row: a few contiguous bytes for the
  // caller's thread to read, instead of a dataset the thread wrote all over. A cell is its
  // field's type (ftUnknown when null) and its value's bits, as the appender's typed setters
  // take them; a text's bits are its offset and length in Texts.
  struct TResult {
    struct TCell {
      TFieldType Type = TFieldType::ftUnknown;
      uint64_t Bits = 0;
    };
    void Add(const TField& field);
    void AppendTo(TRowAppender& rows, size_t row, size_t columns) const;

    std::vector<TCell> Cells;
    std::string Texts;
    size_t Rows = 0;
    double Milliseconds = 0.0;
    bool Failed = false;
  };

  void Run();
  void Stop();
  // Moves every result the thread has published to FCollected, waiting for one when there is
  // none yet, and gives the thread back the results used since the last call. False when the
  // thread has stopped with nothing more to give.
  bool Collect();

  // At most this many results wait published (and as many again collected); at most this many
  // planned values are skipped to find the values asked for. A thread that is ahead sleeps
  // when kAhead results wait and is woken (a system call on the caller's thread) when the
  // caller collects them, so the wake-ups are one per kAhead lookups.
  static constexpr size_t kAhead = 1024;
  static constexpr size_t kSkip = 1024;

  std::string FSql;
  const TzkPlan& FPlan;
  size_t FNext = 0;  // the plan position of the next result to take

  std::unique_ptr<TzkConnection> FReader;
  std::unique_ptr<TzkStatement> FStatement;
  TClientDataSet FScratch;  // the thread's: each execution's rows before they become values
  TFieldDefs FDefs;         // the result's definitions, set by the thread before its first result
  bool FDefsSet = false;    // the thread's
  int FDefsMatch = -1;      // whether the caller's target has them: unknown (-1), no, yes

  // Results pass one by one, and the caller takes all those published at once when it has used
  // up those it took before, so the two meet under the lock once a batch and wake each other
  // only when one of them sleeps. Out: kAhead published, as many collected, one being made.
  THandOver<TResult> FResults{{.Out = 2 * kAhead + 1, .Waiting = kAhead}};
  std::deque<std::unique_ptr<TResult>> FCollected;  // the caller's: results of FNext, FNext + 1...
  std::vector<std::unique_ptr<TResult>> FUsed;      // the caller's: taken, not yet given back
  std::unique_ptr<THelperThread> FThread;  // null when nothing runs ahead
};

}  // namespace zk
