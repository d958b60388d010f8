#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

// Prints nothing yet: the analytical printout is being written.
void TzkFisORConferenciaDuplic::ImprimirAnalitico() {}

}  // namespace zk
