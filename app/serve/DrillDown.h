#pragma once

// Drill-down in the preview: what a line of the check list opens. In the super-synthetic
// model a person's line (section 21) opens the synthetic model of that person in that
// company; in the synthetic model a bill's line (section 15) opens the analytical model of
// that bill (its company, establishment and key; for payables also its person, which is part
// of the key). The rest of the run's parameters stay as they were.
//
// The recorder watches the run beside the renderers, in step with the report, and takes each
// line's codes from what the report stands on when the line prints: the person code the line
// shows, and the current bill of the report's main dataset.

#include <cstdint>
#include <string>
#include <vector>

#include "host/report/zkrwReport.h"

namespace zk {

class TDrillRecorder final : public TzkReportObserver {
 public:
  // `report` is the run's (borrowed; it outlives the recorder's use in the run). `direction`
  // is the run's, "Sai" or "Ent".
  TDrillRecorder(TzkrwReport& report, std::string direction);

  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;

  // The parameters that line `line` (from 0) of page `page` (from 1) opens, as a JSON object
  // of NAME: VALUE texts ({"pModelo":"2","pCodigoEmpresa":"1","pCodigoPessoa":"10"}), or the
  // empty text for a line that opens nothing. Safe once the run has ended.
  std::string TargetOf(int page, int line) const;

  size_t MemoryBytes() const;

 private:
  struct TTarget {
    int32_t Page;
    int32_t Line;
    uint32_t Offset;
    uint32_t Length;
  };
  void Add(const TzkPrintedSection& section, const std::string& json);

  TzkrwReport& FReport;
  std::string FDirection;
  int FModel = -1;                // read at the first section
  std::vector<TTarget> FTargets;  // in print order, so by page and line
  std::string FPool;
};

}  // namespace zk
