#include "module/zkrwBaseDllReg.h"

#include <memory>

#include "host/report/zkObject.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"

namespace zk {

const TzkrwBaseDllClass* FClassDll = nullptr;

}  // namespace zk

void Imprimir(int32_t report) {
  using namespace zk;
  // The registry answers only for live objects, so an unknown handle is never dereferenced.
  auto* reportObject = dynamic_cast<TzkrwReport*>(TzkObject::FromHandle(report));
  if (reportObject == nullptr) {
    throw Exception("Erro: Endereço: " + IntToHex8(report) + " nao é de relatório.");
  }
  if (FClassDll == nullptr) throw Exception("FClassDll está nil.");
  // The instance is freed on return and while an exception passes on to the caller.
  std::unique_ptr<TzkrwBaseDll> instance = FClassDll->Create(*reportObject);
  instance->ImprimirInterno();
}

const zk::TzkrwBaseDllClass* ClassDll() {
  return zk::FClassDll;
}
