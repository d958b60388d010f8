#pragma once

#include <filesystem>
#include <memory>

#include "app/render/PdfDocument.h"
#include "app/render/PageRecords.h"
#include "host/report/zkrwReport.h"

namespace zk {

class TPdfFont;

// --format pdf: the same page grid as the text output (the definition's lines and columns on
// its paper, inside its margins), in DejaVu Sans at the definition's font size, bold where an
// item says so. Right-aligned items (amounts) align on the right edge of their cells; a text
// of dashes or equals signs alone is drawn as a rule. A character the font lacks is drawn as
// the font's replacement character, so that no text can break the document.
//
// While the report prints, each page is kept as compact records of its items' texts; the
// pages are laid out by WriteTo, when the page count that "Página N de M" shows is known, a
// batch of pages at a time on the helper threads (platform/Parallel.h). Each page is laid out
// and compressed on its own, so the document's bytes never depend on the number of threads.
//
// The document is written by TPdfWriter; the fonts are embedded as subsets (TPdfFont), as
// CID-keyed TrueType fonts with a ToUnicode map, so that readers extract the text.
class TPdfRenderer final : public TPdfDocument {
 public:
  // Reads DejaVuSans.ttf and DejaVuSans-Bold.ttf from `fontDir`; raises Exception naming
  // the file when one cannot be read.
  TPdfRenderer(const TzkPageDef& page, const std::filesystem::path& fontDir);
  ~TPdfRenderer() override;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Finished(int pageCount) override;
  void WriteTo(std::FILE* out, const TPdfInfo& info) override;
  int PageCount() const { return FPageCount; }

 private:
  TzkPageDef FPage;
  std::unique_ptr<TPdfFont> FRegular, FBold;
  TPageRecords FRecords;
  int FPageCount = 0;
};

}  // namespace zk
