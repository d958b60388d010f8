/*
 * Places item texts on a page's character grid and turns finished lines into UTF-8. PlaceItem
 * reduces an item's column, width and alignment to a start, a skip and a length, and the code that
 * writes cells goes through it, so the ASCII shortcuts land on the same cells as decoded text. A
 * TPageLine begins as bytes, changes to code points at its first text that is not ASCII, and stays
 * so until Clear.
 */
#include "app/render/PageLayout.h"

#include <cstdint>
#include <cstring>

#include "platform/Utf8.h"

namespace zk {

std::u32string ItemCells(std::string_view text) {
  std::u32string cells;
  ItemCellsInto(text, cells);
  return cells;
}

void ItemCellsInto(std::string_view text, std::u32string& cells) {
  DecodeUtf8Into(text, cells);
  for (char32_t& c : cells) {
    // Blanked after decoding and one for one, so the number of cells that PlaceItem is given does
    // not change.
    if (c < 0x20 || c == 0x7F) c = U' ';
  }
}

std::string PageCountText(const TzkItemDef& item, int page, int pageCount) {
  if (item.Text.find("{m}") == std::string::npos) return std::to_string(pageCount);
  std::string out;
  for (size_t i = 0; i < item.Text.size(); ++i) {
    // Near the end compare sees a shorter tail, which never equals a placeholder, so a stray "{"
    // is copied as it stands. Digits put into `out` are not scanned again.
    if (item.Text.compare(i, 3, "{n}") == 0) {
      out += std::to_string(page);
      i += 2;
    } else if (item.Text.compare(i, 3, "{m}") == 0) {
      out += std::to_string(pageCount);
      i += 2;
    } else {
      out.push_back(item.Text[i]);
    }
  }
  return out;
}

TPlacement PlaceItem(const TzkItemDef& item, int length) {
  TPlacement p;
  p.Start = item.Column;
  p.Length = length;
  if (item.Width <= 0) return p;
  const int width = item.Width;
  switch (item.Align) {
    case TzkAlign::Left:
      if (length > width) p.Length = width;
      break;
    case TzkAlign::Center:
      if (length > width) {
        p.Length = width;
      } else {
        // An odd blank goes to the right: width 10 and length 5 start 2 cells after the column.
        p.Start = item.Column + (width - length) / 2;
      }
      break;
    case TzkAlign::Right:
      // Column 3, width 5 and length 10 give -2: two cells are skipped and the other 8 start at
      // column 0. While the start is not negative, a long text runs over the cells left of its
      // column.
      p.Start = item.Column + width - length;
      if (p.Start < 0) {
        p.Skip = -p.Start;
        p.Length = length - p.Skip;
        p.Start = 0;
      }
      break;
  }
  return p;
}

void PutItemText(std::u32string& line, const TzkItemDef& item, std::string_view text,
                 std::u32string& scratch) {
  // One byte from 0x80 up sends the whole text to the decoder: placement counts cells, and from
  // there on bytes and cells differ in number.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ItemCellsInto(text, scratch);
      PutItem(line, item, scratch);
      return;
    }
  }
  // ASCII: one cell per byte, so the cells are written from the text where they go.
  const TPlacement p = PlaceItem(item, static_cast<int>(text.size()));
  if (p.Length <= 0) return;
  const size_t end = static_cast<size_t>(p.Start + p.Length);
  // The line only grows; cells already there are overwritten, also by an item's own blanks.
  if (line.size() < end) line.resize(end, U' ');
  char32_t* to = line.data() + p.Start;
  const char* from = text.data() + p.Skip;
  for (int i = 0; i < p.Length; ++i) {
    const char32_t c = static_cast<unsigned char>(from[i]);
    to[i] = c < 0x20 || c == 0x7F ? U' ' : c;
  }
}

void PutItem(std::u32string& line, const TzkItemDef& item, std::u32string_view cells) {
  const TPlacement p = PlaceItem(item, static_cast<int>(cells.size()));
  if (p.Length <= 0) return;
  const size_t end = static_cast<size_t>(p.Start + p.Length);
  if (line.size() < end) line.resize(end, U' ');
  line.replace(static_cast<size_t>(p.Start), static_cast<size_t>(p.Length),
               cells.substr(static_cast<size_t>(p.Skip), static_cast<size_t>(p.Length)));
}

namespace {

enum class TTextKind { kPlain, kControl, kWide };

// Whether a text is printable ASCII, ASCII with control characters, or holds other
// characters; eight bytes at a time, since item texts pass here for every printed line.
TTextKind KindOf(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  bool control = false;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // This must come first, since the tests below hold only when no byte has its high bit set.
    if (w & kHigh) return TTextKind::kWide;
    // With every byte below 0x80: a byte below 0x20, or equal to 0x7F (x ^ 0x7F is zero).
    const uint64_t below = (w - 0x20 * kOnes) & ~w & kHigh;
    const uint64_t del = w ^ (0x7F * kOnes);
    // A 0x7F byte became 0, and subtracting 1 borrows into its high bit. The borrow may also flag
    // the next byte, but only beside a real match, so the answer for the whole word stays right.
    control = control || below != 0 || ((del - kOnes) & ~del & kHigh) != 0;
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) return TTextKind::kWide;
    control = control || b < 0x20 || b == 0x7F;
  }
  return control ? TTextKind::kControl : TTextKind::kPlain;
}

}  // namespace

void TPageLine::Clear() {
  FWide = false;
  FBytes.clear();
  FCells.clear();
}

void TPageLine::Put(const TzkItemDef& item, std::string_view text, std::u32string& scratch) {
  if (!FWide) {
    const TTextKind kind = KindOf(text);
    const bool ascii = kind != TTextKind::kWide;
    const bool control = kind == TTextKind::kControl;
    if (ascii) {
      const TPlacement p = PlaceItem(item, static_cast<int>(text.size()));
      if (p.Length <= 0) return;
      const size_t end = static_cast<size_t>(p.Start + p.Length);
      if (FBytes.size() < end) FBytes.resize(end, ' ');
      char* to = FBytes.data() + p.Start;
      std::memcpy(to, text.data() + p.Skip, static_cast<size_t>(p.Length));
      if (control) {
        for (int i = 0; i < p.Length; ++i)
          if (static_cast<unsigned char>(to[i]) < 0x20 || to[i] == 0x7F) to[i] = ' ';
      }
      return;
    }
    // Each byte held so far is ASCII, so it widens to the same code point in the same column.
    FCells.assign(FBytes.begin(), FBytes.end());
    FWide = true;
  }
  PutItemText(FCells, item, text, scratch);
}

void TPageLine::AppendTo(std::string& out) const {
  if (!FWide) {
    // A line of nothing but blanks appends nothing.
    size_t end = FBytes.size();
    while (end > 0 && FBytes[end - 1] == ' ') --end;
    out.append(FBytes.data(), end);
    return;
  }
  size_t end = FCells.size();
  while (end > 0 && FCells[end - 1] == U' ') --end;
  AppendUtf8(out, std::u32string_view(FCells).substr(0, end));
}

}  // namespace zk
