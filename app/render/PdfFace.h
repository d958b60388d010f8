#pragma once

// Internal to the PDF plug-in: a face of the document's font as its pages draw it, and the
// glyph strings of their text operators.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/render/PdfFont.h"

namespace zk {

// One face of the font as the pages draw it.
struct TPdfFace {
  const TPdfFont* Font = nullptr;
  const char* Resource = "";  // its name in the pages' resources
  uint16_t Replacement = 0;   // drawn for a character the font lacks
  // Each glyph's advance in thousandths of the font size, as the font's W array gives it to
  // readers (rounded down): texts are aligned and cut with these, so that they end where a
  // reader draws them.
  std::vector<uint16_t> Widths;

  // The glyph `c` draws with: the replacement when the font lacks it.
  uint16_t GlyphOf(char32_t c) const {
    const uint16_t g = Font->Glyph(c);
    return g == 0 ? Replacement : g;
  }
};

// Appends the first `count` of `glyphs` as the bytes of a literal string (two bytes a glyph,
// the string's delimiters and line ends escaped), without its brackets, and marks them in
// `used` (indexed by glyph).
inline void AppendPdfGlyphs(std::string& c, const uint16_t* glyphs, size_t count,
                            std::vector<uint8_t>& used) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t g = glyphs[i];
    used[g] = 1;
    for (const char byte : {char(g >> 8), char(g & 0xFF)}) {
      // Inside a literal string these bytes would be read as syntax or line ends.
      switch (byte) {
        case '(': c += "\\("; break;
        case ')': c += "\\)"; break;
        case '\\': c += "\\\\"; break;
        case '\r': c += "\\r"; break;
        case '\n': c += "\\n"; break;
        default: c += byte;
      }
    }
  }
}

}  // namespace zk
