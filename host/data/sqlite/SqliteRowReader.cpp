/*
 * Run, on the helper thread, fills blocks with stepped rows and puts them into FBlocks; Next, on
 * the caller's thread, trades the block it holds for a filled one. A block that comes round again
 * keeps its cell array and text buffer and is only cleared. Numbers sit in the cells themselves,
 * texts and blobs in the block's one buffer, found by offset and size.
 */
#include "host/data/sqlite/SqliteRowReader.h"

#include <algorithm>
#include <cstring>

#include "host/data/sqlite/SqliteValue.h"

namespace zk::sqlite {

void TRowBlock::Reserve(size_t columns, size_t rows, size_t bytes) {
  FColumns = columns;
  FCells.resize(rows * columns);
  FBytes = std::make_unique_for_overwrite<char[]>(bytes);
  FCapacity = bytes;
}

char* TRowBlock::TextRoom(size_t size) {
  if (FUsed + size > FCapacity) {
    // With 65,000 of 65,536 bytes used, 1,000 more double the buffer to 131,072, while 200,000
    // more make it exactly 265,000. Cells keep offsets, not pointers, so the move leaves them
    // valid.
    const size_t capacity = std::max(2 * FCapacity, FUsed + size);
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bytes.get(), FBytes.get(), FUsed);
    FBytes = std::move(bytes);
    FCapacity = capacity;
  }
  return FBytes.get() + FUsed;
}

void TRowBlock::Read(sqlite3_stmt* stmt) {
  const int columns = static_cast<int>(FColumns);
  TCell* cells = FCells.data() + FRows * FColumns;
  for (int i = 0; i < columns; ++i) {
    TCell& cell = cells[i];
    const TValue value = ReadValue(stmt, i);
    cell.Type = value.Type;
    switch (value.Type) {
      case SQLITE_INTEGER:
        cell.Integer = value.Integer;
        break;
      case SQLITE_FLOAT:
        cell.Real = value.Real;
        break;
      case SQLITE_NULL:
        cell.Integer = 0;
        break;
      default: {
        const size_t size = value.Text.size();
        cell.TextBegin = FUsed;
        cell.TextSize = static_cast<uint32_t>(size);
        // An empty value may come with a null pointer, which memcpy must not get even for zero
        // bytes.
        if (size == 0) break;
        std::memcpy(TextRoom(size), value.Text.data(), size);
        FUsed += size;
      }
    }
  }
  ++FRows;
}

bool TRowReader::Available() {
  return sqlite3_threadsafe() != 0 && HelperThreads() > 0;
}

TRowReader::TRowReader(sqlite3* db, sqlite3_stmt* stmt)
    : FDb(db),
      FStmt(stmt),
      FThread([this](bool onHelper) {
        if (onHelper) Run();
      }) {}

TRowReader::~TRowReader() {
  // Stop comes first: a thread waiting in Acquire would otherwise never return, and Join would
  // hang.
  FBlocks.Stop();
  FThread.Join();
}

void TRowReader::Run() {
  // The blocks are made on the helper, only when there is one, and as the rows need them.
  const auto columns = static_cast<size_t>(sqlite3_column_count(FStmt));
  for (;;) {
    std::unique_ptr<TRowBlock> block = FBlocks.Acquire();  // waits while every block is out
    if (!block) return;                                    // the caller wants no more rows
    if (!block->Reserved()) block->Reserve(columns, kRowsPerBlock, kBytesPerBlock);
    block->Clear();
    int result = SQLITE_ROW;
    // The limits are tested before the step, since a row stepped with no room left would be lost.
    // A full block leaves result at SQLITE_ROW, so the outer loop goes on.
    while (block->FRows < kRowsPerBlock && block->TextBytes() < kBytesPerBlock &&
           (result = sqlite3_step(FStmt)) == SQLITE_ROW) {
      block->Read(FStmt);
    }
    if (block->FRows > 0) {
      FBlocks.Put(std::move(block));
    } else {
      // With 1,024 rows to read, the third block meets the end at once and goes back unused.
      FBlocks.GiveBack(std::move(block));
    }
    if (result != SQLITE_ROW) {
      if (result != SQLITE_DONE) {
        FFailed = true;
        // Copied before Close, after which the caller may use the connection again and change its
        // message.
        FMessage = sqlite3_errmsg(FDb);
      }
      FBlocks.Close();
      return;
    }
  }
}

const TRowBlock* TRowReader::Next() {
  FHeld = FBlocks.Take(std::move(FHeld));
  return FHeld.get();
}

}  // namespace zk::sqlite
