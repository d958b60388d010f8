#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/render/PdfDocument.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {

// --format pdf: the same page grid as the text output (the definition's lines and columns on
// its paper, inside its margins), drawn with cairo in DejaVu Sans Condensed at the
// definition's font size, bold where an item says so. Right-aligned items (amounts) align on
// the right edge of their cells; a text of dashes or equals signs alone is drawn as a rule.
//
// While the report prints, each page is kept as compact records of its items' texts; the
// pages are drawn by WriteTo, when the page count that "Página N de M" shows is known.
//
// Built into the PDF plug-in (zkpdf.so), which zkhost loads only for --format pdf, so that
// other runs neither load nor relocate the drawing libraries.
class TPdfRenderer final : public TPdfDocument {
 public:
  explicit TPdfRenderer(const TzkPageDef& page);
  ~TPdfRenderer() override;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Finished(int pageCount) override;
  void WriteTo(std::FILE* out, const TPdfInfo& info) override;
  int PageCount() const { return FPageCount; }

 private:
  enum : uint8_t { kBold = 1, kPageCount = 2 };
  struct TRecord {
    uint64_t TextOffset;
    uint32_t TextLength;
    uint16_t Line;
    uint16_t Column;
    uint16_t Width;
    uint8_t Align;
    uint8_t Flags;
  };
  TzkPageDef FPage;
  std::string FText;                // every record's text, one after the other
  std::vector<TRecord> FRecords;    // in page order
  std::vector<size_t> FPageStarts;  // index of each page's first record
  int FPageCount = 0;
};

}  // namespace zk
