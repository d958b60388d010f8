#pragma once

// --format csv: the rows of SheetRows as comma-separated values, UTF-8, one header row and
// one line per row, the same columns as the workbook. Fields are quoted as RFC 4180 says
// (a field holding the separator, a quote, a carriage return or a line feed is enclosed in
// quotes, its quotes doubled) and lines end with CR LF.
//
// Two forms:
// - for spreadsheet programs (the default), in the user's locale: a byte-order mark first, so
//   that they read UTF-8; ";" between fields when the locale's decimal separator is ",", else
//   ","; amounts with the locale's decimal separator and no grouping, quoted when it is a comma
//   ("1234,56" in pt_BR, in quotes);
//   dates as the locale's short date ("12/03/2025"). A text field that a spreadsheet would
//   take for a formula (it begins with "=", "+", "-", "@", a tab or a carriage return) gets
//   a leading "'", which such programs show as the text it was; every text field is quoted,
//   so that an import that keeps quoted fields as text keeps "000123" (the workbook keeps
//   every identifier as text whatever the import).
// - plain (--csv-plain), for programs: ",", "." decimals, ISO dates ("2025-03-12"), no mark,
//   every text as it stands.
//
// Rows are written to the stream as they come; the stream belongs to the caller.

#include <cstdio>
#include <string>
#include <vector>

#include "app/render/SheetSink.h"

namespace zk {

enum class TCsvForm { Locale, Plain };

class TCsvRenderer final : public TSheetSink {
 public:
  // `out` must stay open until End.
  TCsvRenderer(std::FILE* out, TCsvForm form);

  void Begin(const std::vector<TSheetColumn>& columns) override;
  void Rows(const TSheetBatch& batch) override;
  // Raises Exception when the stream reports a write error.
  void End() override;

 private:
  // `guard`: the form for spreadsheets (a formula's start defused, texts quoted); `isText`: a
  // text cell (not a title or a date).
  void Field(std::string_view text, bool guard, bool isText);
  void Flush();

  std::FILE* FOut;
  TCsvForm FForm;
  char FSeparator = ',';
  std::string FDecimal = ".";
  std::string FLine;
};

}  // namespace zk
