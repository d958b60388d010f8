#pragma once

#include <filesystem>
#include <memory>

#include "app/render/PdfDocument.h"
#include "host/report/zkrwReport.h"

namespace zk {

// --format pdf: the same page grid as the text output (the definition's lines and columns on
// its paper, inside its margins), in DejaVu Sans at the definition's font size, bold where an
// item says so. Right-aligned items (amounts) align on the right edge of their cells; a text
// of dashes or equals signs alone is drawn as a rule. A character the font lacks is drawn as
// the font's replacement character, so that no text can break the document.
//
// While the report prints, pages are kept as compact records of their items' texts until a
// batch of them is complete; the batch is then laid out on the helper threads
// (platform/Parallel.h) and written to the output at once, so that a long report never
// holds more than a batch of pages. Each page is laid out and compressed on its own and the
// batches' bounds are fixed page counts, so the document's bytes never depend on the number
// of threads. The page-count items ("Página N de M") wait for the page count: they are each
// page's second, small content stream, written by WriteTo with the page objects.
//
// The document is written by TPdfWriter; the fonts are embedded as subsets (TPdfFont), as
// CID-keyed TrueType fonts with a ToUnicode map, so that readers extract the text.
class TPdfRenderer final : public TPdfDocument {
 public:
  // Reads DejaVuSans.ttf and DejaVuSans-Bold.ttf from `fontDir`; raises Exception naming
  // the file when one cannot be read. The document is written to `out` (borrowed) from its
  // first batch of pages on.
  TPdfRenderer(const TzkPageDef& page, const std::filesystem::path& fontDir, std::FILE* out);
  ~TPdfRenderer() override;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Finished(int pageCount) override;
  // Writes the end of the document to the stream given at construction (`out` is that one).
  void WriteTo(std::FILE* out, const TPdfInfo& info) override;
  std::pair<double, double> PaperSize() const override;
  double TextWidth(std::string_view text, double size, bool bold) const override;
  // The pages' content streams are made on the helper threads, as the report's are, and
  // written at once.
  void AddPages(const std::vector<TPdfDrawnPage>& pages) override;
  int PageCount() const { return FPageCount; }

 private:
  struct TState;
  void LayOutHeld();

  std::unique_ptr<TState> F;
  int FPageCount = 0;
};

}  // namespace zk
