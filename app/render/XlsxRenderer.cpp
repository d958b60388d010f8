#include "app/render/XlsxRenderer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include <xlsxwriter.h>

#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/SysUtils.h"
#include "platform/os/CLocale.h"
#include "platform/os/Process.h"
#include "platform/os/StopSignals.h"

namespace zk {

namespace {

// Every call into the library runs under the "C" locale of the calling thread, so that its
// printf writes "1234.56", never "1234,56".
using TCLocale = os::TCLocaleScope;

const char* const kReportSheet = "Relatório";
const char* const kParametersSheet = "Parâmetros";
constexpr size_t kMinWidth = 6;
constexpr size_t kMaxWidth = 60;

// Characters an amount shows with "#,##0.00".
size_t AmountWidth(int64_t cents) {
  uint64_t units =
      cents < 0 ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  units /= 100;
  size_t digits = 1;
  while (units >= 10) {
    units /= 10;
    ++digits;
  }
  return digits + (digits - 1) / 3 + 3 + (cents < 0 ? 1 : 0);
}

size_t IntegerWidth(int64_t value) {
  return std::to_string(value).size();
}

// The column width for `chars` characters of content: a margin on either side.
double ColumnWidth(size_t chars) {
  return static_cast<double>(std::clamp(chars + 2, kMinWidth, kMaxWidth));
}

void RemoveFile(const std::string& file) {
  std::error_code ignored;
  std::filesystem::remove(PathFromUtf8(file), ignored);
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
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace

TXlsxRenderer::TXlsxRenderer(const TzkPageDef& page, uint32_t rowsPerSheet)
    : FPage(page), FRowsPerSheet(std::clamp<uint32_t>(rowsPerSheet, 1, kMaxRowsPerSheet)) {
  try {
    FPath = Utf8OfPath(os::MakeTempFile("zkhost-", ".xlsx"));
  } catch (const std::filesystem::filesystem_error& e) {
    throw Exception("cannot make a temporary file for the workbook in " +
                    Utf8OfPath(e.path1().parent_path()) + ": " + e.code().message());
  }
  FStopHandle = os::RemoveWhenStopped(PathFromUtf8(FPath));  // also when the process is stopped
  const TCLocale c;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = nullptr;  // the library's own temporary files: tmpfile()
  FWorkbook = workbook_new_opt(FPath.c_str(), &options);
  if (FWorkbook == nullptr) {
    RemoveFile(FPath);
    os::KeepWhenStopped(FStopHandle);
    throw Exception("cannot start the workbook " + FPath);
  }
  FHeader = workbook_add_format(FWorkbook);
  format_set_bold(FHeader);
  format_set_bottom(FHeader, LXW_BORDER_THIN);
  // Plain text cells take the default format (null): a format equal to an existing one is
  // looked up again by the library at every cell.
  FText[1] = workbook_add_format(FWorkbook);
  for (int bold = 0; bold < 2; ++bold) {
    FAmount[bold] = workbook_add_format(FWorkbook);
    format_set_num_format(FAmount[bold], "#,##0.00");
    FDate[bold] = workbook_add_format(FWorkbook);
    format_set_num_format(FDate[bold], "dd/mm/yyyy");
    FInteger[bold] = workbook_add_format(FWorkbook);
    format_set_num_format(FInteger[bold], "0");
    if (bold != 0) {
      for (lxw_format* f : {FText[1], FAmount[1], FDate[1], FInteger[1]})
        format_set_bold(f);
    }
  }
  FDateTime = workbook_add_format(FWorkbook);
  format_set_num_format(FDateTime, "dd/mm/yyyy hh:mm:ss");
}

TXlsxRenderer::~TXlsxRenderer() {
  if (FWorkbook != nullptr) {
    const TCLocale c;
    lxw_workbook_free(FWorkbook);
  }
  if (!FPath.empty()) RemoveFile(FPath);
  os::KeepWhenStopped(FStopHandle);
}

void TXlsxRenderer::Check(int error, const char* what) const {
  if (error == LXW_NO_ERROR) return;
  throw Exception(std::string("cannot write the workbook (") + what +
                  "): " + lxw_strerror(static_cast<lxw_error>(error)));
}

void TXlsxRenderer::AddReportSheet() {
  const std::string name =
      FSheets.empty() ? kReportSheet
                      : std::string(kReportSheet) + " " + std::to_string(FSheets.size() + 1);
  lxw_worksheet* sheet = workbook_add_worksheet(FWorkbook, name.c_str());
  if (sheet == nullptr) throw Exception("cannot add the sheet " + name + " to the workbook");
  worksheet_freeze_panes(sheet, 1, 0);
  if (FPage.Landscape) {
    worksheet_set_landscape(sheet);
  } else {
    worksheet_set_portrait(sheet);
  }
  worksheet_set_paper(sheet, FPage.Paper == "Letter" ? 1 : 9);
  worksheet_fit_to_pages(sheet, 1, 0);
  Check(worksheet_repeat_rows(sheet, 0, 0), "repeat the header row");
  // Identifiers are text on purpose; the spreadsheet is not to flag those made of digits.
  Check(worksheet_ignore_errors(sheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, "A1:XFD1048576"),
        "mark the text cells");
  for (size_t c = 0; c < FColumns.size(); ++c) {
    Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), FColumns[c].Title.c_str(),
                                 FHeader),
          "header");
  }
  FSheets.push_back({sheet, 0});
}

