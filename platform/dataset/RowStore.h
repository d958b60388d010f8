#pragma once

// Row storage of the client dataset. Private to platform/.
//
// A row is its null bitmap words followed by `cols` 8-byte cells; rows live in chunks of
// 32768 (the first chunk grows, the others are allocated whole, on huge pages), so that appending never
// copies the rows already stored. A row's id is its arrival number; deleted rows keep their
// id and storage until ReclaimDeleted or until the content is replaced.
//
// Text cells hold, in their top byte, an inline flag and the text's ASCII class (see
// TextClass). Texts of up to 7 bytes live in the cell itself; longer ones in 2 MiB arena
// blocks (cell: block, offset, length); texts of 1 MiB or more in a list of their own.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/HugeAlloc.h"
#include "platform/LocaleData.h"

namespace zk::internal {

static_assert(std::endian::native == std::endian::little, "inline texts assume little-endian cells");

class TRowStore {
 public:
  static constexpr uint32_t kChunkShift = 15;
  static constexpr uint32_t kChunkRows = 1u << kChunkShift;
  // Set in a text cell that holds its text itself (up to 7 bytes, length in bits 56-58).
  static constexpr uint64_t kInlineText = uint64_t{1} << 63;

  // Empties the store and sets the row shape.
  void Reset(size_t cols);
  size_t Cols() const { return FCols; }
  uint32_t Rows() const { return FRows; }
  uint32_t Live() const { return FLive; }

  // Appends an all-null row; returns its id.
  uint32_t AppendRow();
  // The cells of row r.
  uint64_t* Row(uint32_t r) { return Base(r) + FNullWords; }
  const uint64_t* Row(uint32_t r) const { return Base(r) + FNullWords; }
  // The null bitmap words of row r (bit c % 64 of word c / 64: cell c is null).
  uint64_t* Nulls(uint32_t r) { return Base(r); }
  bool IsNull(uint32_t r, size_t c) const { return (Base(r)[c / 64] >> (c % 64)) & 1; }
  void SetNull(uint32_t r, size_t c, bool isNull) {
    uint64_t& w = Base(r)[c / 64];
    const uint64_t bit = uint64_t{1} << (c % 64);
    w = isNull ? (w | bit) : (w & ~bit);
  }
  bool IsDeleted(uint32_t r) const { return (FDeleted[r / 64] >> (r % 64)) & 1; }
  // Hints that row r will be read soon.
  void Prefetch(uint32_t r) const {
    const uint64_t* base = Base(r);
    for (size_t w = 0; w < FStride; w += 8) __builtin_prefetch(base + w);
    __builtin_prefetch(base + FStride - 1);
  }
  void MarkDeleted(uint32_t r);

  // Text cells. StoreText encodes a new text; ReleaseText accounts a text no cell refers to.
  uint64_t StoreText(std::string_view text);
  // StoreText for cell (r, c): when the row before r holds the same text in column c, the
  // new cell refers to that row's stored text instead of storing it again (rows loaded in
  // groups repeat their group's texts row after row).
  uint64_t StoreTextAt(uint32_t r, size_t c, std::string_view text);
  void ReleaseText(uint64_t cell);
  // A view of the cell's text; an inline text is viewed inside `cell`, so the view is valid
  // while that cell is unchanged and the store not appended to.
  std::string_view TextOf(const uint64_t& cell) const {
    if (cell & kInlineText) {
      return std::string_view(reinterpret_cast<const char*>(&cell), (cell >> 56) & 7);
    }
    return StoredTextOf(cell);
  }
  static uint8_t ClassOf(uint64_t cell) { return static_cast<uint8_t>((cell >> 61) & 3); }
  static uint64_t ClassBits(uint8_t cls) { return static_cast<uint64_t>(cls) << 61; }

  // Rewrites the arena when most of it is no longer referred to (text columns in isText).
  void CompactIfWasteful(const std::vector<bool>& isText);
  // Makes this store a packed copy of the live rows of `from`, in arrival order.
  void CopyLiveFrom(const TRowStore& from, const std::vector<bool>& isText);
  // The new ids of the rows ReclaimDeleted kept: a kept row's new id is the number of kept
  // rows before it. Two bits of bookkeeping a row, not an id a row.
  class TKeptRows {
   public:
    // REQUIRES `old` the id of a kept row.
    uint32_t NewId(uint32_t old) const {
      const uint64_t below = (uint64_t{1} << (old % 64)) - 1;
      return FBefore[old / 64] + static_cast<uint32_t>(std::popcount(FKept[old / 64] & below));
    }

   private:
    friend class TRowStore;
    std::vector<uint64_t> FKept;    // bit r % 64 of word r / 64: row r kept
    std::vector<uint32_t> FBefore;  // kept rows before word w
  };
  // Drops the deleted rows and their texts, in place: live rows keep their order of arrival
  // under new ids, and the storage past the last of them is given back.
  TKeptRows ReclaimDeleted(const std::vector<bool>& isText);

 private:
  uint64_t* Base(uint32_t r) { return FChunks[r >> kChunkShift].data() + (r & (kChunkRows - 1)) * FStride; }
  const uint64_t* Base(uint32_t r) const {
    return FChunks[r >> kChunkShift].data() + (r & (kChunkRows - 1)) * FStride;
  }
  std::string_view StoredTextOf(uint64_t cell) const;
  void Compact(const std::vector<bool>& isText);
  uint64_t CopyText(const TRowStore& from, uint64_t cell);
  // Copies the texts of the text columns of row `r` (cells read from `src`, stored text in
  // `from`) into `dst`; a text that the row copied before held in the same column (memo)
  // stays shared in the copy.
  void CopyRowTexts(const TRowStore& from, const uint64_t* src, uint64_t* dst, uint32_t r,
                    const std::vector<bool>& isText, std::vector<uint64_t>& memoOld,
                    std::vector<uint64_t>& memoNew);

  size_t FCols = 0;
  size_t FNullWords = 0;
  size_t FStride = 0;
  uint32_t FRows = 0;
  uint32_t FLive = 0;
  using TChunk = std::vector<uint64_t, THugeAlloc<uint64_t>>;
  using TBlock = std::basic_string<char, std::char_traits<char>, THugeAlloc<char>>;
  std::vector<TChunk> FChunks;
  std::vector<uint64_t> FDeleted;
  std::vector<TBlock> FBlocks;
  std::vector<std::string> FLong;
  size_t FTextBytes = 0;
  size_t FGarbage = 0;
};

}  // namespace zk::internal
