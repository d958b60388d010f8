#pragma once

// --format xlsx: the rows of SheetRows as a workbook (workbook/: its XML parts, deflated in
// pieces, in a ZIP archive). Each sheet's rows are compressed as they come, on helper threads
// while there are some, into a scratch file; what needs the end of the run (the dimension, the
// column widths, the autofilter's range) goes into pieces made at the end, placed around them.
// So a million bills take no more memory than a hundred, and the file is written soon after
// the last row. The bytes depend on the rows and the run alone, not on the threads.
//
// The report's sheet "Relatório": a bold header row, frozen, with an autofilter over the whole
// table; amounts are number cells "#,##0.00", dates date cells "dd/mm/yyyy", days overdue and
// whole-number codes number cells "0", identifiers and names text cells (the spreadsheet is
// told they are meant as text, so "0012" keeps its zeros without a warning); total rows bold;
// column widths from the longest content of each column; printed on the definition's paper
// (A4 landscape), one page wide, the header row repeated on every page. A sheet holds at most
// 1,048,575 rows below its header: the rows that follow go on "Relatório 2", "Relatório 3",
// ..., each set up the same way. Then the sheet "Parâmetros" describes the run
// (RunDescription.h), and the document properties carry its title, its parameters as the
// subject and the program and module as the author (the creator).
//
// Numbers are written with std::to_chars and amounts from their cents, exactly ("848.68"), so
// the process's locale never reaches the file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/render/RunDescription.h"
#include "app/render/SheetSink.h"
#include "app/render/workbook/Deflate.h"
#include "app/render/workbook/SpreadsheetXml.h"
#include "host/report/zkReportDefinition.h"

namespace zk {

class TXlsxRenderer final : public TSheetSink {
 public:
  static constexpr uint32_t kMaxRowsPerSheet = 1048575;  // below the header row

  // Makes the scratch file of the sheets' rows (os::OpenTempFile). `rowsPerSheet` (at
  // most kMaxRowsPerSheet) is for tests of the sheets that follow a full one. Raises Exception
  // when the scratch file cannot be made.
  explicit TXlsxRenderer(const TzkPageDef& page, uint32_t rowsPerSheet = kMaxRowsPerSheet);
  ~TXlsxRenderer() override;
  TXlsxRenderer(const TXlsxRenderer&) = delete;
  TXlsxRenderer& operator=(const TXlsxRenderer&) = delete;

  // Each raises Exception when the rows cannot be compressed or the scratch file written.
  void Begin(const std::vector<TSheetColumn>& columns) override;
  void Rows(const TSheetBatch& batch) override;
  void End() override;

  // Adds a sheet of its own after the report's sheets, before "Parâmetros": a bold header row,
  // frozen, with an autofilter, the rows as the report's rows are written (total rows bold).
  // For small tables (the ageing): the rows are kept in memory. Before WriteTo.
  void AddSheet(std::string name, std::vector<TSheetColumn> columns, TSheetBatch rows);

  // REQUIRES End. Writes the workbook to `out` (which need not be seekable), with "Parâmetros"
  // and the properties. Raises Exception when the scratch file cannot be read or `out`
  // written. Once only.
  void WriteTo(std::FILE* out, const TRunDescription& run);

 private:
  struct TSheet {
    xlsx::TSheetSetup Setup;
    uint64_t Offset = 0;  // of its rows' compressed bytes, in the scratch file
    TDeflateSum Rows;
  };
  void StartSheet();
  void FinishSheet();
  std::string ParametersSheet(const TRunDescription& run, xlsx::TSheetSetup& setup) const;
  struct TExtraSheet {
    std::string Name;
    std::vector<TSheetColumn> Columns;
    TSheetBatch Rows;
  };

  TzkPageDef FPage;
  uint32_t FRowsPerSheet;
  std::FILE* FScratch = nullptr;  // the sheets' compressed rows, one sheet after another
  std::vector<TSheetColumn> FColumns;
  std::vector<size_t> FWidths;  // characters, by column
  std::unique_ptr<xlsx::TRowWriter> FCells;
  std::unique_ptr<TDeflateWriter> FDeflate;  // of the sheet being written
  std::vector<TSheet> FSheets;
  int64_t FRows = 0;
  bool FWritten = false;
  std::vector<TExtraSheet> FExtra;
};

}  // namespace zk
