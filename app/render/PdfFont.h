#pragma once

// A TrueType font file as the PDF writer needs it: the glyph of each character (its cmap),
// each glyph's advance, the metrics of the font descriptor, and a subset of the file that
// holds only the glyphs a document shows (glyph numbers kept, so that a text drawn with the
// whole font's glyph numbers draws the same with the subset).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zk {

class TPdfFont {
 public:
  // Reads and checks the font file. Raises Exception naming the file when it cannot be read
  // or is not a TrueType font with glyph outlines (glyf, loca) and a Unicode cmap.
  static TPdfFont Load(const std::filesystem::path& file);
  // The same from the file's bytes; `name` names it in errors.
  TPdfFont(std::string bytes, const std::string& name);

  // The glyph of `c`, 0 (the missing glyph) when the font has none.
  uint16_t Glyph(char32_t c) const {
    if (c < FBmp.size()) return FBmp[c];
    const auto it = FAstral.find(c);
    return it == FAstral.end() ? 0 : it->second;
  }
  // The smallest character whose glyph is `glyph`, 0 for none. Independent of what was drawn,
  // so that the text a reader extracts never depends on the order of drawing.
  char32_t CharOf(uint16_t glyph) const { return glyph < FCharOf.size() ? FCharOf[glyph] : 0; }
  // The advance of `glyph` in font units (the last advance of hmtx for glyphs past it).
  uint16_t Advance(uint16_t glyph) const {
    return FAdvances.empty() ? 0 : FAdvances[glyph < FAdvances.size() ? glyph : FAdvances.size() - 1];
  }
  size_t GlyphCount() const { return FGlyphCount; }
  int UnitsPerEm() const { return FUnitsPerEm; }
  int Ascent() const { return FAscent; }    // hhea, font units, above the baseline
  int Descent() const { return FDescent; }  // hhea, font units, negative below it
  int CapHeight() const { return FCapHeight; }
  const int* BBox() const { return FBBox; }  // xMin yMin xMax yMax, font units
  bool Bold() const { return FBold; }
  // The PostScript name (name table, id 6), letters, digits and '-' only.
  const std::string& PostScriptName() const { return FPostScriptName; }

  // A TrueType file with the tables a PDF reader draws from (head, hhea, maxp, hmtx, loca,
  // glyf, the hinting tables, OS/2, and post without glyph names) in which every glyph not
  // marked in `used` (indexed by glyph, at most GlyphCount() long) is empty; the glyphs a
  // kept composite glyph is made of are kept too. Glyph 0 is always kept.
  std::string Subset(const std::vector<bool>& used) const;

 private:
  struct TTable {
    uint32_t Offset = 0, Length = 0;
  };
  std::string_view Table(const char* tag) const;
  void ReadCmap(std::string_view cmap);
  // Where glyph `g`'s outline lies in glyf.
  std::pair<uint32_t, uint32_t> GlyphSpan(uint16_t g) const;

  std::string FBytes;
  std::string FName;
  std::unordered_map<uint32_t, TTable> FTables;  // by tag
  std::vector<uint16_t> FBmp;                     // U+0000..U+FFFF
  std::unordered_map<char32_t, uint16_t> FAstral;  // past U+FFFF
  std::vector<char32_t> FCharOf;
  std::vector<uint16_t> FAdvances;
  std::vector<uint32_t> FLoca;  // GlyphCount() + 1 offsets into glyf
  size_t FGlyphCount = 0;
  int FUnitsPerEm = 1000, FAscent = 0, FDescent = 0, FCapHeight = 0;
  int FBBox[4] = {0, 0, 0, 0};
  bool FBold = false;
  std::string FPostScriptName;
};

}  // namespace zk
