/*
 * Turns each report event into one JSON object on a line of its own. Every handler appends its
 * object to the shared FLine and ends with Emit, which writes the line out and leaves the buffer
 * empty for the next event.
 */
#include "app/render/TraceWriter.h"

#include "app/common/Json.h"

namespace zk {

namespace {
// Each name serves both as the parameter looked up and as the JSON key, and the order here is the
// order in the output.
constexpr const char* kValueNames[] = {"R1", "R2", "R3", "R4",  "R5",
                                       "R6", "R7", "R8", "pNF", "pDuplicata"};
}  // namespace

void TTraceWriter::Emit() {
  FLine.push_back('\n');
  std::fwrite(FLine.data(), 1, FLine.size(), FOut);
  FLine.clear();
}

void TTraceWriter::SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) {
  FLine += "{\"event\":\"section\",\"section\":";
  FLine += std::to_string(section.Section);
  FLine += ",\"page\":";
  FLine += std::to_string(section.Page);
  FLine += ",\"values\":{";
  const TzkpqPowerParam& params = report.GetParams();
  // Marks the first entry, so that commas stand between entries and none trails; it is set again
  // for the labels.
  bool first = true;
  for (const char* name : kValueNames) {
    if (!first) FLine.push_back(',');
    first = false;
    AppendJsonString(FLine, name);
    FLine.push_back(':');
    AppendJsonString(FLine, params.GetValues(name));
  }
  FLine += "},\"labels\":{";
  first = true;
  for (const auto& label : report.Labels()) {
    if (!first) FLine.push_back(',');
    first = false;
    AppendJsonString(FLine, label->Name());
    FLine += label->Active ? ":true" : ":false";
  }
  FLine += "}}";
  Emit();
}

void TTraceWriter::PageEndRequested() {
  FLine += "{\"event\":\"page_end\"}";
  Emit();
}

void TTraceWriter::Progress(int done, int total) {
  FLine += "{\"event\":\"progress\",\"done\":";
  FLine += std::to_string(done);
  FLine += ",\"total\":";
  FLine += std::to_string(total);
  FLine += "}";
  Emit();
}

void TTraceWriter::Message(TzkTipoMensagem kind, const std::string& text) {
  FLine += "{\"event\":\"message\",\"kind\":";
  // The kind goes out as its enum number, so renumbering the enum changes the trace.
  FLine += std::to_string(static_cast<int>(kind));
  FLine += ",\"text\":";
  AppendJsonString(FLine, text);
  FLine += "}";
  Emit();
}

}  // namespace zk
