/*
 * Keeps one fixed table of output formats and derives from it the list this build can write.
 * Lookups and the list of names for a person go through the reduced list, so a format left out is
 * not found there; only the known names come from the full table, which lets a caller tell a
 * left-out format from an unknown one.
 */
#include "app/run/Formats.h"

#include "app/render/PdfPlugin.h"

namespace zk {

namespace {

// Every format of the system, built into this program or not.
const std::vector<TOutputFormat>& AllFormats() {
  static const std::vector<TOutputFormat> formats = {
      {"text", "txt", "text/plain; charset=utf-8", "Text"},
      {"pdf", "pdf", "application/pdf", "PDF"},
      {"trace", "trace", "application/x-ndjson; charset=utf-8", "Trace"},
      {"html", "html", "text/html; charset=utf-8", "HTML"},
      {"xlsx", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "XLSX"},
      {"csv", "csv", "text/csv; charset=utf-8", "CSV"},
  };
  return formats;
}

}  // namespace

const std::vector<TOutputFormat>& OutputFormats() {
  // Built once, on first use, and not changed after, so the pointers the Find functions return
  // stay valid.
  static const std::vector<TOutputFormat> formats = [] {
    std::vector<TOutputFormat> built = AllFormats();
    std::erase_if(built, [](const TOutputFormat& f) { return !FormatLeftOut(f.Name).empty(); });
    return built;
  }();
  return formats;
}

std::vector<std::string> KnownFormatNames() {
  std::vector<std::string> names;
  for (const auto& format : AllFormats())
    names.push_back(format.Name);
  return names;
}

std::string FormatLeftOut(std::string_view name) {
  if (name == "pdf" && !PdfRendererBuilt()) {
    return "this zkhost was built without its PDF renderer (build option ZK_WITH_PDF=OFF)";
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
  // An exact comparison: "pdf" matches, ".pdf" and "PDF" do not.
  for (const auto& format : OutputFormats()) {
    if (format.Extension == extension) return &format;
  }
  return nullptr;
}

std::string FormatNameList() {
  const auto& formats = OutputFormats();
  std::string out;
  for (size_t i = 0; i < formats.size(); ++i) {
    // The last name gets " or ", the others a comma: without PDF, "text, trace, html, xlsx or
    // csv".
    if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
    out += formats[i].Name;
  }
  return out;
}

}  // namespace zk
