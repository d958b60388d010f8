#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "host/report/zkrwBaseDll.h"
#include "host/report/zkrwReport.h"

namespace zk {

// One "-p NAME=VALUE" of the command line.
struct TParamAssignment {
  std::string Name;
  std::string Value;
};

// What the command line asks of the form: the direction (the host's menu choice) and the
// editor visits, in command-line order.
struct TFormRequest {
  std::string Direction;
  std::vector<TParamAssignment> Visits;  // dates relative to the run already resolved
  // Each date given relative to the run (app/form/RelativeDates.h) as it was written, in
  // command-line order; its visit holds the date it named.
  std::vector<TParamAssignment> Expressions;
};

// Splits "NAME=VALUE" at the first '='. Raises EUsageError when there is none.
TParamAssignment ParseAssignment(const std::string& text);

// Checks the assignments against the form of `definition` and sorts them into a request.
// Only the form's parameters can be given; a choice must be one of its values, codes must be
// whole numbers or ranges, dates must be dates in the user's locale. With `forPrint`, the
// parameters the definition marks required must be given and the period must not end before
// it starts. A date parameter may name a day relative to the run ("hoje-30", "fim do mes
// anterior": app/form/RelativeDates.h), which becomes that day's date in the visit, the
// expression kept in Expressions. "pTipo" is the direction (the definition's default, else "Sai"); given several
// times, the last one holds. Raises EUsageError saying which parameter is wrong, why, and what
// is expected (an EParamError naming the parameter when the fault is one parameter's; the
// period's end for a period that ends before it starts). `warn` receives notes that do not
// stop the run.
TFormRequest CheckAssignments(const TLoadedDefinition& definition,
                              const std::vector<TParamAssignment>& assignments, bool forPrint,
                              const std::function<void(const std::string&)>& warn);

// The parameter form of one report object as a person fills it, one editor visit at a time:
// made, every parameter of the definition gets its default and "pTipo" `direction`, and a
// form instance of `reportClass` is made and its DepoisConfigurar runs; Visit enters the
// parameter's editor (DoParamEnter), sets its text, changes it (DoParamChange) and leaves it
// (DoParamExit). What the instance's operations raise passes on. The instance is freed with
// the session, which `report` and `reportClass` outlive.
class TParamFormSession {
 public:
  TParamFormSession(TzkrwReport& report, const TLoadedDefinition& definition,
                    const TzkrwBaseDllClass& reportClass, const std::string& direction);
  ~TParamFormSession();
  TParamFormSession(const TParamFormSession&) = delete;
  TParamFormSession& operator=(const TParamFormSession&) = delete;

  // REQUIRES a parameter of the form (CheckAssignments).
  void Visit(const TParamAssignment& visit);

 private:
  TzkrwReport& FReport;
  std::unique_ptr<TzkrwBaseDll> FForm;
};

// The parameter form, driven as a person fills it: every parameter of the definition gets its
// default and "pTipo" the direction; a form instance of `reportClass` is made and its
// DepoisConfigurar runs; each visit enters the parameter's editor (DoParamEnter), sets its
// text, changes it (DoParamChange) and leaves it (DoParamExit). The instance is freed before
// returning, also when one of its operations raises (which passes on).
void RunParamForm(TzkrwReport& report, const TLoadedDefinition& definition,
                  const TzkrwBaseDllClass& reportClass, const TFormRequest& request);

// Puts the definition's texts into their report parameters, selected by the parameters' final
// values (unconditional texts first, so that a selected one wins). "{date}" and "{time}" in a
// text become the report's run date and time in the user's locale.
void ApplyTexts(TzkrwReport& report, const TLoadedDefinition& definition);

}  // namespace zk
