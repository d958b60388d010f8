#pragma once

// The fiscal-entry key of a bill, as the bills dataset holds it. Internal to report/.

#include <string>

#include "platform/dataset/ClientDataSet.h"

namespace zk {

// The bills dataset's key of the bill's fiscal entry: the field "CHAVELCTOFISENT", else
// "CHAVELCTOFISSAI", else null (then every bill reads as having no fiscal entry).
TField* CampoChaveLctoFis(TClientDataSet& duplicatas);

// The text of the fiscal-entry key of the current row; the empty text without the field.
inline std::string TextoChaveLctoFis(const TField* campo) {
  return campo ? campo->AsString() : std::string();
}

}  // namespace zk
