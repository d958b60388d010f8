/*
 * Keeps one static table of output formats and answers lookups on it by name, by extension or by
 * position. OutputFormats copies the table on first use and drops the rows this build cannot
 * render; the finders, the name list and the default read that copy. KnownFormatNames and
 * FormatLeftOut read the full table instead, so a format left out of the build can still be
 * recognised and explained. The pointers and references handed out point into static vectors that
 * do not change once made.
 */
#include "app/run/Formats.h"

#include "app/render/PdfPlugin.h"
#include "app/run/RunRenderer.h"

namespace zk {

namespace {

// A report as one document: its own styles, nothing else.
constexpr const char* kSelfContainedPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'";

// Every format of the system, built into this program or not; the first is the default.
const std::vector<TOutputFormat>& AllFormats() {
  // Row order is what callers see: it sets the default, the order of the name list and which row a
  // lookup meets first. A field a row omits keeps its default from TOutputFormat, so Downloaded is
  // false for ageing-csv alone.
  static const std::vector<TOutputFormat> formats = {
      {.Name = "text",
       .Extension = "txt",
       .MimeType = "text/plain; charset=utf-8",
       .Caption = "Text",
       .KeepsPages = true,
       .MakeRenderer = MakeTextRenderer},
      {.Name = "pdf",
       .Extension = "pdf",
       .MimeType = "application/pdf",
       .Caption = "PDF",
       .BinaryNoun = "PDF",
       .NeedsPdf = true,
       .KeepsPages = true,
       .TakesAgeingPage = true,
       .MakeRenderer = MakePdfRenderer},
      {.Name = "trace",
       .Extension = "trace",
       .MimeType = "application/x-ndjson; charset=utf-8",
       .Caption = "Trace",
       .MakeRenderer = MakeTraceRenderer},
      {.Name = "html",
       .Extension = "html",
       .MimeType = "text/html; charset=utf-8",
       .Caption = "HTML",
       .KeepsPages = true,
       .DocumentPolicy = kSelfContainedPolicy,
       .MakeRenderer = MakeHtmlRenderer},
      {.Name = "xlsx",
       .Extension = "xlsx",
       .MimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       .Caption = "XLSX",
       .BinaryNoun = "workbook",
       .TakesAgeingSheet = true,
       .MakeRenderer = MakeXlsxRenderer},
      {.Name = "csv",
       .Extension = "csv",
       .MimeType = "text/csv; charset=utf-8",
       .Caption = "CSV",
       .HasPlainForm = true,
       .MakeRenderer = MakeCsvRenderer},
      {.Name = "ageing-csv",
       .Extension = "csv",
       .MimeType = "text/csv; charset=utf-8",
       .Caption = "CSV (vencimentos)",
       .HasPlainForm = true,
       .Downloaded = false,
       .IsAgeing = true,
       .MakeRenderer = MakeAgeingCsvRenderer},
  };
  return formats;
}

// Why this program lacks `format`; empty when it has it.
std::string LeftOutWhy(const TOutputFormat& format) {
  if (format.NeedsPdf && !PdfRendererBuilt()) {
    return "this zkhost was built without its PDF renderer (build option ZK_WITH_PDF=OFF)";
  }
  return {};
}

}  // namespace

const std::vector<TOutputFormat>& OutputFormats() {
  static const std::vector<TOutputFormat> formats = [] {
    std::vector<TOutputFormat> built = AllFormats();
    // An empty reason means the format is present, so the rows that have a reason are the ones
    // erased.
    std::erase_if(built, [](const TOutputFormat& f) { return !LeftOutWhy(f).empty(); });
    return built;
  }();
  return formats;
}

const TOutputFormat& DefaultFormat() {
  // The list is never empty: the text row does not need the PDF renderer, so the filter keeps it
  // first.
  return OutputFormats().front();
}

std::vector<std::string> KnownFormatNames() {
  std::vector<std::string> names;
  for (const auto& format : AllFormats())
    names.push_back(format.Name);
  return names;
}

std::string FormatLeftOut(std::string_view name) {
  for (const auto& format : AllFormats()) {
    // The first match decides. "csv" stops at the csv row and does not reach ageing-csv, which has
    // the same extension.
    if (format.Name == name || format.Extension == name) return LeftOutWhy(format);
  }
  return {};
}

const TOutputFormat* FindFormat(std::string_view name) {
  for (const auto& format : OutputFormats()) {
    if (format.Name == name) return &format;
  }
  return nullptr;
}

const TOutputFormat* FindFormatByExtension(std::string_view extension) {
  for (const auto& format : OutputFormats()) {
    // Two rows have the extension "csv"; the Downloaded test rules out ageing-csv whatever the row
    // order.
    if (format.Downloaded && format.Extension == extension) return &format;
  }
  return nullptr;
}

std::string FormatNameList() {
  const auto& formats = OutputFormats();
  std::string out;
  for (size_t i = 0; i < formats.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2, the last, adds " or ": "text, trace or html".
    if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
    out += formats[i].Name;
  }
  return out;
}

std::string FormatOptionWord(const TOutputFormat& format) {
  // Compares addresses, not names, so `format` must be a row of OutputFormats(); a copy of the
  // default row would give its name.
  return &format == &DefaultFormat() ? std::string() : format.Name;
}

}  // namespace zk
