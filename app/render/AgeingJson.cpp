/*
 * Writes an ageing table as one JSON object by appending to a string in a fixed key order.
 * AgeingJson walks the table and leaves number lists to AppendCents and person lines to
 * AppendLine, which serves both the companies' lines and the largest overdue ones.
 */
#include "app/render/AgeingJson.h"

#include "app/common/Json.h"

namespace zk {

namespace {

// Cents go out as whole numbers, so no decimal separator or rounding comes into play; an empty
// vector gives [].
void AppendCents(std::string& out, const std::vector<int64_t>& cents) {
  out += '[';
  for (size_t i = 0; i < cents.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(cents[i]);
  }
  out += ']';
}

void AppendLine(std::string& out, const TAgeingLine& line) {
  out += "{\"company\":" + std::to_string(line.Company) +
         ",\"person\":" + std::to_string(line.Person) + ",\"name\":";
  AppendJsonString(out, line.Name);
  out += ",\"buckets\":";
  AppendCents(out, line.Buckets);
  out += ",\"overdue\":" + std::to_string(line.Overdue()) +
         ",\"open\":" + std::to_string(line.Open()) + "}";
}

}  // namespace

std::string AgeingJson(const TAgeingTable& table, size_t largest) {
  std::string out = "{\"captions\":[";
  for (size_t i = 0; i < table.Captions.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, table.Captions[i]);
  }
  out += "],\"totals\":";
  AppendCents(out, table.Totals);
  out += ",\"companies\":[";
  for (size_t c = 0; c < table.Companies.size(); ++c) {
    const TAgeingCompany& company = table.Companies[c];
    if (c > 0) out += ',';
    out += "{\"company\":" + std::to_string(company.Company) + ",\"totals\":";
    AppendCents(out, company.Totals);
    out += ",\"lines\":[";
    for (size_t i = 0; i < company.Lines.size(); ++i) {
      if (i > 0) out += ',';
      AppendLine(out, company.Lines[i]);
    }
    out += "]}";
  }
  out += "],\"largest\":[";
  // These lines repeat some already written under their companies. With nobody overdue, or
  // `largest` 0, the list is empty but its key is still there.
  const std::vector<TAgeingLine> top = table.LargestOverdue(largest);
  for (size_t i = 0; i < top.size(); ++i) {
    if (i > 0) out += ',';
    AppendLine(out, top[i]);
  }
  out += "]}\n";
  return out;
}

}  // namespace zk
