#include "app/render/CsvRenderer.h"

#include <cerrno>
#include <cstring>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

// Compared after a whole row is added, so the buffer can exceed this by up to one row.
constexpr size_t kFlushBytes = 64 * 1024;

void AppendAmount(std::string& out, int64_t cents, const std::string& decimal) {
  // Adding 1 before negating keeps the lowest int64_t from overflowing, as its positive
  // counterpart does not fit the type. For -5 the result is -(-4) + 1 = 5.
  uint64_t units =
      cents < 0 ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  // The sign is written on its own because the whole part may be 0: -5 cents becomes "-0,05" with
  // a decimal comma.
  if (cents < 0) out.push_back('-');
  out += std::to_string(units / 100);
  out += decimal;
  const auto rest = static_cast<int>(units % 100);
  out.push_back(static_cast<char>('0' + rest / 10));
  out.push_back(static_cast<char>('0' + rest % 10));
}

}  // namespace

TCsvRenderer::TCsvRenderer(std::FILE* out, TCsvForm form) : FOut(out), FForm(form) {
  if (form == TCsvForm::Locale) {
    FDecimal = FormatSettings().DecimalSeparator;
    // A decimal comma rules out the comma as separator, which lets amounts be written without
    // quotes.
    FSeparator = FDecimal == "," ? ';' : ',';
  }
}

void TCsvRenderer::Field(std::string_view text, bool guard, bool isText) {
  const bool formula = guard && !text.empty() &&
                       (text.front() == '=' || text.front() == '+' || text.front() == '-' ||
                        text.front() == '@' || text.front() == '\t' || text.front() == '\r');
  // For a spreadsheet every text is quoted, so that an import that takes quoted fields as text
  // keeps "000123" and "12/3" as they are; a comma is quoted in either form, since a program
  // told that both "," and ";" separate would split an amount or a name at it.
  bool quote = guard && isText;
  bool control = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == FSeparator || c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F) control = true;
  }
  if (!quote && !formula && !control) {
    FLine += text;
    return;
  }
  if (quote || formula) FLine.push_back('"');
  if (formula) FLine.push_back('\'');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') FLine.push_back('"');
    // Control characters other than tab and line breaks are blanked, as on the printed page.
    FLine.push_back((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F ? ' ' : c);
  }
  if (quote || formula) FLine.push_back('"');
}

void TCsvRenderer::Flush() {
  if (FLine.empty()) return;
  std::fwrite(FLine.data(), 1, FLine.size(), FOut);
  FLine.clear();
}

void TCsvRenderer::Begin(const std::vector<TSheetColumn>& columns) {
  if (FForm == TCsvForm::Locale) FLine += "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) FLine.push_back(FSeparator);
    Field(columns[i].Title, false, false);
  }
  FLine += "\r\n";
}

void TCsvRenderer::Rows(const TSheetBatch& batch) {
  const bool guard = FForm == TCsvForm::Locale;
  for (size_t r = 0; r < batch.RowCount(); ++r) {
    for (size_t col = 0; col < batch.Columns(); ++col) {
      if (col > 0) FLine.push_back(FSeparator);
      const TSheetCell& cell = batch.Cell(r, col);
      switch (cell.Type) {
        case TSheetCellType::Empty:
          break;
        case TSheetCellType::Text:
          Field(batch.Text(cell), guard, true);
          break;
        case TSheetCellType::Amount:
          // A decimal comma is quoted: a program told that "," separates too would split the
          // amount at it.
          if (FDecimal == ",") FLine.push_back('"');
          AppendAmount(FLine, cell.Value, FDecimal);
          if (FDecimal == ",") FLine.push_back('"');
          break;
        case TSheetCellType::Date: {
          const TDateTime date{static_cast<double>(cell.Value)};
          // A locale's date may hold the separator ("12,3,2025"): quoted then.
          Field(FForm == TCsvForm::Plain ? DateToISO(date) : DateToStr(date), false, false);
          break;
        }
        case TSheetCellType::Integer:
          FLine += std::to_string(cell.Value);
          break;
      }
    }
    FLine += "\r\n";
    if (FLine.size() >= kFlushBytes) Flush();
  }
}

void TCsvRenderer::End() {
  Flush();
  // fflush brings out errors of data still held by stdio; ferror also reports an earlier failed
  // write, whose result Flush does not look at.
  if (std::fflush(FOut) != 0 || std::ferror(FOut) != 0) {
    throw Exception(std::string("cannot write the CSV file: ") + std::strerror(errno));
  }
}

}  // namespace zk
