// The library's start-up work: registering its report class. This is the only place that
// names the class; the registration unit knows no particular report.

#include "host/report/zkrwBaseDll.h"
#include "module/zkrwBaseDllReg.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {
namespace {

// Runs when the library is loaded, after libzkhost.so has initialised and before dlopen
// returns, so FClassDll is set before any call of Imprimir or ClassDll can arrive.
[[maybe_unused]] const bool registered = [] {
  FClassDll = &TzkClassOf<TzkFisORConferenciaDuplic>::Instance("TzkFisORConferenciaDuplic");
  return true;
}();

}  // namespace
}  // namespace zk
