#include "app/render/PdfRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "app/render/PageLayout.h"
#include "app/render/PdfFont.h"
#include "app/render/PdfWriter.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/Parallel.h"

namespace zk {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
// Pages laid out at once before they are written: enough to keep the helpers busy, few
// enough that the compressed pages held meanwhile stay small.
constexpr size_t kPagesPerBatch = 512;
// What a character the font lacks is drawn as (when the font lacks it too: '?').
constexpr char32_t kReplacement = 0xFFFD;

// Where the page grid lies on the paper, in points from the paper's top left corner.
struct TGrid {
  double Width = 0, Height = 0;  // the paper
  double Left = 0, Top = 0, CellWidth = 0, LineHeight = 0;
  double Baseline = 0;  // below a line's top
  double Size = 0;      // of the font
};

TGrid GridOf(const TzkPageDef& page, const TPdfFont& font) {
  TGrid g;
  g.Width = 595.2756, g.Height = 841.8898;  // A4
  if (page.Paper == "Letter") g.Width = 612, g.Height = 792;
  if (page.Landscape) std::swap(g.Width, g.Height);
  const double margin = page.MarginMm * kPointsPerMm;
  g.Left = g.Top = margin;
  g.CellWidth = (g.Width - 2 * margin) / std::max(page.Columns, 1);
  g.LineHeight = (g.Height - 2 * margin) / std::max(page.Lines, 1);
  g.Size = page.FontSizePt;
  // The line's text box (ascent and descent) centred on the line.
  const double ascent = font.Ascent() * g.Size / font.UnitsPerEm();
  const double descent = -font.Descent() * g.Size / font.UnitsPerEm();
  g.Baseline = (g.LineHeight - (ascent + descent)) / 2 + ascent;
  return g;
}

bool IsRule(std::u32string_view cells, char32_t& kind) {
  if (cells.size() < 3) return false;
  kind = cells.front();
  if (kind != U'-' && kind != U'=') return false;
  return std::all_of(cells.begin(), cells.end(), [&](char32_t c) { return c == kind; });
}

// One face of the font as the pages draw it.
struct TFace {
  const TPdfFont* Font = nullptr;
  const char* Resource = "";  // its name in the pages' resources
  uint16_t Replacement = 0;
  // Each glyph's advance in thousandths of the font size, as the font's W array gives it to
  // readers (rounded down): texts are aligned and cut with these, so that they end where a
  // reader draws them.
  std::vector<uint16_t> Widths;
};

// What one thread needs to lay out pages: its scratch and the glyphs it drew, by face.
struct TWorker {
  std::vector<uint8_t> Used[2];
  TzkItemDef Def;
  std::u32string Cells;
  std::vector<uint16_t> Glyphs;
  std::string Content, Rules;
};

// A laid-out page: its page object and content stream, framed, and where each starts.
struct TPageBytes {
  std::string Bytes;
  std::vector<std::pair<int, size_t>> Objects;
};

class TPageMaker {
 public:
  TPageMaker(const TzkPageDef& page, const TPageRecords& records, int pageCount, const TFace* faces,
             int pagesObject)
      : FRecords(records), FPageCount(pageCount), FFaces(faces),
        FPagesObject(pagesObject), FGrid(GridOf(page, *faces[0].Font)) {}

  const TGrid& Grid() const { return FGrid; }

  // Page `page` (from 0) as objects `number` (the page) and `number + 1` (its content).
  void Make(size_t page, int number, TWorker& w, TPageBytes& out) const {
    w.Content = "BT\n";
    w.Rules.clear();
    int face = -1;
    if (page < FRecords.PageCount()) {
      const auto [begin, end] = FRecords.PageRange(page);
      for (size_t i = begin; i < end; ++i) {
        const TPageRecords::TRecord& r = FRecords.Record(i);
        FRecords.ItemOf(r, w.Def);
        if (r.Flags & TPageRecords::kPageCount) {
          w.Def.Text = PageCountText(w.Def, static_cast<int>(page) + 1, FPageCount);
        }
        ItemCellsInto(w.Def.Text, w.Cells);
        // The same characters as the text output: what does not fit its cells is cut.
        const TPlacement p = PlaceItem(w.Def, static_cast<int>(w.Cells.size()));
        if (w.Def.Align != TzkAlign::Right && static_cast<int>(w.Cells.size()) > p.Length) {
          w.Cells.resize(static_cast<size_t>(p.Length));
        }
        if (w.Cells.empty()) continue;
        Draw(w, r.Line, (r.Flags & TPageRecords::kBold) ? 1 : 0, face);
      }
    }
    w.Content += "ET\n";
    w.Content += w.Rules;
    out.Bytes.clear();
    out.Objects.clear();
    out.Objects.emplace_back(number, 0);
    AppendPdfObject(out.Bytes, number,
                    "<</Type/Page/Parent " + std::to_string(FPagesObject) + " 0 R/Contents " +
                        std::to_string(number + 1) + " 0 R>>");
    out.Objects.emplace_back(number + 1, out.Bytes.size());
    AppendPdfStream(out.Bytes, number + 1, "", w.Content);
  }

