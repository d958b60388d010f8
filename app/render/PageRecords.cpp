/*
 * Packs the items of printed sections into fixed-size records plus one shared text buffer, and
 * turns a record back into an item definition for drawing. Pages are known only by where their
 * first record lies, so sections must be added in page order.
 */
#include "app/render/PageRecords.h"

#include <algorithm>

namespace zk {

void TPageRecords::Add(const TzkPrintedSection& section) {
  if (FPageStarts.empty()) PageStarted();
  for (const TzkPrintedItem& item : section.Items) {
    const TzkItemDef& def = *item.Def;
    const bool count = def.Kind == TzkItemKind::PageCount;
    const std::string& text = count ? def.Text : item.Text;
    // A page-count item is kept even with an empty text, since it is then drawn as the bare count.
    if (text.empty() && !count) continue;
    TRecord r{};
    r.TextOffset = FText.size();
    r.TextLength = static_cast<uint32_t>(text.size());
    r.Line = static_cast<uint16_t>(std::clamp(section.FirstLine + def.Line, 0, 65535));
    r.Column = static_cast<uint16_t>(std::clamp(def.Column, 0, 65535));
    r.Width = static_cast<uint16_t>(std::clamp(def.Width, 0, 65535));
    r.Align = static_cast<uint8_t>(def.Align);
    r.Flags = static_cast<uint8_t>((def.Bold ? kBold : 0) | (count ? kPageCount : 0));
    FText += text;
    FRecords.push_back(r);
  }
}

std::pair<size_t, size_t> TPageRecords::PageRange(size_t page) const {
  // The last page runs to the end of the records; a page without items gives an empty range.
  const size_t end = page + 1 < FPageStarts.size() ? FPageStarts[page + 1] : FRecords.size();
  return {FPageStarts[page], end};
}

void TPageRecords::ItemOf(const TRecord& record, TzkItemDef& def) const {
  def.Column = record.Column;
  def.Width = record.Width;
  def.Align = static_cast<TzkAlign>(record.Align);
  def.Text.assign(FText, record.TextOffset, record.TextLength);
}

size_t TPageRecords::MemoryBytes() const {
  return FText.capacity() + FRecords.capacity() * sizeof(TRecord) +
         FPageStarts.capacity() * sizeof(size_t);
}

}  // namespace zk
