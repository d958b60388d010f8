/*
 * Finds the fiscal-entry key by which column the bills dataset has, not by direction.
 */
#include "report/data/zkLctoFis.h"

namespace zk {

TField* CampoChaveLctoFis(TClientDataSet& duplicatas) {
  TField* campo = duplicatas.FindField("CHAVELCTOFISENT");
  if (campo == nullptr) campo = duplicatas.FindField("CHAVELCTOFISSAI");
  return campo;
}

}  // namespace zk
