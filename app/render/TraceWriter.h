#pragma once

#include <cstdio>
#include <string>

#include "host/report/zkrwReport.h"

namespace zk {

// --format trace: one JSON line per event, in the order the events happen:
//   {"event":"section","section":10,"page":1,"values":{"R1":"...",...,"R8":"...","pNF":"...",
//    "pDuplicata":"..."},"labels":{"etiPessoa":false}}
//   {"event":"page_end"}                        the module asked for the page to end
//   {"event":"progress","done":3,"total":7}
//   {"event":"message","kind":0,"text":"..."}
// "values" holds the text of R1 to R8, pNF and pDuplicata when the section printed ("" when
// never set); "labels" the Active of every label of the definition, in its order. Lines are
// written to `out` as they happen (buffered): on standard output a failed run shows its trace
// up to the failure; a file is put in place only when the run succeeded (app/common/Output).
class TTraceWriter : public TzkReportObserver {
 public:
  explicit TTraceWriter(std::FILE* out) : FOut(out) {}

  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void PageEndRequested() override;
  void Progress(int done, int total) override;
  void Message(TzkTipoMensagem kind, const std::string& text) override;

 private:
  void Emit();
  std::FILE* FOut;
  std::string FLine;
};

}  // namespace zk
