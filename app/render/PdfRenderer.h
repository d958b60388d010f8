#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/render/PdfDocument.h"
#include "app/render/PageRecords.h"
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
  TzkPageDef FPage;
  TPageRecords FRecords;
  int FPageCount = 0;
};

}  // namespace zk
