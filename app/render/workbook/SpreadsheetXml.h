#pragma once

// The parts of a workbook (Office Open XML spreadsheet) as text: the fixed parts (content
// types, relationships, styles, document properties, the workbook with its defined names) and
// the rows of a worksheet, written cell by cell into a growing buffer. Numbers are written with
// std::to_chars, so the process's locale never reaches the file.
//
// The styles are fixed (TCellStyle): the default, the header (bold, a thin bottom border) and
// each kind of value plain and bold. Text cells are inline strings, so a sheet's rows need
// nothing that only the end of the run knows, and no table of strings grows with the report.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zk::xlsx {

enum class TCellStyle : uint8_t {
  Plain = 0,
  Header = 1,
  Integer = 2,  // "0"
  Date = 3,     // "dd/mm/yyyy"
  Amount = 4,   // "#,##0.00"
  BoldText = 5,
  BoldInteger = 6,
  BoldAmount = 7,
  DateTime = 8,  // "dd/mm/yyyy hh:mm:ss"
  BoldDate = 9,
  HeaderRight = 10,  // the header over a column of numbers or dates: aligned as they are
};

// The style of a cell of `plain`'s kind in a bold row (Plain, Integer, Date, Amount only).
TCellStyle Bold(TCellStyle plain);

// The column's letters: 0 is "A", 26 is "AA".
std::string ColumnName(size_t column);
// Appends `text` as element content: markup characters as entities, the characters XML cannot
// hold (controls other than tab and line feed, and carriage return) as the format's _xHHHH_
// escapes, and a "_x" that would read as one escaped in turn. Bytes that are no UTF-8 and the
// noncharacters U+FFFE and U+FFFF, which no XML document may hold, become U+FFFD. Every text
// of a workbook goes through here: cells, the parameters sheet, the document properties and
// the print header.
void AppendText(std::string& out, std::string_view text);

// The cells of rows, appended to a buffer the caller owns. Cells of a row go in column order;
// empty cells are left out.
class TRowWriter {
 public:
  explicit TRowWriter(size_t columns);

  // `row` counts from 1, the sheet's first row.
  void StartRow(std::string& out, uint32_t row);
  void Text(std::string& out, size_t column, std::string_view text, TCellStyle style);
  void Integer(std::string& out, size_t column, int64_t value, TCellStyle style);
  // The amount of `cents` hundredths, written exactly ("848.68", "-0.5", "0").
  void Cents(std::string& out, size_t column, int64_t cents, TCellStyle style);
  void Number(std::string& out, size_t column, double value, TCellStyle style);
  void EndRow(std::string& out);

 private:
  void Open(std::string& out, size_t column, TCellStyle style, bool text);

  std::vector<std::string> FNames;
  std::string FRow;  // the current row's number
};

// How a worksheet is set up around its rows.
struct TSheetSetup {
  std::string Name;
  size_t Columns = 1;
  uint32_t Rows = 1;               // the header included
  std::vector<double> Widths;      // characters, by column
  bool Selected = false;           // the sheet shown on opening
  bool Landscape = true;
  int Paper = 9;                   // 9 A4, 1 Letter
  bool AutoFilter = false;         // over every row, and the header repeated on printed pages
  bool TextOfDigitsIsMeant = false;  // no "number stored as text" marks
  // The printed page's header and footer in the format's codes ("&L" left, "&C" centre, "&R"
  // right, "&P" the page, "&N" the pages, "&B" bold; a text's own "&" written "&&"); empty:
  // none.
  std::string Header;
  std::string Footer;
};

// `text` for a header or footer: its "&" doubled, so that it shows as written.
std::string HeaderText(std::string_view text);
// The longest text a cell holds (characters): a longer one is cut to one less and marked "…".
constexpr size_t kMaxCellCharacters = 32767;

// The worksheet's text before its rows, up to and including <sheetData>.
std::string SheetHead(const TSheetSetup& sheet);
// The worksheet's text after its rows, from </sheetData>.
std::string SheetTail(const TSheetSetup& sheet);

struct TBookProperties {
  std::string Title;
  std::string Subject;
  std::string Creator;
  std::string Description;
  std::time_t Created = 0;
  std::string Application;
};

std::string ContentTypesXml(size_t sheets);
std::string PackageRelsXml();
std::string CorePropertiesXml(const TBookProperties& properties);
std::string AppPropertiesXml(const TBookProperties& properties,
                             const std::vector<TSheetSetup>& sheets);
std::string WorkbookXml(const std::vector<TSheetSetup>& sheets);
std::string WorkbookRelsXml(size_t sheets);
// `dateFormat` is the locale's short date as the format's code ("dd/mm/yyyy", "m/d/yyyy").
std::string StylesXml(const std::string& dateFormat = "dd/mm/yyyy");
// The format's code of a short date pattern of the locale ("dd/MM/yyyy" gives "dd/mm/yyyy").
std::string DateFormatCode(std::string_view pattern);

}  // namespace zk::xlsx
