#include "app/render/PdfRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/render/PageLayout.h"
#include "app/render/PageRecords.h"
#include "app/render/PdfDrawnPage.h"
#include "app/render/PdfFace.h"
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
constexpr size_t kPagesPerBatch = 256;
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
  // Fewer than three characters stay text, so a lone "-" or "--" is printed as glyphs.
  if (cells.size() < 3) return false;
  kind = cells.front();
  if (kind != U'-' && kind != U'=') return false;
  return std::all_of(cells.begin(), cells.end(), [&](char32_t c) { return c == kind; });
}

using TFace = TPdfFace;

// What one thread needs to lay out pages: its scratch and the glyphs it drew, by face.
struct TWorker {
  std::vector<uint8_t> Used[2];
  TzkItemDef Def;
  std::u32string Cells;
  std::vector<uint16_t> Glyphs;
  std::string Content, Rules;
  TPdfDeflater Deflater;
  // Where the text's line matrix stands in the stream being made, in thousandths of a point:
  // each text moves from there (Td), the shortest way to place it.
  long long LineX = 0, LineY = 0;
};

// A page-count item ("Página N de M"), drawn once the page count is known.
struct TDeferred {
  size_t Page;  // from 0
  TPageRecords::TRecord Record;  // its TextOffset into TPdfRenderer's deferred texts
};

// A laid-out page: its content stream, framed, and its page-count items (their texts in
// Texts), left out of the stream.
struct TPageBytes {
  std::string Bytes;
  std::vector<TDeferred> Deferred;
  std::string Texts;
};

class TPageMaker {
 public:
  TPageMaker(const TzkPageDef& page, const TFace* faces)
      : FFaces(faces), FGrid(GridOf(page, *faces[0].Font)) {}

  const TGrid& Grid() const { return FGrid; }

  // Page `page` of `records` (from 0), which is page `number` of the document, as the stream
  // object `object`; its page-count items are left for MakeCounts.
  void Make(const TPageRecords& records, size_t page, size_t number, int object, TWorker& w,
            TPageBytes& out) const {
    w.Content = "BT\n";
    w.Rules.clear();
    w.LineX = w.LineY = 0;
    out.Deferred.clear();
    out.Texts.clear();
    int face = -1;
    if (page < records.PageCount()) {
      const auto [begin, end] = records.PageRange(page);
      for (size_t i = begin; i < end; ++i) {
        const TPageRecords::TRecord& r = records.Record(i);
        records.ItemOf(r, w.Def);
        if (r.Flags & TPageRecords::kPageCount) {
          TDeferred d{number, r};
          d.Record.TextOffset = out.Texts.size();
          out.Texts += w.Def.Text;
          out.Deferred.push_back(d);
          continue;
        }
        Item(w, r, face);
      }
    }
    w.Content += "ET\n";
    w.Content += w.Rules;
    out.Bytes.clear();
    AppendPdfStream(out.Bytes, object, "", w.Content, &w.Deflater);
  }

  // The content of the page-count items `items` of page `page` (from 0) of `pageCount`,
  // their texts in `texts`.
  const std::string& MakeCounts(const TDeferred* items, size_t count, const std::string& texts,
                                int pageCount, TWorker& w) const {
    w.Content = "BT\n";
    w.Rules.clear();
    w.LineX = w.LineY = 0;
    int face = -1;
    for (size_t i = 0; i < count; ++i) {
      const TPageRecords::TRecord& r = items[i].Record;
      w.Def.Column = r.Column;
      w.Def.Width = r.Width;
      w.Def.Align = static_cast<TzkAlign>(r.Align);
      w.Def.Text.assign(texts, r.TextOffset, r.TextLength);
      w.Def.Text = PageCountText(w.Def, static_cast<int>(items[i].Page) + 1, pageCount);
      Item(w, r, face);
    }
    w.Content += "ET\n";
    w.Content += w.Rules;
    return w.Content;
  }

 private:
  // Draws the item of `r` whose text is w.Def.Text.
  void Item(TWorker& w, const TPageRecords::TRecord& r, int& face) const {
    ItemCellsInto(w.Def.Text, w.Cells);
    // The same characters as the text output: what does not fit its cells is cut.
    const TPlacement p = PlaceItem(w.Def, static_cast<int>(w.Cells.size()));
    if (w.Def.Align != TzkAlign::Right && static_cast<int>(w.Cells.size()) > p.Length) {
      w.Cells.resize(static_cast<size_t>(p.Length));
    }
    if (w.Cells.empty()) return;
    Draw(w, r.Line, (r.Flags & TPageRecords::kBold) ? 1 : 0, face);
  }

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
    // Moves in whole thousandths, so that the positions never drift from the exact ones.
    const long long atX = std::llround(x * 1000);
    const long long atY = std::llround((FGrid.Height - (top + FGrid.Baseline)) * 1000);
    AppendPdfNumber(c, (atX - w.LineX) / 1000.0);
    c += ' ';
    AppendPdfNumber(c, (atY - w.LineY) / 1000.0);
    c += " Td(";
    w.LineX = atX, w.LineY = atY;
    AppendPdfGlyphs(c, w.Glyphs.data(), shown, w.Used[faceIndex]);
    c += ")Tj\n";
  }

  const TFace* FFaces;
  const TGrid FGrid;
};

