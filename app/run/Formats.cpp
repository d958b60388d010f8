#include "app/run/Formats.h"

namespace zk {

const std::vector<TOutputFormat>& OutputFormats() {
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

const TOutputFormat* FindFormat(std::string_view name) {
  for (const auto& format : OutputFormats()) {
    if (format.Name == name) return &format;
  }
  return nullptr;
}

const TOutputFormat* FindFormatByExtension(std::string_view extension) {
  for (const auto& format : OutputFormats()) {
    if (format.Extension == extension) return &format;
  }
  return nullptr;
}

std::string FormatNameList() {
  const auto& formats = OutputFormats();
  std::string out;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
    out += formats[i].Name;
  }
  return out;
}

}  // namespace zk
