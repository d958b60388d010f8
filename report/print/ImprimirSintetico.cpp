#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

// Prints nothing yet: the synthetic printout is being written.
void TzkFisORConferenciaDuplic::ImprimirSintetico() {}

}  // namespace zk
