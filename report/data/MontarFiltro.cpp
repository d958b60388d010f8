/*
 * Starts a filter text with " where " or extends it with " and ".
 */
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

void TzkFisORConferenciaDuplic::MontarFiltro(std::string& _AFiltro) {
  if (_AFiltro.empty()) {
    _AFiltro = " where ";
  } else {
    _AFiltro += " and ";
  }
}

}  // namespace zk
