#pragma once

#include <cstdint>

#include "host/report/zkrwBaseDll.h"

// The module's registration unit: the module-global class reference and the two exported
// entry points. It knows nothing of any particular report; the library's start-up code
// (zkStartup.cpp) stores the report class in FClassDll when the library loads.

namespace zk {

// Null until the start-up code runs; then the registered report class for as long as the
// library stays loaded. Written once, before any call can arrive; only read afterwards.
extern const TzkrwBaseDllClass* FClassDll;

}  // namespace zk

#define ZK_MODULE_EXPORT ZK_PLUGIN_EXPORT

// Prints the report whose handle is `report`: checks that the handle names a live report
// object ("Erro: Endereço: XXXXXXXX nao é de relatório." otherwise) and that a class is
// registered ("FClassDll está nil."), creates one instance through the class's virtual
// constructor, runs its ImprimirInterno and frees it whether that returns or raises. Every
// failure reaches the caller as the zk::Exception that was raised.
ZK_MODULE_EXPORT void Imprimir(int32_t report);

// The registered class reference (FClassDll), unchecked.
ZK_MODULE_EXPORT const zk::TzkrwBaseDllClass* ClassDll();
