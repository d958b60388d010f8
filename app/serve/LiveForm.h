#pragma once

// The parameter form as the browser interface shows it while a person fills it. The page
// sends the values given so far, in the order they were last given; the form is driven as
// `zkhost form` drives it (TParamFormSession: defaults, DepoisConfigurar for the direction,
// one editor visit per value, in order), and the answer holds every parameter's value
// afterwards, what the module said during the last visit (the one the person just made) and
// what is wrong with any value given.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "host/report/zkrwReport.h"

namespace zk {

struct TFormMessage {
  TzkTipoMensagem Kind = TzkTipoMensagem::tmInformacao;
  std::string Text;
};

struct TLiveFormAnswer {
  std::vector<std::pair<std::string, std::string>> Values;  // every parameter, the form's order
  std::vector<TFormMessage> Messages;                       // of the last visit
  std::map<std::string, std::string> Errors;                // by parameter: the CLI's message
};

// `given`: "pTipo" is the direction (the host's menu choice, not a visit); every other value
// is a visit. A value the CLI would refuse (CheckAssignments) gets its message in Errors and
// is not visited. Raises what the module's form operations raise.
TLiveFormAnswer RunLiveForm(const TLoadedDefinition& definition, const TReportModule& module,
                            const std::vector<TParamAssignment>& given);

}  // namespace zk
