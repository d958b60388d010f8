#pragma once

// The printed pages kept compactly until they are drawn: one record per item that shows
// something (its text in one shared buffer), pages as runs of records. The PDF and HTML
// renderers keep their pages so, because "Página N de M" can only be drawn once the page
// count is known, and so that any one page can be drawn on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/report/zkrwReport.h"

namespace zk {

class TPageRecords {
 public:
  enum : uint8_t { kBold = 1, kPageCount = 2 };
  struct TRecord {
    uint64_t TextOffset;
    uint32_t TextLength;
    uint16_t Line;  // on its page, from 0
    uint16_t Column;
    uint16_t Width;
    uint8_t Align;
    uint8_t Flags;
  };

  // A new page begins.
  void PageStarted() { FPageStarts.push_back(FRecords.size()); }
  // Keeps the items of `section` that show something (a page count always); the first
  // section opens the first page when no page was started.
  void Add(const TzkPrintedSection& section);

  size_t PageCount() const { return FPageStarts.size(); }
  // The records [first, second) of page `page` (from 0). REQUIRES page < PageCount().
  std::pair<size_t, size_t> PageRange(size_t page) const;
  const TRecord& Record(size_t index) const { return FRecords[index]; }
  // `def` as the record's item: its column, width, alignment and text.
  void ItemOf(const TRecord& record, TzkItemDef& def) const;

  // Bytes the records take.
  size_t MemoryBytes() const;

 private:
  std::string FText;                // every record's text, one after the other
  std::vector<TRecord> FRecords;    // in page order
  std::vector<size_t> FPageStarts;  // index of each page's first record
};

}  // namespace zk
