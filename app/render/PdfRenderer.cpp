#include "app/render/PdfRenderer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/render/PageLayout.h"
#include "platform/Exception.h"
#include "platform/Utf8.h"

namespace zk {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr const char* kFontFamily = "DejaVu Sans";

// Move-only owners of the cairo and pango objects.
struct TCairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TCairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct TGObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct TFontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct TFontMetricsFree {
  void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); }
};
struct TGlyphsFree {
  void operator()(cairo_glyph_t* g) const { cairo_glyph_free(g); }
};
using TSurface = std::unique_ptr<cairo_surface_t, TCairoSurfaceFree>;
using TCairo = std::unique_ptr<cairo_t, TCairoFree>;
template <class T>
using TGObject = std::unique_ptr<T, TGObjectFree>;
using TFontDescription = std::unique_ptr<PangoFontDescription, TFontDescriptionFree>;
using TGlyphs = std::unique_ptr<cairo_glyph_t, TGlyphsFree>;

cairo_status_t WriteToStream(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::FILE*>(closure);
  return std::fwrite(data, 1, length, out) == length ? CAIRO_STATUS_SUCCESS
                                                     : CAIRO_STATUS_WRITE_ERROR;
}

void Check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw Exception(std::string("cannot ") + what + ": " + cairo_status_to_string(status));
  }
}

// One face of the report's font at its size, with what drawing a text needs.
struct TFace {
  TGObject<PangoFont> Font;
  TFontDescription Description;
  cairo_scaled_font_t* Scaled = nullptr;  // owned by Font
};

TFace LoadFace(PangoFontMap* map, PangoContext* context, double sizePt, bool bold) {
  TFace face;
  face.Description.reset(pango_font_description_new());
  pango_font_description_set_family(face.Description.get(), kFontFamily);
  pango_font_description_set_weight(face.Description.get(),
                                    bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(face.Description.get(), sizePt * PANGO_SCALE);
  face.Font.reset(pango_font_map_load_font(map, context, face.Description.get()));
  if (!face.Font) throw Exception(std::string("cannot load the font ") + kFontFamily);
  face.Scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(face.Font.get()));
  if (face.Scaled == nullptr) throw Exception(std::string("cannot use the font ") + kFontFamily);
  return face;
}

bool IsRule(std::u32string_view cells, char32_t& kind) {
  if (cells.size() < 3) return false;
  kind = cells.front();
  if (kind != U'-' && kind != U'=') return false;
  return std::all_of(cells.begin(), cells.end(), [&](char32_t c) { return c == kind; });
}

class TPainter {
 public:
  TPainter(cairo_t* cr, const TzkPageDef& page, double widthPt, double heightPt) : FCr(cr) {
    const double margin = page.MarginMm * kPointsPerMm;
    FLeft = margin;
    FTop = margin;
    FCellWidth = (widthPt - 2 * margin) / page.Columns;
    FLineHeight = (heightPt - 2 * margin) / page.Lines;
    FMap.reset(pango_cairo_font_map_new());
    FContext.reset(pango_font_map_create_context(FMap.get()));
    pango_cairo_update_context(cr, FContext.get());
    FRegular = LoadFace(FMap.get(), FContext.get(), page.FontSizePt, false);
    FBold = LoadFace(FMap.get(), FContext.get(), page.FontSizePt, true);
    std::unique_ptr<PangoFontMetrics, TFontMetricsFree> metrics(
        pango_font_get_metrics(FRegular.Font.get(), nullptr));
    const double ascent = pango_font_metrics_get_ascent(metrics.get()) / double(PANGO_SCALE);
    const double descent = pango_font_metrics_get_descent(metrics.get()) / double(PANGO_SCALE);
    FBaseline = (FLineHeight - (ascent + descent)) / 2 + ascent;
    FLayout.reset(pango_layout_new(FContext.get()));
  }

