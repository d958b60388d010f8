#pragma once

// Steps a statement on a thread of its own and hands its rows to the caller in blocks, so
// that the engine works on the next rows while the caller converts and stores the last ones:
// a long result then costs the caller about what the engine's stepping costs, not the sum of
// the two (the way a server's result is made while its client reads).
//
// While a reader lives it alone uses the statement and its connection: the caller touches
// neither until the reader has reported the end or has been destroyed (which stops and joins
// its thread). The statement is left as its last step left it; resetting it is the caller's.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HandOver.h"
#include "platform/Parallel.h"

namespace zk::sqlite {

// Rows as the engine gave them: per cell its type (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
// SQLITE_BLOB, SQLITE_NULL) and value; the bytes of texts and blobs are copied into the block.
class TRowBlock {
 public:
  struct TCell {
    int32_t Type;
    uint32_t TextSize;
    union {
      int64_t Integer;
      double Real;
      uint64_t TextBegin;
    };
  };

  size_t Rows() const { return FRows; }
  const TCell& Cell(size_t row, int column) const {
    return FCells[row * FColumns + static_cast<size_t>(column)];
  }
  std::string_view Text(const TCell& cell) const {
    return std::string_view(FBytes.get() + cell.TextBegin, cell.TextSize);
  }

 private:
  friend class TRowReader;
  // Room for `rows` rows of `columns` cells and about `bytes` bytes of texts.
  void Reserve(size_t columns, size_t rows, size_t bytes);
  // Appends the current row of `stmt`. REQUIRES fewer rows than reserved.
  void Read(sqlite3_stmt* stmt);
  void Clear() {
    FRows = 0;
    FUsed = 0;
  }
  size_t TextBytes() const { return FUsed; }
  bool Reserved() const { return FCapacity > 0; }
  // Where `size` more bytes of texts go (the buffer grows when they do not fit).
  char* TextRoom(size_t size);

  size_t FColumns = 0;
  size_t FRows = 0;
  std::vector<TCell> FCells;       // FRows rows of FColumns cells
  std::unique_ptr<char[]> FBytes;  // FUsed bytes of texts in FCapacity
  size_t FUsed = 0;
  size_t FCapacity = 0;
};

class TRowReader {
 public:
  // Whether stepping on another thread can pay off here: the engine is built thread-safe and
  // the policy of helper threads allows one (platform/Parallel.h).
  static bool Available();

  // Starts stepping `stmt` from its next row on a helper thread. When none could be had
  // (Threaded() false) nothing is stepped: the caller steps on its own.
  TRowReader(sqlite3* db, sqlite3_stmt* stmt);
  ~TRowReader();
  TRowReader(const TRowReader&) = delete;
  TRowReader& operator=(const TRowReader&) = delete;

  bool Threaded() const { return FThread.OnHelper(); }

  // The next block of rows, or nullptr once every row has been handed over (or the engine
  // failed: see Failed). The block stays valid until the next call. REQUIRES Threaded().
  const TRowBlock* Next();

  // After Next returned nullptr: whether the last step failed, and the engine's message.
  bool Failed() const { return FFailed; }
  const std::string& Message() const { return FMessage; }

 private:
  // A sleeping caller is woken once kWakeBatch blocks wait (or the rows end), not for every
  // block: a wake-up is a system call on the thread that steps, so its time is the
  // statement's. The thread runs out of free blocks only with more than kWakeBatch blocks
  // ready, so it never waits for one while the caller sleeps. The blocks hold about 32,000
  // rows (up to 10 MB, made only as a result needs them), so that a caller busy for a while
  // (storing into fresh memory, the system running something else) does not stop the
  // stepping: with 16 blocks the thread of a 10M-bill load waited 1.0 s for a free block, with
  // 64 0.1 s.
  static constexpr size_t kBlocks = 64;
  static constexpr size_t kWakeBatch = 8;
  static_assert(kWakeBatch + 1 < kBlocks, "the thread must reach a batch before it runs out of blocks");
  static constexpr size_t kRowsPerBlock = 512;
  static constexpr size_t kBytesPerBlock = 64 * 1024;

  void Run();

  sqlite3* FDb;
  sqlite3_stmt* FStmt;
  THandOver<TRowBlock> FBlocks{{.Out = kBlocks, .WakeAfter = kWakeBatch}};
  // Written by the thread before it closes FBlocks, read once Next has answered nullptr.
  bool FFailed = false;
  std::string FMessage;

  std::unique_ptr<TRowBlock> FHeld;  // the block the caller has now
  THelperThread FThread;             // last: started once everything above is set
};

}  // namespace zk::sqlite