 private:
  void Draw(TWorker& w, int line, int faceIndex, int& currentFace) const {
    const double top = FGrid.Top + line * FGrid.LineHeight;
    char32_t rule = 0;
    std::string& c = w.Content;
    if (IsRule(w.Cells, rule)) {
      const TPlacement p = PlaceItem(w.Def, static_cast<int>(w.Cells.size()));
      const double x0 = FGrid.Left + p.Start * FGrid.CellWidth;
      const double y = FGrid.Height - (top + FGrid.LineHeight / 2);
      w.Rules += rule == U'=' ? "0.8 w " : "0.4 w ";
      AppendPdfNumber(w.Rules, x0);
      w.Rules += ' ';
      AppendPdfNumber(w.Rules, y);
      w.Rules += " m ";
      AppendPdfNumber(w.Rules, x0 + p.Length * FGrid.CellWidth);
      w.Rules += ' ';
      AppendPdfNumber(w.Rules, y);
      w.Rules += " l S\n";
      return;
    }
    const TFace& face = FFaces[faceIndex];
    const TPdfFont& font = *face.Font;
    const double scale = FGrid.Size / 1000;
    w.Glyphs.clear();
    long advance = 0;
    for (char32_t ch : w.Cells) {
      uint16_t g = font.Glyph(ch);
      if (g == 0) g = face.Replacement;
      w.Glyphs.push_back(g);
      advance += face.Widths[g];
    }
    const TzkItemDef& item = w.Def;
    const double width = advance * scale;
    const double cellStart = FGrid.Left + item.Column * FGrid.CellWidth;
    const double span = item.Width * FGrid.CellWidth;
    double x = cellStart;
    if (item.Width > 0 && item.Align == TzkAlign::Right) {
      x = cellStart + span - width;
    } else if (item.Width > 0 && item.Align == TzkAlign::Center) {
      x = cellStart + (span - width) / 2;
    }
    // A text wider than its cells is cut at the cells' end (amounts excepted: they align
    // right and are never cut): a glyph shows when it ends inside them.
    const bool cut = item.Width > 0 && item.Align != TzkAlign::Right;
    size_t shown = w.Glyphs.size();
    if (cut) {
      long end = 0;
      for (size_t i = 0; i < w.Glyphs.size(); ++i) {
        end += face.Widths[w.Glyphs[i]];
        if (x + end * scale > cellStart + span + 0.01) {
          shown = i;
          break;
        }
      }
    }
    if (shown == 0) return;
    if (currentFace != faceIndex) {
      currentFace = faceIndex;
      c += '/';
      c += face.Resource;
      c += ' ';
      AppendPdfNumber(c, FGrid.Size);
      c += " Tf\n";
    }
    c += "1 0 0 1 ";
    AppendPdfNumber(c, x);
    c += ' ';
    AppendPdfNumber(c, FGrid.Height - (top + FGrid.Baseline));
    c += " Tm(";
    std::vector<uint8_t>& used = w.Used[faceIndex];
    for (size_t i = 0; i < shown; ++i) {
      const uint16_t g = w.Glyphs[i];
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
    c += ")Tj\n";
  }

  const TPageRecords& FRecords;
  const int FPageCount;
  const TFace* FFaces;
  const int FPagesObject;
  const TGrid FGrid;
};

// Lays out pages [first, first + count) into `pages` on the calling thread and the helper
// threads the policy gives, each thread taking the next page not yet taken.
void MakePages(const TPageMaker& maker, size_t first, size_t count, int firstObject,
               std::vector<TWorker>& workers, std::vector<TPageBytes>& pages) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  const auto work = [&](TWorker& w) {
    try {
      for (size_t i = next++; i < count; i = next++) {
        maker.Make(first + i, firstObject + 2 * static_cast<int>(first + i), w, pages[i]);
      }
    } catch (...) {
      next = count;
      std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::unique_ptr<THelperThread>> helpers;
  for (size_t k = 1; k < workers.size() && k < count; ++k) {
    helpers.push_back(std::make_unique<THelperThread>([&, k](bool onHelper) {
      if (onHelper) work(workers[k]);
    }));
    if (!helpers.back()->OnHelper()) break;  // no helper free: the rest runs here
  }
  work(workers[0]);
  for (auto& helper : helpers) helper->Join();
  if (failure) std::rethrow_exception(failure);
}

// A subset's tag: six capitals derived from the glyphs it holds, so that two different
// subsets of one font in two documents are told apart and one document always gets the same.
std::string SubsetTag(const std::vector<uint8_t>& used) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t g = 0; g < used.size(); ++g) {
    if (!used[g]) continue;
    hash = (hash ^ g) * 1099511628211ull;
  }
  std::string tag;
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag;
}

void AppendHex16(std::string& out, uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The face's font objects; returns the number of its Type0 font.
int WriteFont(TPdfWriter& writer, const TFace& face, const std::vector<uint8_t>& usedBytes) {
  const TPdfFont& font = *face.Font;
  std::vector<bool> used(usedBytes.begin(), usedBytes.end());
  used[0] = true;
  const std::string name = SubsetTag(usedBytes) + "+" + font.PostScriptName();
  const double toThousand = 1000.0 / font.UnitsPerEm();
  const auto scaled = [&](int v) { return std::to_string(static_cast<long>(std::lround(v * toThousand))); };

  const int type0 = writer.NewObject(), cid = writer.NewObject(), descriptor = writer.NewObject();
  const int file = writer.NewObject(), unicode = writer.NewObject();
  writer.Object(type0, "<</Type/Font/Subtype/Type0/BaseFont/" + name +
                           "/Encoding/Identity-H/DescendantFonts[" + std::to_string(cid) +
                           " 0 R]/ToUnicode " + std::to_string(unicode) + " 0 R>>");
  std::string widths;
  for (size_t g = 0; g < used.size();) {
    if (!used[g]) {
      ++g;
      continue;
    }
    widths += std::to_string(g) + "[";
    for (bool firstInRun = true; g < used.size() && used[g]; ++g, firstInRun = false) {
      if (!firstInRun) widths += ' ';
      widths += std::to_string(face.Widths[g]);
    }
    widths += "]";
  }
  writer.Object(cid, "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + name +
                         "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>"
                         "/FontDescriptor " + std::to_string(descriptor) +
                         " 0 R/CIDToGIDMap/Identity/W[" + widths + "]>>");
  const int* box = font.BBox();
  writer.Object(descriptor, "<</Type/FontDescriptor/FontName/" + name + "/Flags 4/FontBBox[" +
                                scaled(box[0]) + " " + scaled(box[1]) + " " + scaled(box[2]) + " " +
                                scaled(box[3]) + "]/ItalicAngle 0/Ascent " + scaled(font.Ascent()) +
                                "/Descent " + scaled(font.Descent()) + "/CapHeight " +
                                scaled(font.CapHeight()) + "/StemV " + (font.Bold() ? "120" : "80") +
                                "/FontFile2 " + std::to_string(file) + " 0 R>>");
  const std::string subset = font.Subset(used);
  writer.Stream(file, "/Length1 " + std::to_string(subset.size()), subset);

  std::vector<std::pair<uint16_t, char32_t>> chars;
  for (size_t g = 1; g < used.size(); ++g) {
    const char32_t c = font.CharOf(static_cast<uint16_t>(g));
    if (used[g] && c != 0) chars.emplace_back(static_cast<uint16_t>(g), c);
  }
  std::string cmap =
      "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
      "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
  for (size_t i = 0; i < chars.size(); i += 100) {
    const size_t n = std::min<size_t>(100, chars.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (size_t k = i; k < i + n; ++k) {
      cmap += '<';
      AppendHex16(cmap, chars[k].first);
      cmap += "><";
      const char32_t c = chars[k].second;
      if (c >= 0x10000) {
        AppendHex16(cmap, 0xD800 + ((c - 0x10000) >> 10));
        AppendHex16(cmap, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        AppendHex16(cmap, c);
      }
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
  writer.Stream(unicode, "", cmap);
  return type0;
}

std::string PdfDate(TDateTime when) {
  std::string digits;
  for (char c : DateTimeToISO(when)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.resize(14, '0');
  return "(D:" + digits + ")";
}

}  // namespace

TPdfRenderer::TPdfRenderer(const TzkPageDef& page, const std::filesystem::path& fontDir)
    : FPage(page),
      FRegular(std::make_unique<TPdfFont>(TPdfFont::Load(fontDir / "DejaVuSans.ttf"))),
      FBold(std::make_unique<TPdfFont>(TPdfFont::Load(fontDir / "DejaVuSans-Bold.ttf"))) {}

TPdfRenderer::~TPdfRenderer() = default;

void TPdfRenderer::PageStarted(int /*page*/) {
  FRecords.PageStarted();
}

void TPdfRenderer::SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& section) {
  FRecords.Add(section);
}

void TPdfRenderer::Finished(int pageCount) {
  FPageCount = pageCount;
}

void TPdfRenderer::WriteTo(std::FILE* out, const TPdfInfo& info) {
  TFace faces[2];
  faces[0].Font = FRegular.get(), faces[0].Resource = "R";
  faces[1].Font = FBold.get(), faces[1].Resource = "B";
  for (TFace& face : faces) {
    face.Replacement = face.Font->Glyph(kReplacement);
    if (face.Replacement == 0) face.Replacement = face.Font->Glyph(U'?');
    face.Widths.resize(face.Font->GlyphCount());
    for (size_t g = 0; g < face.Widths.size(); ++g) {
      face.Widths[g] = static_cast<uint16_t>(
          face.Font->Advance(static_cast<uint16_t>(g)) * 1000L / face.Font->UnitsPerEm());
    }
  }
  TPdfWriter writer(out);
  const int catalog = writer.NewObject(), pagesObject = writer.NewObject(), infoObject = writer.NewObject();
  // A report without pages gives one blank page.
  const size_t pages = std::max<size_t>(FRecords.PageCount(), 1);
  const int firstPage = writer.NewObject();
  for (size_t i = 1; i < 2 * pages; ++i) writer.NewObject();

  const TPageMaker maker(FPage, FRecords, FPageCount, faces, pagesObject);
  std::vector<TWorker> workers(static_cast<size_t>(std::min(HelperThreads(), 64)) + 1);
  for (TWorker& w : workers) {
    w.Used[0].assign(FRegular->GlyphCount(), 0);
    w.Used[1].assign(FBold->GlyphCount(), 0);
  }
  std::vector<TPageBytes> batch(std::min(pages, kPagesPerBatch));
  for (size_t first = 0; first < pages; first += kPagesPerBatch) {
    const size_t count = std::min(kPagesPerBatch, pages - first);
    MakePages(maker, first, count, firstPage, workers, batch);
    for (size_t i = 0; i < count; ++i) writer.Objects(batch[i].Bytes, batch[i].Objects);
  }
  batch.clear();

  // The glyphs every thread drew, face by face; a face nothing was drawn in is left out.
  std::string fonts;
  for (int f = 0; f < 2; ++f) {
    std::vector<uint8_t> used(faces[f].Font->GlyphCount(), 0);
    bool any = false;
    for (const TWorker& w : workers) {
      for (size_t g = 0; g < used.size(); ++g) {
        if (w.Used[f][g]) used[g] = 1, any = true;
      }
    }
    if (!any) continue;
    fonts += std::string("/") + faces[f].Resource + " " +
             std::to_string(WriteFont(writer, faces[f], used)) + " 0 R";
  }
  const TGrid& grid = maker.Grid();
  std::string tree = "<</Type/Pages/Count " + std::to_string(pages) + "/MediaBox[0 0 ";
  AppendPdfNumber(tree, grid.Width);
  tree += ' ';
  AppendPdfNumber(tree, grid.Height);
  tree += "]/Resources<</Font<<" + fonts + ">>>>/Kids[";
  for (size_t i = 0; i < pages; ++i) {
    if (i > 0) tree += ' ';
    tree += std::to_string(firstPage + 2 * static_cast<int>(i));
    tree += " 0 R";
  }
  tree += "]>>";
  writer.Object(pagesObject, tree);
  writer.Object(catalog, "<</Type/Catalog/Pages " + std::to_string(pagesObject) + " 0 R>>");
  std::string dictionary = "<<";
  const auto entry = [&](const char* key, const std::string& text) {
    if (text.empty()) return;
    dictionary += '/';
    dictionary += key;
    dictionary += PdfTextString(text);
  };
  entry("Title", info.Title);
  entry("Subject", info.Subject);
  entry("Keywords", info.Keywords);
  entry("Creator", info.Creator.empty() ? std::string("zkhost") : info.Creator);
  const std::string date = PdfDate(info.Created);
  dictionary += "/CreationDate" + date + "/ModDate" + date + ">>";
  writer.Object(infoObject, dictionary);
  writer.Finish(catalog, infoObject);
}

}  // namespace zk

ZK_PLUGIN_EXPORT zk::TPdfDocument* zkCreatePdfDocument(const zk::TzkPageDef& page,
                                                       const char* fontDir) {
  return new zk::TPdfRenderer(page, zk::PathFromUtf8(fontDir));
}
