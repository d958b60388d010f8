/*
 * Writes report rows as compressed sheet XML to a scratch file while they arrive, then assembles
 * the workbook around them. Begin opens the first sheet, Rows adds to the open one and moves to a
 * new one when it is full, and the open sheet's deflate writer is finished before the next is
 * made, so the compressed rows lie in the scratch file in sheet order. Column widths are gathered
 * over the whole run and shared by the report's sheets. WriteTo relies on that order: it reads the
 * scratch file once, front to back, and adds the sheet that describes the run last.
 */
#include "app/render/XlsxRenderer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/render/workbook/ZipWriter.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"
#include "platform/os/Process.h"

namespace zk {

namespace {

using xlsx::TCellStyle;

const char* const kReportSheet = "Relatório";
const char* const kParametersSheet = "Parâmetros";
constexpr size_t kMinWidth = 6;
constexpr size_t kMaxWidth = 60;

// Characters an amount shows with "#,##0.00".
size_t AmountWidth(int64_t cents) {
  // Adding 1 before negating keeps the smallest int64_t from overflowing.
  uint64_t units =
      cents < 0 ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  units /= 100;
  size_t digits = 1;
  while (units >= 10) {
    units /= 10;
    ++digits;
  }
  // Digits, a separator for each full group of three before the first digit, the point with two
  // decimals, and a minus sign. 123456789 cents have 7 unit digits: 7 + 2 + 3 = 12, as in
  // "1,234,567.89".
  return digits + (digits - 1) / 3 + 3 + (cents < 0 ? 1 : 0);
}

size_t IntegerWidth(int64_t value) {
  return std::to_string(value).size();
}

// The column width for `chars` characters of content: a margin on either side.
double ColumnWidth(size_t chars) {
  // 3 characters give 5, raised to 6; 10 give 12; 80 give 82, cut to 60.
  return static_cast<double>(std::clamp(chars + 2, kMinWidth, kMaxWidth));
}

// The moment as seconds since 1970, read as the local time it shows.
std::time_t UnixTime(TDateTime moment) {
  const TCivilDate date = DecodeDate(moment);
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(moment, hour, minute, second, msec);
  std::tm parts{};
  parts.tm_year = date.Year - 1900;
  parts.tm_mon = date.Month - 1;
  parts.tm_mday = date.Day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value leaves it to mktime to find out whether daylight saving time applies at that
  // moment.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace

// A limit of 0 becomes 1, so that every sheet can take a row and Rows always gets on.
TXlsxRenderer::TXlsxRenderer(const TzkPageDef& page, uint32_t rowsPerSheet)
    : FPage(page), FRowsPerSheet(std::clamp<uint32_t>(rowsPerSheet, 1, kMaxRowsPerSheet)) {
  // Removed by the system when closed or when the process ends, however it ends.
  FScratch = os::OpenTempFile();
  if (FScratch == nullptr) {
    throw Exception(std::string("cannot make a scratch file for the workbook: ") +
                    std::strerror(errno));
  }
}

TXlsxRenderer::~TXlsxRenderer() {
  FDeflate.reset();  // its helpers first: they may hold chunks bound for the file
  std::fclose(FScratch);
}

// Opens the next sheet and writes its header as row 1. Any sheet before it must be finished first,
// since the new deflate writer replaces the old one and appends to the same scratch file.
void TXlsxRenderer::StartSheet() {
  TSheet sheet;
  sheet.Setup.Name =
      FSheets.empty() ? kReportSheet
                      : std::string(kReportSheet) + " " + std::to_string(FSheets.size() + 1);
  sheet.Setup.Columns = FColumns.size();
  sheet.Setup.Selected = FSheets.empty();
  sheet.Setup.Landscape = FPage.Landscape;
  sheet.Setup.Paper = FPage.Paper == "Letter" ? 1 : 9;
  sheet.Setup.AutoFilter = true;
  // Identifiers are text on purpose; the spreadsheet is not to flag those made of digits.
  sheet.Setup.TextOfDigitsIsMeant = true;
  FSheets.push_back(std::move(sheet));
  FDeflate = std::make_unique<TDeflateWriter>(FScratch);
  std::string& out = FDeflate->Text();
  FCells->StartRow(out, 1);
  for (size_t c = 0; c < FColumns.size(); ++c)
    FCells->Text(out, c, FColumns[c].Title, TCellStyle::Header);
  FCells->EndRow(out);
}

// Stores the sums of the sheet's compressed rows, which WriteTo needs to find where they end.
// Afterwards a null FDeflate means that no sheet is open, which End and WriteTo both test.
void TXlsxRenderer::FinishSheet() {
  // Its rows end on a sync flush: the piece made at the end closes the stream.
  FSheets.back().Rows = FDeflate->Finish(false);
  FDeflate.reset();
}

void TXlsxRenderer::Begin(const std::vector<TSheetColumn>& columns) {
  FColumns = columns;
  FWidths.assign(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Bold, with the autofilter's button beside it.
    FWidths[i] = Utf8Length(columns[i].Title) + 3;
  }
  FCells = std::make_unique<xlsx::TRowWriter>(columns.size());
  StartSheet();
}

void TXlsxRenderer::Rows(const TSheetBatch& batch) {
  for (size_t r = 0; r < batch.RowCount(); ++r) {
    // Tested before a row is written, so a further sheet starts when there is a row to put on it,
    // and a report that exactly fills a sheet leaves no empty one behind.
    if (FSheets.back().Setup.Rows > FRowsPerSheet) {
      FinishSheet();
      StartSheet();
    }
    // Taken after the possible change of sheet: StartSheet may move the elements of FSheets, and
    // it replaces the writer whose text `out` refers to.
    xlsx::TSheetSetup& sheet = FSheets.back().Setup;
    const uint32_t row = ++sheet.Rows;
    const bool bold = batch.Style(r) == TSheetRowStyle::Total;
    const auto style = [bold](TCellStyle plain) { return bold ? xlsx::Bold(plain) : plain; };
    std::string& out = FDeflate->Text();
    FCells->StartRow(out, row);
    for (size_t col = 0; col < batch.Columns(); ++col) {
      const TSheetCell& cell = batch.Cell(r, col);
      size_t width = 0;
      switch (cell.Type) {
        case TSheetCellType::Empty:
          // Goes on with the next column: an empty cell is not written and does not affect the
          // width.
          continue;
        case TSheetCellType::Text: {
          const std::string_view text = batch.Text(cell);
          FCells->Text(out, col, text, style(TCellStyle::Plain));
          width = Utf8Length(text);
          break;
        }
        case TSheetCellType::Amount:
          FCells->Cents(out, col, cell.Value, style(TCellStyle::Amount));
          width = AmountWidth(cell.Value);
          break;
        case TSheetCellType::Date:
          FCells->Integer(out, col, cell.Value, style(TCellStyle::Date));
          // The length of "dd/mm/yyyy".
          width = 10;
          break;
        case TSheetCellType::Integer:
          FCells->Integer(out, col, cell.Value, style(TCellStyle::Integer));
          width = IntegerWidth(cell.Value);
          break;
      }
      if (width > FWidths[col]) FWidths[col] = width;
    }
    FCells->EndRow(out);
    FDeflate->Cut();
    // Counts the rows of all sheets, totals included and headers not, for the "Linhas" line of the
    // parameters.
    ++FRows;
  }
}

void TXlsxRenderer::End() {
  if (FDeflate) FinishSheet();
}

// Builds the rows of the sheet that describes the run, all in memory, and fills `setup` to match.
// It reads FRows, so it has to run after the last batch.
std::string TXlsxRenderer::ParametersSheet(const TRunDescription& run,
                                           xlsx::TSheetSetup& setup) const {
  setup.Name = kParametersSheet;
  setup.Columns = 4;
  setup.Landscape = true;
  setup.Paper = FPage.Paper == "Letter" ? 1 : 9;
  xlsx::TRowWriter cells(4);
  std::string out;
  const char* const titles[] = {"Parâmetro", "Descrição", "Valor", "Significado"};
  size_t widths[4] = {};
  uint32_t row = 1;
  cells.StartRow(out, row);
  for (size_t c = 0; c < 4; ++c) {
    cells.Text(out, c, titles[c], TCellStyle::Header);
    widths[c] = Utf8Length(titles[c]) + 1;
  }
  cells.EndRow(out);
  // Starts a line with these texts in its first cells (an empty one is left out); the caller
  // may add cells after them, then ends the line.
  const auto line = [&](std::initializer_list<std::string> texts) {
    ++row;
    cells.StartRow(out, row);
    size_t c = 0;
    for (const std::string& value : texts) {
      if (!value.empty()) {
        cells.Text(out, c, value, TCellStyle::Plain);
        widths[c] = std::max(widths[c], Utf8Length(value));
      }
      // Advances past an empty text too, so the ones after it keep their columns: with no title,
      // the model still lands in the fourth.
      ++c;
    }
  };
  // Fills the third cell of an open line. A text that does not parse as a date is written as it is
  // rather than lost.
  const auto date = [&](const std::string& value) {
    const std::optional<TDateTime> parsed = TryStrToDate(value);
    if (!parsed) {
      cells.Text(out, 2, value, TCellStyle::Plain);
      widths[2] = std::max(widths[2], Utf8Length(value));
      return;
    }
    cells.Integer(out, 2, static_cast<int64_t>(std::floor(parsed->Value)), TCellStyle::Date);
    widths[2] = std::max<size_t>(widths[2], 10);
  };
  // A line of texts alone.
  const auto fact = [&](std::initializer_list<std::string> texts) {
    line(texts);
    cells.EndRow(out);
  };
  for (const TRunParameter& p : run.Params) fact({p.Name, p.Caption, p.Value, p.ValueCaption});
  // Skips a number without writing a row. With 3 parameters, the header is row 1, they take rows 2
  // to 4, row 5 stays blank and the run's lines fill rows 6 to 16.
  ++row;  // a blank row between the form and the run
  fact({"Relatório", "Título", run.Title, run.Model});
  line({"Período", "Início do período"});
  date(run.PeriodStart);
  cells.EndRow(out);
  line({"Período", "Fim do período"});
  date(run.PeriodEnd);
  cells.EndRow(out);
  line({"Emissão", "Data e hora da execução"});
  cells.Number(out, 2, run.Moment.Value, TCellStyle::DateTime);
  widths[2] = std::max<size_t>(widths[2], 19);
  cells.EndRow(out);
  fact({"Módulo", "Classe do relatório", run.ModuleClass});
  fact({"Versão", "Versão do módulo", run.ModuleVersion});
  fact({"Programa", "Programa que gerou o arquivo", run.Program});
  fact({"Banco de dados", "Banco de dados lido", run.Database});
  fact({"Localidade", "Localidade da execução", run.Locale});
  fact({"Comando", "Comando zkhost print equivalente", run.Command});
  line({"Linhas", "Linhas do relatório"});
  cells.Integer(out, 2, FRows, TCellStyle::Integer);
  cells.EndRow(out);
  // The number of the last row, with the header and the blank row counted.
  setup.Rows = row;
  for (size_t c = 0; c < 4; ++c) setup.Widths.push_back(ColumnWidth(widths[c]));
  return out;
}

void TXlsxRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  if (FWritten) throw Exception("the workbook was written already");
  // Set before the work starts, so a failed attempt cannot be repeated either: the widths would be
  // appended to the sheets' setups a second time.
  FWritten = true;
  if (FDeflate) FinishSheet();
  std::vector<xlsx::TSheetSetup> sheets;
  // The widths are final at this point, since any row of any sheet may have widened a column.
  for (TSheet& sheet : FSheets) {
    for (const size_t width : FWidths) sheet.Setup.Widths.push_back(ColumnWidth(width));
    sheets.push_back(sheet.Setup);
  }
  xlsx::TSheetSetup parameters;
  const std::string parameterRows = ParametersSheet(run, parameters);
  // Last in the list, as its part is last in the archive: part N describes entry N - 1, so two
  // report sheets take sheet1.xml and sheet2.xml and the parameters sheet3.xml.
  sheets.push_back(parameters);

  xlsx::TBookProperties properties;
  properties.Title = run.Title;
  if (!run.Model.empty())
    properties.Title += properties.Title.empty() ? run.Model : " — " + run.Model;
  properties.Subject = run.ParameterSummary();
  properties.Creator = run.Creator();
  properties.Description = run.Command;
  properties.Created = UnixTime(run.Moment);
  properties.Application = run.Program;

  TZipWriter zip(out);
  zip.Add("[Content_Types].xml", xlsx::ContentTypesXml(sheets.size()));
  zip.Add("_rels/.rels", xlsx::PackageRelsXml());
  zip.Add("docProps/app.xml", xlsx::AppPropertiesXml(properties, sheets));
  zip.Add("docProps/core.xml", xlsx::CorePropertiesXml(properties));
  zip.Add("xl/workbook.xml", xlsx::WorkbookXml(sheets));
  zip.Add("xl/_rels/workbook.xml.rels", xlsx::WorkbookRelsXml(sheets.size()));
  zip.Add("xl/styles.xml", xlsx::StylesXml());

  // Flushing brings buffered rows into the file before it is read, and ferror reports a write that
  // failed earlier. The test has to come before the rewind, which clears the error indicator.
  if (std::fflush(FScratch) != 0 || std::ferror(FScratch))
    throw Exception(std::string("cannot write the workbook's scratch file: ") +
                    std::strerror(errno));
  std::rewind(FScratch);  // the sheets' rows lie there one after another, in order
  std::vector<char> buffer(size_t{1} << 20);
  for (size_t i = 0; i < FSheets.size(); ++i) {
    const TSheet& sheet = FSheets[i];
    std::string head, tail;
    // The sums are joined in the order the bytes are written below: head, rows, tail. Just the
    // tail is made as the final piece, as the three form a single deflate stream.
    TDeflateSum sum = DeflatePiece(xlsx::SheetHead(sheet.Setup), false, head);
    sum.Append(sheet.Rows);
    sum.Append(DeflatePiece(xlsx::SheetTail(sheet.Setup), true, tail));
    zip.AddDeflated("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sum,
                    [&](std::FILE* to) {
      WriteAll(to, head);
      // Reads exactly this sheet's bytes, which leaves the file at the start of the next sheet's.
      // With 2,500,000 bytes, two full buffers of 1,048,576 are followed by 402,848.
      for (uint64_t left = sheet.Rows.Compressed; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (std::fread(buffer.data(), 1, want, FScratch) != want)
          throw Exception("cannot read the workbook's rows back from its scratch file");
        WriteAll(to, std::string_view(buffer.data(), want));
        left -= want;
      }
      WriteAll(to, tail);
    });
  }
  const std::string head = xlsx::SheetHead(parameters);
  const std::string tail = xlsx::SheetTail(parameters);
  zip.Add("xl/worksheets/sheet" + std::to_string(sheets.size()) + ".xml",
          head + parameterRows + tail);
  zip.Finish();
}

}  // namespace zk
