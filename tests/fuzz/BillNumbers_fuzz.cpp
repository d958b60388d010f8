// The bill-number normalisation of the parameter form, the report class's own
// CarregarFiltroDuplicata (linked from report/): applied to its own result it gives that
// result again; its result is never longer than the input allows (each piece at most its own
// characters or 25, plus two quotes and a separator); and it is a value text FilterInterval
// reads as a list of texts.
//
// Input: the text typed into the bill-number editor.

#include <memory>
#include <string>

#include "host/data/zkFilter.h"
#include "host/report/zkReportDefinition.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zk;

namespace {

struct TForm {
  TForm() {
    definition.Params.push_back({"pTipo", "Tipo", "Sai", {}});
    definition.Params.push_back({"pNumeroDuplicataSai", "Números", "", {}});
    report = std::make_unique<TzkrwReport>(definition);
    instance = std::make_unique<TzkFisORConferenciaDuplic>(*report);
    instance->DepoisConfigurar(nullptr);
  }
  std::string Normalise(const std::string& typed) {
    report->GetParams().EdFindFieldControl("pNumeroDuplicataSai").SetAsString(typed);
    return instance->CarregarFiltroDuplicata();
  }

  TzkReportDefinition definition;
  std::unique_ptr<TzkrwReport> report;
  std::unique_ptr<TzkFisORConferenciaDuplic> instance;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TForm* form = new TForm();
  const std::string typed(fuzz::AsText(data, size));

  const std::string once = form->Normalise(typed);
  const std::string twice = form->Normalise(once);
  fuzz::Require(twice == once, "not idempotent: \"" + once + "\" became \"" + twice + "\"");

  size_t pieces = 1;
  for (char c : typed) pieces += c == ';';
  const size_t allowed = Utf8Length(typed) + pieces * (25 + 3);
  fuzz::Require(Utf8Length(once) <= allowed, "longer than the input allows: \"" + once + "\"");
  if (Trim(typed).empty()) fuzz::Require(once.empty(), "a blank text gives \"" + once + "\"");

  // A NUL has no SQL literal: FilterInterval refuses it, and only it.
  const bool nul = once.find('\0') != std::string::npos;
  try {
    FilterInterval({"c"}, once, {TzkpqTypeInclusionExV::tieText}, false, 3);
    fuzz::Require(!nul, "FilterInterval took a NUL in \"" + once + "\"");
  } catch (const EFilterError& e) {
    fuzz::Require(nul, "FilterInterval cannot read the list \"" + once + "\": " + e.Message());
  }
  return 0;
}
