#pragma once

// What the scheduler asks of a run of the report: the narrow seam between the schedule and the
// run pipeline. The binding (app/cli/ScheduledPrint) runs the saved report as `zkhost print`
// would, within the same run limits as a person's run.

#include <optional>
#include <string>
#include <vector>

#include "app/schedule/StateStore.h"
#include "platform/DateTime.h"

namespace zk {

struct TRunResult {
  std::string Document;   // the file's bytes
  std::string Extension;  // "pdf"
  std::string MimeType;
  std::string PeriodFrom, PeriodTo;  // the period's dates as the report shows them
  std::string PeriodFromIso, PeriodToIso;
  std::string Summary;  // the period's totals as the report closes with them, for the mail's body
};

class TScheduledRunner {
 public:
  virtual ~TScheduledRunner() = default;
  // Runs `report` as of the local day `day` in `format`, its parameters as given (relative
  // dates already resolved for that day). Raises what the run raises.
  virtual TRunResult Run(const TSavedReport& report, const std::vector<TParamAssignment>& params,
                         const std::string& format, TDateTime day) = 0;
};

// The parameters with each date relative to the run (app/form/RelativeDates.h) replaced by the
// date it names on `day`, written in the current locale; others as they are.
std::vector<TParamAssignment> ResolveForDay(const std::vector<TParamAssignment>& params,
                                            TDateTime day);

// The companies a run of the owner may read: the parameter pCodigoEmpresa bounded to
// `companies` (codes and ranges as the form takes them, "1,3-5"). Nothing given: the owner's
// companies; given: each code must be one of the owner's. `companies` nothing: the owner is
// not bounded. Raises EUsageError naming the code refused.
std::vector<TParamAssignment> BoundToCompanies(std::vector<TParamAssignment> params,
                                               const std::optional<std::vector<std::string>>& companies);

}  // namespace zk
