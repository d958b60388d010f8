/*
 * Writes the PDF operators of a page laid out from boxes, lines and texts, in that order, so that
 * texts lie over the shapes. Positions come in from the paper's top and are turned over here,
 * because PDF measures up from the bottom. Text is measured with the same glyph widths in
 * PdfTextWidth and in DrawnPageContent, so a caller's layout agrees with what is drawn.
 */
#include "app/render/PdfDrawnPage.h"

#include "app/render/PageLayout.h"
#include "app/render/PdfWriter.h"

namespace zk {

namespace {

void AppendPoint(std::string& c, double x, double y) {
  AppendPdfNumber(c, x);
  c += ' ';
  AppendPdfNumber(c, y);
}

}  // namespace

double PdfTextWidth(const TPdfFace& face, std::string_view text, double size) {
  // Summed in whole thousandths and scaled once: five glyphs of 600 at 8 points give 24 points.
  long advance = 0;
  for (const char32_t ch : ItemCells(text)) advance += face.Widths[face.GlyphOf(ch)];
  return advance * size / 1000;
}

std::string DrawnPageContent(const TPdfDrawnPage& page, double paperHeight, const TPdfFace faces[2],
                             std::vector<uint8_t> used[2]) {
  std::string c;
  for (const TPdfBox& box : page.Boxes) {
    if (box.Width <= 0 || box.Height <= 0) continue;
    AppendPdfNumber(c, box.Fill.Red);
    c += ' ';
    AppendPdfNumber(c, box.Fill.Green);
    c += ' ';
    AppendPdfNumber(c, box.Fill.Blue);
    c += " rg ";
    // "re" takes the lower left corner: on paper 842 high, Top 100 and Height 50 give 692.
    AppendPoint(c, box.X, paperHeight - box.Top - box.Height);
    c += ' ';
    AppendPoint(c, box.Width, box.Height);
    c += " re f\n";
  }
  // Back to black, or the texts would take the last box's colour.
  if (!page.Boxes.empty()) c += "0 g\n";
  for (const TPdfLine& line : page.Lines) {
    AppendPdfNumber(c, line.Width);
    c += " w ";
    AppendPoint(c, line.X0, paperHeight - line.Y0);
    c += " m ";
    AppendPoint(c, line.X1, paperHeight - line.Y1);
    c += " l S\n";
  }
  c += "BT\n";
  // No face has this index, so the first text drawn sets its font.
  int current = -1;
  double currentSize = 0;
  std::vector<uint16_t> glyphs;
  for (const TPdfText& text : page.Texts) {
    const int f = text.Bold ? 1 : 0;
    const TPdfFace& face = faces[f];
    glyphs.clear();
    long advance = 0;
    size_t shown = 0;
    const double scale = text.Size / 1000;
    for (const char32_t ch : ItemCells(text.Text)) {
      const uint16_t g = face.GlyphOf(ch);
      // A glyph shows when it ends within the width the text may take.
      if (text.MaxWidth > 0 && (advance + face.Widths[g]) * scale > text.MaxWidth + 0.01) break;
      glyphs.push_back(g);
      advance += face.Widths[g];
      ++shown;
    }
    if (shown == 0) continue;
    // The width of the glyphs kept, so a cut text is still aligned by what shows.
    const double width = advance * scale;
    double x = text.X;
    if (text.Align == TPdfTextAlign::Right) x -= width;
    if (text.Align == TPdfTextAlign::Center) x -= width / 2;
    if (f != current || text.Size != currentSize) {
      current = f, currentSize = text.Size;
      c += '/';
      c += face.Resource;
      c += ' ';
      AppendPdfNumber(c, text.Size);
      c += " Tf\n";
    }
    c += "1 0 0 1 ";
    AppendPoint(c, x, paperHeight - text.Baseline);
    c += " Tm(";
    AppendPdfGlyphs(c, glyphs.data(), shown, used[f]);
    c += ")Tj\n";
  }
  c += "ET\n";
  return c;
}

}  // namespace zk
