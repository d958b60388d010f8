#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

// Prints nothing yet: the super-synthetic printout is being written.
void TzkFisORConferenciaDuplic::ImprimirSuperSintetico() {}
void TzkFisORConferenciaDuplic::OrdenarParcelas() {}
void TzkFisORConferenciaDuplic::OrdenarDuplicatas() {}

}  // namespace zk
