#pragma once

// What zkhost knows of the PDF renderer, which lives in a plug-in of its own (zkpdf.so,
// zkpdf.dll): a report observer that writes the document once the report has finished (with,
// after the report's pages, any pages zkhost lays out itself from placed texts and shapes, such
// as the ageing's summary), and the plug-in's one entry point that makes it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"

namespace zk {

// The document information of a PDF: each text that is not empty is written.
struct TPdfInfo {
  std::string Title;
  std::string Subject;   // the run's parameters
  std::string Keywords;
  std::string Creator;   // the program and the module's version
  TDateTime Created;
};

// A page drawn from placed texts and shapes (the ageing's summary after the report's pages),
// in points from the paper's top left corner.
enum class TPdfTextAlign : uint8_t { Left, Right, Center };
struct TPdfText {
  double X = 0;         // where the text starts (Left), ends (Right) or is centred (Center)
  double Baseline = 0;  // below the paper's top
  double Size = 8;      // of the font
  bool Bold = false;
  TPdfTextAlign Align = TPdfTextAlign::Left;
  double MaxWidth = 0;  // > 0: the text is cut where it would pass this width
  std::string Text;     // UTF-8; a character the font lacks draws as its replacement
};
struct TPdfColour {
  double Red = 0, Green = 0, Blue = 0;  // 0 to 1
};
// A filled rectangle: its top left corner and size.
struct TPdfBox {
  double X = 0, Top = 0, Width = 0, Height = 0;
  TPdfColour Fill;
};
// A stroked line of `Width` points, in black.
struct TPdfLine {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, Width = 0.4;
};
struct TPdfDrawnPage {
  std::vector<TPdfBox> Boxes;  // drawn first, then the lines, then the texts
  std::vector<TPdfLine> Lines;
  std::vector<TPdfText> Texts;
};

class TPdfDocument : public TzkReportObserver {
 public:
  // The paper of the document's pages, in points (width, height): the definition's.
  virtual std::pair<double, double> PaperSize() const = 0;
  // How wide `text` (UTF-8) draws in the document's font at `size` points, bold or not, as a
  // reader draws it.
  virtual double TextWidth(std::string_view text, double size, bool bold) const = 0;
  // REQUIRES Finished, before WriteTo. Adds `pages`, in order, after the pages written so far
  // (the report's, then those added before). Raises Exception when a write fails.
  virtual void AddPages(const std::vector<TPdfDrawnPage>& pages) = 0;
  // REQUIRES Finished. Ends the document on `out`, the stream it was made for, which the
  // pages were written to as they were laid out (a report without pages gives one blank
  // page), with `info` as its document information. The pages do not depend on `info`.
  // Raises Exception when a write fails (also one of the pages written before).
  virtual void WriteTo(std::FILE* out, const TPdfInfo& info) = 0;
};

}  // namespace zk

// The plug-in's entry point: a new renderer for pages of `page` that reads its fonts from the
// folder `fontDir` (UTF-8) and writes the document to `out` (borrowed: it must stay open until
// WriteTo returns), owned by the caller (which deletes it before it unloads the plug-in).
// Raises what the renderer's constructor raises (a font that cannot be read).
extern "C" zk::TPdfDocument* zkCreatePdfDocument(const zk::TzkPageDef& page, const char* fontDir,
                                                 std::FILE* out);
