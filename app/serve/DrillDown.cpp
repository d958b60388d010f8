/*
 * Records, while a report prints, which parameters a printed line would open, and answers lookups
 * by page and line afterwards. Each accepted section becomes a small JSON object appended to one
 * shared pool, with a fixed-size entry pointing into it. Lookups rely on entries arriving in print
 * order.
 */
#include "app/serve/DrillDown.h"

#include <algorithm>
#include <utility>

#include "app/common/Json.h"
#include "platform/SysUtils.h"

namespace zk {

namespace {

constexpr int kSyntheticBillLine = 15;
constexpr int kSuperSyntheticPersonLine = 21;

// A code as it may enter a parameter: an optional sign and digits only.
bool IsCode(const std::string& text) {
  // Starting past the sign makes a lone "-" fail the length test.
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i >= text.size() || text.size() > 19) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A field the dataset lacks reads as empty text, which IsCode rejects.
std::string FieldText(TzkClientDataSet& dataset, const char* name) {
  TField* field = dataset.FindField(name);
  return field != nullptr ? field->AsString() : std::string();
}

void AddPair(std::string& json, const char* name, const std::string& value) {
  // A length above 1 means that a pair already follows the opening brace, so a comma is due.
  json += json.size() > 1 ? "," : "";
  AppendJsonString(json, name);
  json += ':';
  AppendJsonString(json, value);
}

}  // namespace

TDrillRecorder::TDrillRecorder(TzkrwReport& report, std::string direction)
    : FReport(report), FDirection(std::move(direction)) {}

void TDrillRecorder::SectionPrinted(const TzkrwReport& /*report*/,
                                    const TzkPrintedSection& section) {
  // Read once, as -1 means not yet read; a value that is not a number becomes 0, which matches
  // neither branch.
  if (FModel < 0) FModel = StrToIntDef(FReport.GetParams().GetValues("pModelo"), 0);
  if (section.Section == kSuperSyntheticPersonLine && FModel == 3) {
    // The line shows "CODE  NAME"; the company is that of the bills the line summed.
    std::string person;
    for (const TzkPrintedItem& item : section.Items) {
      if (item.Def->Kind == TzkItemKind::Param && item.Def->Name == "R3") {
        // "10  NAME" is cut at its first space, giving "10".
        person = Trim(item.Text.substr(0, item.Text.find(' ')));
      }
    }
    const std::string company = FieldText(FReport.MainDataSet(), "CODIGOEMPRESA");
    if (!IsCode(person) || !IsCode(company)) return;
    std::string json = "{";
    AddPair(json, "pModelo", "2");
    AddPair(json, "pCodigoEmpresa", company);
    AddPair(json, "pCodigoPessoa", person);
    Add(section, json + "}");
  } else if (section.Section == kSyntheticBillLine && FModel == 2) {
    TzkClientDataSet& bills = FReport.MainDataSet();
    const std::string company = FieldText(bills, "CODIGOEMPRESA");
    const std::string establishment = FieldText(bills, "CODIGOESTAB");
    const std::string person = FieldText(bills, "CODIGOPESSOA");
    const std::string key = FieldText(bills, "CHAVEDUPLICATA");
    if (!IsCode(company) || !IsCode(establishment) || !IsCode(key)) return;
    std::string json = "{";
    AddPair(json, "pModelo", "1");
    AddPair(json, "pCodigoEmpresa", company);
    AddPair(json, "pCodigoEstab", establishment);
    // A person that is not a code is left out here, and the line still gets its target.
    if (FDirection == "Ent" && IsCode(person)) AddPair(json, "pCodigoPessoa", person);
    AddPair(json, ("pChaveDuplicata" + FDirection).c_str(), key);
    Add(section, json + "}");
  }
}

void TDrillRecorder::Add(const TzkPrintedSection& section, const std::string& json) {
  // The offset is the pool's size before the text is appended, so this must precede the append:
  // after 60 bytes, a 50-byte object gets offset 60 and length 50.
  FTargets.push_back({section.Page, section.FirstLine, static_cast<uint32_t>(FPool.size()),
                      static_cast<uint32_t>(json.size())});
  FPool += json;
}

std::string TDrillRecorder::TargetOf(int page, int line) const {
  const auto it = std::lower_bound(FTargets.begin(), FTargets.end(), std::make_pair(page, line),
                                   [](const TTarget& t, const std::pair<int, int>& key) {
                                     return std::make_pair(t.Page, t.Line) < key;
                                   });
  // lower_bound yields the nearest entry not before the key, so an exact match must still be
  // confirmed.
  if (it == FTargets.end() || it->Page != page || it->Line != line) return {};
  return FPool.substr(it->Offset, it->Length);
}

size_t TDrillRecorder::MemoryBytes() const {
  // Capacities count the memory reserved, which can exceed what is filled.
  return FTargets.capacity() * sizeof(TTarget) + FPool.capacity();
}

}  // namespace zk
