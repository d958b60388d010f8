// sheet_probe LOCALE FILE.xlsx ROWS_PER_SHEET: writes a small workbook through the XLSX
// renderer in a process whose C library locale is LOCALE (setlocale, as a host program that
// follows its user's environment would), for sheets_test.py to read back. Fails when the
// locale is not installed, since a test under the wrong locale proves nothing.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/render/XlsxRenderer.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sheet_probe LOCALE FILE.xlsx ROWS_PER_SHEET\n");
    return 2;
  }
  if (std::setlocale(LC_ALL, argv[1]) == nullptr) {
    std::fprintf(stderr, "sheet_probe: the C library has no locale %s (Debian: locales-all)\n",
                 argv[1]);
    return 1;
  }
  std::printf("decimal point %s\n", std::localeconv()->decimal_point);
  try {
    using zk::TSheetCellType;
    zk::TXlsxRenderer xlsx(zk::TzkPageDef{}, static_cast<uint32_t>(std::atoi(argv[3])));
    xlsx.Begin({{"Linha", TSheetCellType::Text},
                {"Valor", TSheetCellType::Amount},
                {"Vencimento", TSheetCellType::Date},
                {"Dias em atraso", TSheetCellType::Integer}});
    zk::TSheetBatch batch(4);
    const int64_t cents[] = {123456, -5, 0, 99999999999999, 1, 83456};
    for (int i = 0; i < 6; ++i) {
      batch.StartRow(i == 5 ? zk::TSheetRowStyle::Total : zk::TSheetRowStyle::Detail);
      batch.SetText(0, i == 5 ? "Total" : "Parcela " + std::to_string(i));
      batch.SetValue(1, TSheetCellType::Amount, cents[i]);
      batch.SetValue(2, TSheetCellType::Date,
                     static_cast<int64_t>(zk::EncodeDate(2025, 3, 1 + i).Value));
      batch.SetValue(3, TSheetCellType::Integer, 10 * i);
    }
    xlsx.Rows(batch);
    xlsx.End();
    zk::TRunDescription run;
    run.Title = "Conferência";
    run.Program = "sheet_probe";
    run.PeriodStart = "01/01/2025";
    run.PeriodEnd = "30/06/2025";
    run.Moment = zk::TDateTime{zk::EncodeDate(2025, 7, 1).Value + 0.5};
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    xlsx.WriteTo(out, run);
    if (std::fclose(out) != 0) return 1;
  } catch (const zk::Exception& e) {
    std::fprintf(stderr, "sheet_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
