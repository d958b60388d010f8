/*
 * Turns a shared library on disk into an owning C++ object. Load opens the file, resolves two
 * exported functions and hands them with the handle to the private constructor; a non-null FHandle
 * then means this object must unload the library. ReportClass calls into the loaded code and
 * checks its answer before passing on a reference.
 */
#include "app/load/ModuleLoader.h"

#include <utility>

#include "app/load/SharedLibrary.h"
#include "platform/os/DynamicLibrary.h"
#include "platform/FileNames.h"

namespace zk {

TReportModule TReportModule::Load(const std::filesystem::path& file) {
  void* handle = OpenLibrary(file, "module");
  // No cleanup is needed here when a symbol is missing: LibrarySymbol closes the handle before it
  // raises.
  auto imprimir = reinterpret_cast<TImprimir>(LibrarySymbol(handle, file, "module", "Imprimir"));
  auto classDll = reinterpret_cast<TClassDll>(LibrarySymbol(handle, file, "module", "ClassDll"));
  return TReportModule(file, handle, imprimir, classDll);
}

TReportModule::TReportModule(std::filesystem::path file, void* handle, TImprimir imprimir,
                             TClassDll classDll)
    : FFile(std::move(file)), FHandle(handle), FImprimir(imprimir), FClassDll(classDll) {}

// The source's handle becomes null, so its destructor unloads nothing. Its entry points become
// null too, so a moved-from module must not be asked for Imprimir or ReportClass.
TReportModule::TReportModule(TReportModule&& other) noexcept
    : FFile(std::move(other.FFile)),
      FHandle(std::exchange(other.FHandle, nullptr)),
      FImprimir(std::exchange(other.FImprimir, nullptr)),
      FClassDll(std::exchange(other.FClassDll, nullptr)) {}

TReportModule& TReportModule::operator=(TReportModule&& other) noexcept {
  // Self-assignment would otherwise unload the library this object goes on using.
  if (this != &other) {
    if (FHandle != nullptr) os::UnloadLibrary(FHandle);
    FFile = std::move(other.FFile);
    FHandle = std::exchange(other.FHandle, nullptr);
    FImprimir = std::exchange(other.FImprimir, nullptr);
    FClassDll = std::exchange(other.FClassDll, nullptr);
  }
  return *this;
}

TReportModule::~TReportModule() {
  if (FHandle != nullptr) os::UnloadLibrary(FHandle);
}

const TzkrwBaseDllClass& TReportModule::ReportClass() const {
  const TzkrwBaseDllClass* cls = FClassDll();
  if (cls == nullptr) {
    throw Exception("the module " + Utf8OfPath(FFile) +
                    " registers no report class (ClassDll answered nothing)");
  }
  // Checked before returning, so that callers can rely on the class deriving from TzkrwBaseDll.
  if (!cls->InheritsFrom(TzkrwBaseDllClass::Base())) {
    throw Exception("the module " + Utf8OfPath(FFile) + " registers the class " + cls->ClassName() +
                    ", which is no report class (TzkrwBaseDll)");
  }
  return *cls;
}

}  // namespace zk
