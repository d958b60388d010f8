#pragma once

// --format xlsx: the rows of SheetRows as a workbook, written with libxlsxwriter in its
// constant-memory mode (each row goes to a temporary file as soon as the next one starts, so
// a million bills take no more memory than a hundred).
//
// The report's sheet "Relatório": a bold header row, frozen, with an autofilter over the whole
// table; amounts are number cells "#,##0.00", dates date cells "dd/mm/yyyy", days overdue and
// whole-number codes number cells "0", identifiers and names text cells (the spreadsheet is
// told they are meant as text, so "0012" keeps its zeros without a warning); total rows bold;
// column
// widths from the longest content of each column; printed on the definition's paper (A4
// landscape), one page wide, the header row repeated on every page. A sheet holds at most
// 1,048,575 rows below its header: the rows that follow go on "Relatório 2", "Relatório 3",
// ..., each set up the same way. Then the sheet "Parâmetros" describes the run
// (RunDescription.h), and the document properties carry its title, its parameters as the
// subject and the program and module as the author (the creator).
//
// Numbers reach the file with a "." whatever the C library's locale of the process is: the
// library prints them with the C library, so every call into it runs under the "C" locale of
// the calling thread (os::TCLocaleScope), which changes nothing for other threads.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/render/RunDescription.h"
#include "app/render/SheetSink.h"
#include "host/report/zkReportDefinition.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace zk {

class TXlsxRenderer final : public TSheetSink {
 public:
  static constexpr uint32_t kMaxRowsPerSheet = 1048575;  // below the header row

  // Starts the workbook in a temporary file (in $TMPDIR, else /tmp). `rowsPerSheet` (at most
  // kMaxRowsPerSheet) is for tests of the sheets that follow a full one. Raises Exception
  // when the temporary file cannot be made.
  explicit TXlsxRenderer(const TzkPageDef& page, uint32_t rowsPerSheet = kMaxRowsPerSheet);
  ~TXlsxRenderer() override;  // removes the temporary file
  TXlsxRenderer(const TXlsxRenderer&) = delete;
  TXlsxRenderer& operator=(const TXlsxRenderer&) = delete;

  // Each raises Exception with the library's words when a cell cannot be written.
  void Begin(const std::vector<TSheetColumn>& columns) override;
  void Rows(const TSheetBatch& batch) override;
  void End() override;

  // REQUIRES End. Adds "Parâmetros" and the properties, writes the workbook and copies it to
  // `out`. Raises Exception when the library or the copy fails. Once only.
  void WriteTo(std::FILE* out, const TRunDescription& run);

 private:
  struct TSheet {
    lxw_worksheet* Sheet;
    uint32_t LastRow;  // 0: the header alone
  };
  void AddReportSheet();
  void WriteParameters(const TRunDescription& run, int64_t rows);
  void Check(int error, const char* what) const;

  TzkPageDef FPage;
  uint32_t FRowsPerSheet;
  std::string FPath;  // the temporary workbook
  int FStopHandle = -1;  // os::RemoveWhenStopped's, for FPath
  lxw_workbook* FWorkbook = nullptr;
  lxw_format* FHeader = nullptr;
  lxw_format* FText[2] = {};  // by row style: detail, total
  lxw_format* FAmount[2] = {};
  lxw_format* FDate[2] = {};
  lxw_format* FInteger[2] = {};
  lxw_format* FDateTime = nullptr;
  std::vector<TSheetColumn> FColumns;
  std::vector<size_t> FWidths;  // characters, by column
  std::vector<TSheet> FSheets;
  int64_t FRows = 0;
  std::string FScratch;
};

}  // namespace zk