// Runs make(i, worker) for each i below `count` on the calling thread and the helper threads
// the policy gives, each thread taking the next i not yet taken with a worker of its own.
// Raises the first failure of any, once all have stopped.
template <typename TMake>
void OnWorkers(size_t count, std::vector<TWorker>& workers, const TMake& make) {
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  const auto work = [&](TWorker& w) {
    try {
      for (size_t i = next++; i < count; i = next++) make(i, w);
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

// Lays out the pages of `records` (page `first` of the document onwards) into `pages`; page i
// becomes the stream object objects[i].
void MakePages(const TPageMaker& maker, const TPageRecords& records, size_t first,
               const std::vector<int>& objects, std::vector<TWorker>& workers,
               std::vector<TPageBytes>& pages) {
  OnWorkers(objects.size(), workers, [&](size_t i, TWorker& w) {
    maker.Make(records, i, first + i, objects[i], w, pages[i]);
  });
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

// What the document holds while the report prints: the fonts, the writer, the pages printed
// and not yet laid out, and what the end of the document needs of the pages laid out.
struct TPdfRenderer::TState {
  TState(const TzkPageDef& page, const std::filesystem::path& fontDir, std::FILE* out)
      : Regular(TPdfFont::Load(fontDir / "DejaVuSans.ttf")),
        Bold(TPdfFont::Load(fontDir / "DejaVuSans-Bold.ttf")),
        Writer(out) {
    Faces[0].Font = &Regular, Faces[0].Resource = "R";
    Faces[1].Font = &Bold, Faces[1].Resource = "B";
    for (TFace& face : Faces) {
      face.Replacement = face.Font->Glyph(kReplacement);
      if (face.Replacement == 0) face.Replacement = face.Font->Glyph(U'?');
      face.Widths.resize(face.Font->GlyphCount());
      for (size_t g = 0; g < face.Widths.size(); ++g) {
        face.Widths[g] = static_cast<uint16_t>(
            face.Font->Advance(static_cast<uint16_t>(g)) * 1000L / face.Font->UnitsPerEm());
      }
    }
    Maker.emplace(page, Faces);
    Catalog = Writer.NewObject();
    PagesObject = Writer.NewObject();
    InfoObject = Writer.NewObject();
    Workers.resize(static_cast<size_t>(std::clamp(HelperThreads(), 0, 64)) + 1);
    for (TWorker& w : Workers) {
      w.Used[0].assign(Regular.GlyphCount(), 0);
      w.Used[1].assign(Bold.GlyphCount(), 0);
    }
  }

  TPdfFont Regular, Bold;
  TFace Faces[2];
  std::optional<TPageMaker> Maker;
  TPdfWriter Writer;
  int Catalog = 0, PagesObject = 0, InfoObject = 0;
  std::vector<TWorker> Workers;
  TPageRecords Held;                 // pages printed, not yet laid out
  std::vector<int> Contents;         // each page's content stream, laid out
  std::vector<TDeferred> Deferred;   // the page-count items of the pages laid out, in order
  std::string DeferredTexts;
  std::vector<TPageBytes> Batch;
  std::vector<int> BatchObjects;
};

TPdfRenderer::TPdfRenderer(const TzkPageDef& page, const std::filesystem::path& fontDir,
                           std::FILE* out)
    : F(std::make_unique<TState>(page, fontDir, out)) {}

TPdfRenderer::~TPdfRenderer() = default;

void TPdfRenderer::PageStarted(int /*page*/) {
  // The pages held are complete: a full batch is laid out and written now, so that the
  // document never holds more than a batch of pages.
  if (F->Held.PageCount() >= kPagesPerBatch) LayOutHeld();
  F->Held.PageStarted();
}

void TPdfRenderer::SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& section) {
  F->Held.Add(section);
}

void TPdfRenderer::Finished(int pageCount) {
  FPageCount = pageCount;
  LayOutHeld();
}

void TPdfRenderer::LayOutHeld() {
  TState& s = *F;
  const size_t count = s.Held.PageCount();
  if (count == 0) return;
  s.BatchObjects.clear();
  for (size_t i = 0; i < count; ++i) s.BatchObjects.push_back(s.Writer.NewObject());
  s.Batch.resize(std::max(s.Batch.size(), count));
  MakePages(*s.Maker, s.Held, s.Contents.size(), s.BatchObjects, s.Workers, s.Batch);
  for (size_t i = 0; i < count; ++i) {
    TPageBytes& page = s.Batch[i];
    s.Writer.Objects(page.Bytes, {{s.BatchObjects[i], 0}});
    for (TDeferred d : page.Deferred) {
      d.Record.TextOffset += s.DeferredTexts.size();
      s.Deferred.push_back(d);
    }
    s.DeferredTexts += page.Texts;
    s.Contents.push_back(s.BatchObjects[i]);
  }
  s.Held = TPageRecords();
}

std::pair<double, double> TPdfRenderer::PaperSize() const {
  const TGrid& grid = F->Maker->Grid();
  return {grid.Width, grid.Height};
}

double TPdfRenderer::TextWidth(std::string_view text, double size, bool bold) const {
  return PdfTextWidth(F->Faces[bold ? 1 : 0], text, size);
}

void TPdfRenderer::AddPages(const std::vector<TPdfDrawnPage>& pages) {
  TState& s = *F;
  s.BatchObjects.clear();
  for (size_t i = 0; i < pages.size(); ++i) s.BatchObjects.push_back(s.Writer.NewObject());
  s.Batch.resize(std::max(s.Batch.size(), pages.size()));
  const double height = s.Maker->Grid().Height;
  OnWorkers(pages.size(), s.Workers, [&](size_t i, TWorker& w) {
    w.Content = DrawnPageContent(pages[i], height, s.Faces, w.Used);
    s.Batch[i].Bytes.clear();
    AppendPdfStream(s.Batch[i].Bytes, s.BatchObjects[i], "", w.Content, &w.Deflater);
  });
  for (size_t i = 0; i < pages.size(); ++i) {
    s.Writer.Objects(s.Batch[i].Bytes, {{s.BatchObjects[i], 0}});
    s.Contents.push_back(s.BatchObjects[i]);
  }
}

void TPdfRenderer::WriteTo(std::FILE* /*out*/, const TPdfInfo& info) {
  TState& s = *F;
  TPdfWriter& writer = s.Writer;
  // A report without pages gives one blank page.
  if (s.Contents.empty()) {
    s.Held.PageStarted();
    LayOutHeld();
  }
  TWorker& w = s.Workers[0];
  std::vector<int> pageObjects;
  pageObjects.reserve(s.Contents.size());
  const std::string parent = "<</Type/Page/Parent " + std::to_string(s.PagesObject) + " 0 R/Contents";
  std::string bytes;
  size_t next = 0;  // the first deferred item not yet drawn
  for (size_t page = 0; page < s.Contents.size(); ++page) {
    std::string body = parent;
    size_t end = next;
    while (end < s.Deferred.size() && s.Deferred[end].Page == page) ++end;
    if (end > next) {
      // The page counts: a second, small content stream of the page, left uncompressed.
      const int counts = writer.NewObject();
      bytes.clear();
      const std::string& content = s.Maker->MakeCounts(&s.Deferred[next], end - next, s.DeferredTexts, FPageCount, w);
      AppendPdfStream(bytes, counts, "", content, /*deflater=*/nullptr);
      writer.Objects(bytes, {{counts, 0}});
      body += "[" + std::to_string(s.Contents[page]) + " 0 R " + std::to_string(counts) + " 0 R]>>";
      next = end;
    } else {
      body += " " + std::to_string(s.Contents[page]) + " 0 R>>";
    }
    const int object = writer.NewObject();
    writer.Object(object, body);
    pageObjects.push_back(object);
  }

  // The glyphs every thread drew, face by face; a face nothing was drawn in is left out.
  std::string fonts;
  for (int f = 0; f < 2; ++f) {
    std::vector<uint8_t> used(s.Faces[f].Font->GlyphCount(), 0);
    bool any = false;
    for (const TWorker& worker : s.Workers) {
      for (size_t g = 0; g < used.size(); ++g) {
        if (worker.Used[f][g]) used[g] = 1, any = true;
      }
    }
    if (!any) continue;
    fonts += std::string("/") + s.Faces[f].Resource + " " +
             std::to_string(WriteFont(writer, s.Faces[f], used)) + " 0 R";
  }
  const TGrid& grid = s.Maker->Grid();
  std::string tree = "<</Type/Pages/Count " + std::to_string(pageObjects.size()) + "/MediaBox[0 0 ";
  AppendPdfNumber(tree, grid.Width);
  tree += ' ';
  AppendPdfNumber(tree, grid.Height);
  tree += "]/Resources<</Font<<" + fonts + ">>>>/Kids[";
  for (size_t i = 0; i < pageObjects.size(); ++i) {
    if (i > 0) tree += ' ';
    tree += std::to_string(pageObjects[i]);
    tree += " 0 R";
  }
  tree += "]>>";
  writer.Object(s.PagesObject, tree);
  writer.Object(s.Catalog, "<</Type/Catalog/Pages " + std::to_string(s.PagesObject) + " 0 R>>");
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
  writer.Object(s.InfoObject, dictionary);
  writer.Finish(s.Catalog, s.InfoObject);
}

}  // namespace zk

ZK_PLUGIN_EXPORT zk::TPdfDocument* zkCreatePdfDocument(const zk::TzkPageDef& page,
                                                       const char* fontDir, std::FILE* out) {
  return new zk::TPdfRenderer(page, zk::PathFromUtf8(fontDir), out);
}