  // Draws one item; `cells` are the characters that show (already cut to the item's width).
  void Draw(const TzkItemDef& item, int line, std::u32string_view cells, bool bold) {
    if (cells.empty()) return;
    const double top = FTop + line * FLineHeight;
    char32_t rule = 0;
    if (IsRule(cells, rule)) {
      const TPlacement p = PlaceItem(item, static_cast<int>(cells.size()));
      const double x0 = FLeft + p.Start * FCellWidth;
      const double x1 = x0 + p.Length * FCellWidth;
      const double middle = top + FLineHeight / 2;
      cairo_set_line_width(FCr, rule == U'=' ? 0.8 : 0.4);
      cairo_move_to(FCr, x0, middle);
      cairo_line_to(FCr, x1, middle);
      cairo_stroke(FCr);
      return;
    }
    const TFace& face = bold ? FBold : FRegular;
    const std::string utf8 = EncodeUtf8(cells);
    cairo_glyph_t* raw = nullptr;
    int count = 0;
    const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
        face.Scaled, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &raw, &count, nullptr,
        nullptr, nullptr);
    TGlyphs glyphs(raw);
    bool direct = status == CAIRO_STATUS_SUCCESS && count > 0;
    for (int i = 0; direct && i < count; ++i)
      direct = raw[i].index != 0;
    double advance = 0;
    if (direct) {
      cairo_text_extents_t extents;
      cairo_scaled_font_glyph_extents(face.Scaled, raw, count, &extents);
      advance = extents.x_advance;
    } else {
      // A character the font lacks: let pango find a font that has it.
      pango_layout_set_font_description(FLayout.get(), face.Description.get());
      pango_layout_set_text(FLayout.get(), utf8.data(), static_cast<int>(utf8.size()));
      int width = 0, height = 0;
      pango_layout_get_size(FLayout.get(), &width, &height);
      advance = width / double(PANGO_SCALE);
    }
    const double cellStart = FLeft + item.Column * FCellWidth;
    const double span = item.Width * FCellWidth;
    double x = cellStart;
    if (item.Width > 0 && item.Align == TzkAlign::Right) {
      x = cellStart + span - advance;
    } else if (item.Width > 0 && item.Align == TzkAlign::Center) {
      x = cellStart + (span - advance) / 2;
    }
    // A text wider than its cells is cut at the cells' end (amounts excepted: they align
    // right and are never cut).
    const double limit =
        item.Width > 0 && item.Align != TzkAlign::Right ? cellStart + span : FLeft + 1e9;
    const double baseline = top + FBaseline;
    if (direct) {
      int shown = 0;
      for (int i = 0; i < count; ++i) {
        const double next = i + 1 < count ? raw[i + 1].x : advance;
        if (x + next > limit + 0.01) break;
        raw[i].x += x;
        raw[i].y += baseline;
        shown = i + 1;
      }
      cairo_set_scaled_font(FCr, face.Scaled);
      cairo_show_glyphs(FCr, raw, shown);
    } else {
      cairo_save(FCr);
      if (limit < FLeft + 1e8) {
        cairo_rectangle(FCr, x, top, limit - x, FLineHeight);
        cairo_clip(FCr);
      }
      cairo_move_to(FCr, x,
                    baseline - pango_layout_get_baseline(FLayout.get()) / double(PANGO_SCALE));
      pango_cairo_show_layout(FCr, FLayout.get());
      cairo_restore(FCr);
    }
  }

 private:
  cairo_t* FCr;
  double FLeft = 0, FTop = 0, FCellWidth = 0, FLineHeight = 0, FBaseline = 0;
  TGObject<PangoFontMap> FMap;
  TGObject<PangoContext> FContext;
  TGObject<PangoLayout> FLayout;
  TFace FRegular, FBold;
};

std::string PdfDate(TDateTime when) {
  // "YYYY-MM-DDTHH:MM:SS", as cairo's metadata wants it.
  std::string iso = DateTimeToISO(when);
  if (iso.size() == 10) iso += " 00:00:00";
  iso[10] = 'T';
  return iso.substr(0, 19);
}

}  // namespace

TPdfRenderer::TPdfRenderer(const TzkPageDef& page) : FPage(page) {}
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
  double width = 595.2756, height = 841.8898;  // A4 in points
  if (FPage.Paper == "Letter") width = 612, height = 792;
  if (FPage.Landscape) std::swap(width, height);
  TSurface surface(cairo_pdf_surface_create_for_stream(WriteToStream, out, width, height));
  Check(cairo_surface_status(surface.get()), "create the PDF document");
  const auto metadata = [&](cairo_pdf_metadata_t name, const std::string& text) {
    if (!text.empty()) cairo_pdf_surface_set_metadata(surface.get(), name, text.c_str());
  };
  metadata(CAIRO_PDF_METADATA_TITLE, info.Title);
  metadata(CAIRO_PDF_METADATA_SUBJECT, info.Subject);
  metadata(CAIRO_PDF_METADATA_KEYWORDS, info.Keywords);
  metadata(CAIRO_PDF_METADATA_CREATOR, info.Creator.empty() ? std::string("zkhost") : info.Creator);
  const std::string date = PdfDate(info.Created);
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
  TCairo cr(cairo_create(surface.get()));
  Check(cairo_status(cr.get()), "draw the PDF document");
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  TPainter painter(cr.get(), FPage, width, height);

  const int pages = static_cast<int>(FRecords.PageCount());
  TzkItemDef def;
  for (int page = 0; page < pages; ++page) {
    const auto [begin, end] = FRecords.PageRange(static_cast<size_t>(page));
    for (size_t i = begin; i < end; ++i) {
      const TPageRecords::TRecord& r = FRecords.Record(i);
      FRecords.ItemOf(r, def);
      std::u32string cells = ItemCells((r.Flags & TPageRecords::kPageCount) != 0
                                           ? PageCountText(def, page + 1, FPageCount)
                                           : def.Text);
      // The same characters as the text output: what does not fit its cells is cut.
      const TPlacement p = PlaceItem(def, static_cast<int>(cells.size()));
      if (def.Align != TzkAlign::Right && static_cast<int>(cells.size()) > p.Length) {
        cells.resize(static_cast<size_t>(p.Length));
      }
      painter.Draw(def, r.Line, cells, (r.Flags & TPageRecords::kBold) != 0);
    }
    cairo_show_page(cr.get());
  }
  if (pages == 0) cairo_show_page(cr.get());
  Check(cairo_status(cr.get()), "draw the PDF document");
  cr.reset();
  cairo_surface_finish(surface.get());
  Check(cairo_surface_status(surface.get()), "write the PDF document");
}

}  // namespace zk

ZK_PLUGIN_EXPORT zk::TPdfDocument* zkCreatePdfDocument(
    const zk::TzkPageDef& page) {
  return new zk::TPdfRenderer(page);
}