void TXlsxRenderer::Begin(const std::vector<TSheetColumn>& columns) {
  const TCLocale c;
  FColumns = columns;
  FWidths.assign(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Bold, with the autofilter's button beside it.
    FWidths[i] = Utf8Length(columns[i].Title) + 3;
  }
  AddReportSheet();
}

void TXlsxRenderer::Rows(const TSheetBatch& batch) {
  const TCLocale c;
  for (size_t r = 0; r < batch.RowCount(); ++r) {
    if (FSheets.back().LastRow >= FRowsPerSheet) AddReportSheet();
    TSheet& sheet = FSheets.back();
    const lxw_row_t row = ++sheet.LastRow;
    const int style = batch.Style(r) == TSheetRowStyle::Total ? 1 : 0;
    for (size_t col = 0; col < batch.Columns(); ++col) {
      const TSheetCell& cell = batch.Cell(r, col);
      const auto column = static_cast<lxw_col_t>(col);
      size_t width = 0;
      switch (cell.Type) {
        case TSheetCellType::Empty:
          continue;
        case TSheetCellType::Text: {
          const std::string_view text = batch.Text(cell);
          FScratch.assign(text);
          Check(worksheet_write_string(sheet.Sheet, row, column, FScratch.c_str(), FText[style]),
                "text cell");
          width = Utf8Length(text);
          break;
        }
        case TSheetCellType::Amount:
          Check(worksheet_write_number(sheet.Sheet, row, column,
                                       static_cast<double>(cell.Value) / 100.0, FAmount[style]),
                "amount cell");
          width = AmountWidth(cell.Value);
          break;
        case TSheetCellType::Date:
          Check(worksheet_write_number(sheet.Sheet, row, column, static_cast<double>(cell.Value),
                                       FDate[style]),
                "date cell");
          width = 10;
          break;
        case TSheetCellType::Integer:
          Check(worksheet_write_number(sheet.Sheet, row, column, static_cast<double>(cell.Value),
                                       FInteger[style]),
                "number cell");
          width = IntegerWidth(cell.Value);
          break;
      }
      if (width > FWidths[col]) FWidths[col] = width;
    }
    ++FRows;
  }
}

void TXlsxRenderer::End() {}

