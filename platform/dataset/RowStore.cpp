#include "platform/dataset/RowStore.h"

#include <cstring>

#include "platform/Exception.h"

namespace zk::internal {

namespace {

// Arena cell: bits 0-19 length (all ones: a long text, bits 20-60 its index), bits 20-40
// offset in the block, bits 41-60 block.
constexpr uint64_t kInline = TRowStore::kInlineText;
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
  // A small first chunk and text block are kept for the next rows (a statement executed
  // again refills the same dataset); larger ones are given back.
  constexpr size_t kKeptBytes = 64 << 10;
  if (FChunks.size() == 1 && FChunks[0].capacity() * sizeof(uint64_t) <= kKeptBytes) {
    FChunks[0].clear();
  } else {
    FChunks.clear();
  }
  FDeleted.clear();
  if (FBlocks.size() == 1 && FBlocks[0].capacity() <= kKeptBytes) {
    FBlocks[0].clear();
  } else {
    FBlocks.clear();
  }
  FLong.clear();
  FTextBytes = 0;
  FGarbage = 0;
}

uint32_t TRowStore::AppendRow() {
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

void TRowStore::MarkDeleted(uint32_t r) {
  FDeleted[r / 64] |= uint64_t{1} << (r % 64);
  --FLive;
}

uint64_t TRowStore::StoreText(std::string_view text) {
  const uint64_t cls = ClassBits(TextClass(text));
  if (text.size() <= 7) {
    uint64_t cell = 0;
    std::memcpy(&cell, text.data(), text.size());
    return cell | kInline | cls | (static_cast<uint64_t>(text.size()) << 56);
  }
  if (text.size() >= kLenMask) {
    FLong.emplace_back(text);
    FTextBytes += text.size();
    return cls | ((static_cast<uint64_t>(FLong.size()) - 1) << 20) | kLenMask;
  }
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

uint64_t TRowStore::StoreTextAt(uint32_t r, size_t c, std::string_view text) {
  if (text.size() > 7 && r > 0 && r - 1 < FRows && !IsNull(r - 1, c)) {
    const uint64_t above = Row(r - 1)[c];
    // A shared cell is never inline, and an arena or long text keeps its bytes until a
    // compaction, which rewrites every cell that refers to it.
    if (!(above & kInline) && TextOf(above) == text) return above;
  }
  return StoreText(text);
}

void TRowStore::ReleaseText(uint64_t cell) {
  if (cell & kInline) return;
  size_t len = cell & kLenMask;
  if (len == kLenMask) len = FLong[(cell >> 20) & ((uint64_t{1} << 41) - 1)].size();
  FGarbage += len;
}

std::string_view TRowStore::StoredTextOf(uint64_t cell) const {
  const uint64_t len = cell & kLenMask;
  if (len == kLenMask) return FLong[(cell >> 20) & ((uint64_t{1} << 41) - 1)];
  const TBlock& block = FBlocks[(cell >> 41) & (kMaxBlocks - 1)];
  return std::string_view(block.data() + ((cell >> 20) & kOffsetMask), len);
}

uint64_t TRowStore::CopyText(const TRowStore& from, uint64_t cell) {
  if (cell & kInline) return cell;
  return StoreText(from.TextOf(cell));
}

void TRowStore::CompactIfWasteful(const std::vector<bool>& isText) {
  if (FGarbage >= (size_t{1} << 20) && FGarbage * 2 >= FTextBytes) Compact(isText);
}

void TRowStore::Compact(const std::vector<bool>& isText) {
  TRowStore old;
  old.FBlocks.swap(FBlocks);
  old.FLong.swap(FLong);
  FTextBytes = 0;
  FGarbage = 0;
  std::vector<uint64_t> memoOld(FCols, kInline), memoNew(FCols, 0);
  for (uint32_t r = 0; r < FRows; ++r) {
    uint64_t* row = Row(r);
    if (IsDeleted(r)) {
      for (size_t c = 0; c < FCols; ++c) {
        if (!isText[c] || IsNull(r, c)) continue;
        row[c] = 0;
        SetNull(r, c, true);
      }
      continue;
    }
    CopyRowTexts(old, row, row, r, isText, memoOld, memoNew);
  }
}

void TRowStore::CopyRowTexts(const TRowStore& from, const uint64_t* src, uint64_t* dst, uint32_t r,
                             const std::vector<bool>& isText,
                             std::vector<uint64_t>& memoOld, std::vector<uint64_t>& memoNew) {
  for (size_t c = 0; c < FCols; ++c) {
    if (!isText[c]) continue;
    // The null bits are those of this store's row r: when copying from another store they
    // were copied with the row.
    if (IsNull(r, c)) continue;
    const uint64_t cell = src[c];
    if (cell & kInline) continue;  // dst already holds the same inline cell
    if (cell == memoOld[c]) {
      dst[c] = memoNew[c];
      continue;
    }
    memoOld[c] = cell;
    memoNew[c] = dst[c] = CopyText(from, cell);
  }
}

void TRowStore::CopyLiveFrom(const TRowStore& from, const std::vector<bool>& isText) {
  Reset(from.FCols);
  std::vector<uint64_t> memoOld(FCols, kInline), memoNew(FCols, 0);
  for (uint32_t r = 0; r < from.FRows; ++r) {
    if (from.IsDeleted(r)) continue;
    const uint32_t to = AppendRow();
    std::memcpy(Base(to), from.Base(r), FStride * sizeof(uint64_t));
    CopyRowTexts(from, from.Row(r), Row(to), to, isText, memoOld, memoNew);
  }
}

TRowStore::TKeptRows TRowStore::ReclaimDeleted(const std::vector<bool>& isText) {
  TKeptRows kept;
  kept.FKept.resize(FDeleted.size());
  kept.FBefore.resize(FDeleted.size());
  uint32_t count = 0;
  for (size_t w = 0; w < FDeleted.size(); ++w) {
    const uint64_t stored = (w + 1) * 64 <= FRows ? ~uint64_t{0} : (uint64_t{1} << (FRows % 64)) - 1;
    kept.FKept[w] = ~FDeleted[w] & stored;
    kept.FBefore[w] = count;
    count += static_cast<uint32_t>(std::popcount(kept.FKept[w]));
  }
  // Each live row moves down to its new id within the chunks it already has (a row's new id
  // is never above its old one), so reclaiming needs no second copy of the rows.
  uint32_t next = 0;
  for (uint32_t r = 0; r < FRows; ++r) {
    if (IsDeleted(r)) continue;
    if (next != r) std::memcpy(Base(next), Base(r), FStride * sizeof(uint64_t));
    ++next;
  }
  FRows = next;
  // The chunks past the last row go back; the last one kept ends at the last row.
  const size_t chunks = (static_cast<size_t>(next) + kChunkRows - 1) >> kChunkShift;
  FChunks.resize(chunks);
  if (chunks > 0) FChunks.back().resize((next - ((chunks - 1) << kChunkShift)) * FStride);
  FDeleted.assign((static_cast<size_t>(next) + 63) / 64, 0);
  // The texts of the deleted rows go too.
  Compact(isText);
  return kept;
}

}  // namespace zk::internal
