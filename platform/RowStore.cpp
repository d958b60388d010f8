/*
 * Stores rows of 64-bit cells in chunks, each row led by its null words. A text of up to 7 bytes
 * sits in its cell, longer ones go to shared blocks and the longest to strings of their own, so a
 * cell that is not inline has meaning only in the store that made it. Deleting and releasing only
 * mark and count; Compact and ReclaimDeleted take the space back.
 */
#include "platform/internal/RowStore.h"

#include <cstring>

#include "platform/Exception.h"

namespace zk::internal {

namespace {

// Arena cell: bits 0-19 length (all ones: a long text, bits 20-60 its index), bits 20-40
// offset in the block, bits 41-60 block.
constexpr uint64_t kInline = uint64_t{1} << 63;
constexpr uint64_t kLenMask = (uint64_t{1} << 20) - 1;
constexpr uint64_t kOffsetMask = (uint64_t{1} << 21) - 1;
constexpr size_t kBlockSize = size_t{2} << 20;
constexpr uint64_t kMaxBlocks = uint64_t{1} << 20;

}  // namespace

void TRowStore::Reset(size_t cols) {
  FCols = cols;
  FNullWords = (cols + 63) / 64;
  FStride = FCols + FNullWords;
  FRows = 0;
  FLive = 0;
  FChunks.clear();
  FDeleted.clear();
  FBlocks.clear();
  FLong.clear();
  FTextBytes = 0;
  FGarbage = 0;
}

uint32_t TRowStore::AppendRow() {
  // UINT32_MAX is never a row number, so ReclaimDeleted can use it for a row that is gone.
  if (FRows == UINT32_MAX) throw EDatabaseError("Dataset row limit reached");
  const uint32_t r = FRows;
  if ((r >> kChunkShift) == FChunks.size()) {
    FChunks.emplace_back();
    // The first chunk grows with the dataset; later ones are allocated whole.
    if (r > 0) FChunks.back().reserve(kChunkRows * FStride);
  }
  TChunk& chunk = FChunks.back();
  chunk.resize(chunk.size() + FStride, 0);
  uint64_t* base = chunk.data() + chunk.size() - FStride;
  for (size_t w = 0; w < FNullWords; ++w) base[w] = ~uint64_t{0};
  if (r % 64 == 0) FDeleted.push_back(0);
  ++FRows;
  ++FLive;
  return r;
}

// Call it once per row, since FLive drops on every call. The row keeps its number until
// ReclaimDeleted.
void TRowStore::MarkDeleted(uint32_t r) {
  FDeleted[r / 64] |= uint64_t{1} << (r % 64);
  --FLive;
}

uint64_t TRowStore::StoreText(std::string_view text) {
  const uint64_t cls = ClassBits(TextClass(text));
  if (text.size() <= 7) {
    uint64_t cell = 0;
    // On a little-endian machine the length at bit 56 falls in the eighth byte, past the seven
    // that text can fill.
    std::memcpy(&cell, text.data(), text.size());
    return cell | kInline | cls | (static_cast<uint64_t>(text.size()) << 56);
  }
  if (text.size() >= kLenMask) {
    FLong.emplace_back(text);
    FTextBytes += text.size();
    return cls | ((static_cast<uint64_t>(FLong.size()) - 1) << 20) | kLenMask;
  }
  // A text never spans two blocks; the room left in a full block stays unused.
  if (FBlocks.empty() || FBlocks.back().size() + text.size() > kBlockSize) {
    if (FBlocks.size() >= kMaxBlocks) throw EDatabaseError("Dataset text storage is full");
    FBlocks.emplace_back();
    // The first block grows with the dataset; later ones are allocated whole.
    if (FBlocks.size() > 1) FBlocks.back().reserve(kBlockSize);
  }
  TBlock& block = FBlocks.back();
  const uint64_t offset = block.size();
  block.append(text);
  FTextBytes += text.size();
  return cls | (static_cast<uint64_t>(FBlocks.size() - 1) << 41) | (offset << 20) | text.size();
}

void TRowStore::ReleaseText(uint64_t cell) {
  if (cell & kInline) return;
  size_t len = cell & kLenMask;
  if (len == kLenMask) len = FLong[(cell >> 20) & ((uint64_t{1} << 41) - 1)].size();
  FGarbage += len;
}

// An inline text is viewed inside the cell itself, so the cell must outlive the view.
std::string_view TRowStore::TextOf(const uint64_t& cell) const {
  if (cell & kInline) {
    return std::string_view(reinterpret_cast<const char*>(&cell), (cell >> 56) & 7);
  }
  const uint64_t len = cell & kLenMask;
  if (len == kLenMask) return FLong[(cell >> 20) & ((uint64_t{1} << 41) - 1)];
  const TBlock& block = FBlocks[(cell >> 41) & (kMaxBlocks - 1)];
  return std::string_view(block.data() + ((cell >> 20) & kOffsetMask), len);
}

uint64_t TRowStore::CopyText(const TRowStore& from, uint64_t cell) {
  if (cell & kInline) return cell;
  return StoreText(from.TextOf(cell));
}

// With 1.5 MiB released, a store of 3 MiB of text is compacted and one of 4 MiB is not.
void TRowStore::CompactIfWasteful(const std::vector<bool>& isText) {
  if (FGarbage >= (size_t{1} << 20) && FGarbage * 2 >= FTextBytes) Compact(isText);
}

void TRowStore::Compact(const std::vector<bool>& isText) {
  TRowStore old;
  // The old texts move aside to stay readable while the live ones are stored afresh; they are
  // freed on return.
  old.FBlocks.swap(FBlocks);
  old.FLong.swap(FLong);
  FTextBytes = 0;
  FGarbage = 0;
  for (uint32_t r = 0; r < FRows; ++r) {
    uint64_t* row = Row(r);
    const bool deleted = IsDeleted(r);
    for (size_t c = 0; c < FCols; ++c) {
      if (!isText[c] || IsNull(r, c)) continue;
      // A deleted row's text is not copied, so its cell must not go on pointing into the old
      // blocks.
      if (deleted) {
        row[c] = 0;
        SetNull(r, c, true);
      } else {
        row[c] = CopyText(old, row[c]);
      }
    }
  }
}

void TRowStore::CopyLiveFrom(const TRowStore& from, const std::vector<bool>& isText) {
  Reset(from.FCols);
  for (uint32_t r = 0; r < from.FRows; ++r) {
    if (from.IsDeleted(r)) continue;
    const uint32_t to = AppendRow();
    // Text cells still hold positions in `from` until the loop below stores their texts here.
    std::memcpy(Base(to), from.Base(r), FStride * sizeof(uint64_t));
    const uint64_t* src = from.Row(r);
    uint64_t* dst = Row(to);
    for (size_t c = 0; c < FCols; ++c) {
      if (isText[c] && !from.IsNull(r, c)) dst[c] = CopyText(from, src[c]);
    }
  }
}

// Returns the new number of each old row: for rows 0 to 3 with row 1 deleted, 0, UINT32_MAX, 1, 2.
// CopyLiveFrom also goes in row order, so the two agree.
std::vector<uint32_t> TRowStore::ReclaimDeleted(const std::vector<bool>& isText) {
  std::vector<uint32_t> map(FRows, UINT32_MAX);
  uint32_t next = 0;
  for (uint32_t r = 0; r < FRows; ++r)
    if (!IsDeleted(r)) map[r] = next++;
  TRowStore fresh;
  fresh.CopyLiveFrom(*this, isText);
  *this = std::move(fresh);
  return map;
}

}  // namespace zk::internal
