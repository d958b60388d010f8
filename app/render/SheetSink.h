#pragma once

// The typed rows of a spreadsheet rendering, as SheetRows makes them from the printed lines,
// and the interface of what writes them (XlsxRenderer, CsvRenderer).
//
// Rows travel in batches: a batch holds whole rows, each of exactly Columns cells, and the
// bytes of their text cells. A sink receives the columns once (Begin), then every batch in
// print order (Rows), then End, and nothing after End but its own finishing calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

enum class TSheetCellType : uint8_t {
  Empty,
  Text,     // Text: an identifier or a name; never read as a number
  Amount,   // Value: the amount in cents, exact
  Date,     // Value: days from 30 December 1899 (the spreadsheet's date serial)
  Integer,  // Value: a count of days, ...
};

struct TSheetColumn {
  std::string Title;
  TSheetCellType Type = TSheetCellType::Text;  // what its cells hold when not empty
};

// How a row is shown: a total row is bold.
enum class TSheetRowStyle : uint8_t { Detail, Total };

struct TSheetCell {
  TSheetCellType Type = TSheetCellType::Empty;
  int64_t Value = 0;
  uint32_t TextBegin = 0;  // of a Text cell, in the batch's Text
  uint32_t TextSize = 0;
};

class TSheetBatch {
 public:
  explicit TSheetBatch(size_t columns) : FColumns(columns) {}

  size_t Columns() const { return FColumns; }
  size_t RowCount() const { return FStyles.size(); }
  bool Empty() const { return FStyles.empty(); }
  size_t TextBytes() const { return FText.size(); }
  TSheetRowStyle Style(size_t row) const { return FStyles[row]; }
  // REQUIRES row < RowCount(), column < Columns().
  const TSheetCell& Cell(size_t row, size_t column) const {
    return FCells[row * FColumns + column];
  }
  std::string_view Text(const TSheetCell& cell) const {
    return std::string_view(FText).substr(cell.TextBegin, cell.TextSize);
  }

  // Starts a row of empty cells; the setters below fill the row started last.
  void StartRow(TSheetRowStyle style) {
    FStyles.push_back(style);
    FCells.resize(FCells.size() + FColumns);
  }
  void SetText(size_t column, std::string_view text) {
    TSheetCell& cell = Last(column);
    cell.Type = TSheetCellType::Text;
    cell.TextBegin = static_cast<uint32_t>(FText.size());
    cell.TextSize = static_cast<uint32_t>(text.size());
    FText += text;
  }
  void SetValue(size_t column, TSheetCellType type, int64_t value) {
    TSheetCell& cell = Last(column);
    cell.Type = type;
    cell.Value = value;
  }
  // Sets a cell of an earlier row. REQUIRES row < RowCount(), column < Columns().
  void SetValueAt(size_t row, size_t column, TSheetCellType type, int64_t value) {
    TSheetCell& cell = FCells[row * FColumns + column];
    cell.Type = type;
    cell.Value = value;
  }
  void Clear() {
    FStyles.clear();
    FCells.clear();
    FText.clear();
  }

 private:
  TSheetCell& Last(size_t column) { return FCells[FCells.size() - FColumns + column]; }

  size_t FColumns;
  std::vector<TSheetRowStyle> FStyles;
  std::vector<TSheetCell> FCells;
  std::string FText;
};

class TSheetSink {
 public:
  virtual ~TSheetSink();
  // Before any batch: the columns of every row.
  virtual void Begin(const std::vector<TSheetColumn>& columns) = 0;
  virtual void Rows(const TSheetBatch& batch) = 0;
  // After the last batch.
  virtual void End() = 0;
};

}  // namespace zk