void TXlsxRenderer::WriteParameters(const TRunDescription& run, int64_t rows) {
  lxw_worksheet* sheet = workbook_add_worksheet(FWorkbook, kParametersSheet);
  if (sheet == nullptr) throw Exception("cannot add the sheet Parâmetros to the workbook");
  worksheet_freeze_panes(sheet, 1, 0);
  worksheet_set_landscape(sheet);
  worksheet_set_paper(sheet, FPage.Paper == "Letter" ? 1 : 9);
  worksheet_fit_to_pages(sheet, 1, 0);
  const char* const titles[] = {"Parâmetro", "Descrição", "Valor", "Significado"};
  size_t widths[4] = {};
  lxw_row_t row = 0;
  for (lxw_col_t c = 0; c < 4; ++c) {
    Check(worksheet_write_string(sheet, 0, c, titles[c], FHeader), "header");
    widths[c] = Utf8Length(titles[c]) + 1;
  }
  const auto text = [&](lxw_col_t column, const std::string& value) {
    if (value.empty()) return;
    Check(worksheet_write_string(sheet, row, column, value.c_str(), FText[0]), "parameter");
    widths[column] = std::max(widths[column], Utf8Length(value));
  };
  const auto date = [&](lxw_col_t column, const std::string& value) {
    const std::optional<TDateTime> parsed = TryStrToDate(value);
    if (!parsed) return text(column, value);
    Check(worksheet_write_number(sheet, row, column, std::floor(parsed->Value), FDate[0]), "date");
    widths[column] = std::max<size_t>(widths[column], 10);
  };
  for (const TRunParameter& p : run.Params) {
    ++row;
    text(0, p.Name);
    text(1, p.Caption);
    text(2, p.Value);
    text(3, p.ValueCaption);
  }
  ++row;  // a blank row between the form and the run
  const auto fact = [&](const char* name, const char* caption, const std::string& value) {
    ++row;
    text(0, name);
    text(1, caption);
    text(2, value);
  };
  fact("Relatório", "Título", run.Title);
  text(3, run.Model);
  ++row;
  text(0, "Período");
  text(1, "Início do período");
  date(2, run.PeriodStart);
  ++row;
  text(0, "Período");
  text(1, "Fim do período");
  date(2, run.PeriodEnd);
  ++row;
  text(0, "Emissão");
  text(1, "Data e hora da execução");
  Check(worksheet_write_number(sheet, row, 2, run.Moment.Value, FDateTime), "moment");
  widths[2] = std::max<size_t>(widths[2], 19);
  fact("Módulo", "Classe do relatório", run.ModuleClass);
  fact("Versão", "Versão do módulo", run.ModuleVersion);
  fact("Programa", "Programa que gerou o arquivo", run.Program);
  fact("Banco de dados", "Banco de dados lido", run.Database);
  fact("Localidade", "Localidade da execução", run.Locale);
  fact("Comando", "Comando zkhost print equivalente", run.Command);
  ++row;
  text(0, "Linhas");
  text(1, "Linhas do relatório");
  Check(worksheet_write_number(sheet, row, 2, static_cast<double>(rows), FInteger[0]), "rows");
  for (lxw_col_t c = 0; c < 4; ++c) {
    Check(worksheet_set_column(sheet, c, c, ColumnWidth(widths[c]), nullptr), "column width");
  }
}

void TXlsxRenderer::WriteTo(std::FILE* out, const TRunDescription& run) {
  if (FWorkbook == nullptr) throw Exception("the workbook was written already");
  {
    const TCLocale c;
    const auto lastColumn = static_cast<lxw_col_t>(FColumns.empty() ? 0 : FColumns.size() - 1);
    for (const TSheet& sheet : FSheets) {
      Check(worksheet_autofilter(sheet.Sheet, 0, 0, sheet.LastRow, lastColumn), "autofilter");
      for (size_t col = 0; col < FColumns.size(); ++col) {
        const auto column = static_cast<lxw_col_t>(col);
        Check(worksheet_set_column(sheet.Sheet, column, column, ColumnWidth(FWidths[col]), nullptr),
              "column width");
      }
    }
    WriteParameters(run, FRows);
    std::string title = run.Title;
    if (!run.Model.empty()) title += title.empty() ? run.Model : " — " + run.Model;
    const std::string subject = run.ParameterSummary();
    const std::string author = run.Creator();
    const std::string comments = run.Command;
    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(title.c_str());
    properties.subject = const_cast<char*>(subject.c_str());
    properties.author = const_cast<char*>(author.c_str());
    properties.comments = const_cast<char*>(comments.c_str());
    properties.created = UnixTime(run.Moment);
    Check(workbook_set_properties(FWorkbook, &properties), "document properties");
    lxw_workbook* workbook = FWorkbook;
    FWorkbook = nullptr;  // closing frees it, also when it fails
    Check(workbook_close(workbook), "write the file");
  }
  struct TCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, TCloser> in(os::OpenFile(PathFromUtf8(FPath), "rb"));
  if (!in)
    throw Exception("cannot read the workbook back from " + FPath + ": " + std::strerror(errno));
  std::vector<char> buffer(size_t{1} << 20);
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    if (std::fwrite(buffer.data(), 1, got, out) != got) {
      throw Exception(std::string("cannot write the workbook: ") + std::strerror(errno));
    }
  }
  if (std::ferror(in.get())) throw Exception("cannot read the workbook back from " + FPath);
}

}  // namespace zk
