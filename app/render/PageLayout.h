#pragma once

#include <string>
#include <string_view>

#include "host/report/zkReportDefinition.h"

namespace zk {

// Rules shared by the renderers for placing an item's text on the page grid.

// The text an item shows: control characters (line breaks, tabs) become blanks, so that a
// value can never break the layout of its line.
std::u32string ItemCells(std::string_view text);
// The same into `cells`, replacing what it held (its capacity is reused).
void ItemCellsInto(std::string_view text, std::u32string& cells);

// The text of a page-count item: its own text with "{n}" replaced by the page number and
// "{m}" by the page count when it holds "{m}" ("Página {n} de {m}"), otherwise the count alone.
std::string PageCountText(const TzkItemDef& item, int page, int pageCount);

// Where an item of `length` cells starts, and how many of its cells show. Within a width, a
// left or centred text longer than the width is cut at its end; a right-aligned one (an
// amount) keeps every cell and extends to the left, since cutting would change the number.
// Without a width, the text shows whole from its column.
struct TPlacement {
  int Start = 0;   // first column
  int Skip = 0;    // leading cells not shown (a right-aligned text reaching past column 0)
  int Length = 0;  // cells shown
};
TPlacement PlaceItem(const TzkItemDef& item, int length);

// Writes `cells` at its placement into `line` (blank-padded as needed).
void PutItem(std::u32string& line, const TzkItemDef& item, std::u32string_view cells);

// The same as PutItem(line, item, ItemCells(text)); `scratch` holds the cells when they
// cannot be written straight from `text` (text that is not ASCII).
void PutItemText(std::u32string& line, const TzkItemDef& item, std::string_view text,
                 std::u32string& scratch);

// One line of a text page. Its cells are kept as bytes while every cell is ASCII (amounts,
// dates and codes: most lines), so that such a line is placed and written out byte by byte;
// from the first cell that is not, as code points.
class TPageLine {
 public:
  void Clear();
  bool Empty() const { return FWide ? FCells.empty() : FBytes.empty(); }
  // What PutItemText writes into the line's cells.
  void Put(const TzkItemDef& item, std::string_view text, std::u32string& scratch);
  // Appends the line as UTF-8, without its trailing blanks.
  void AppendTo(std::string& out) const;

 private:
  bool FWide = false;
  std::string FBytes;     // the cells while all are ASCII
  std::u32string FCells;  // the cells once one is not
};

}  // namespace zk
