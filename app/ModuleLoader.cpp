#include "app/ModuleLoader.h"

#include <dlfcn.h>

#include <utility>

namespace zk {

namespace {

std::string LoaderError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

// Looks `name` up in `handle`; raises naming the file and the symbol.
void* Symbol(void* handle, const std::filesystem::path& file, const char* name) {
  dlerror();  // clears a previous error, so that a null symbol can be told from a failure
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const std::string error = LoaderError();
    dlclose(handle);
    throw Exception("the module " + file.string() + " has no entry point '" + name + "': " + error);
  }
  return symbol;
}

}  // namespace

TReportModule TReportModule::Load(const std::filesystem::path& file) {
  // RTLD_NOW: a module with an unresolved symbol fails here, not in the middle of a run.
  // A path without a slash would make dlopen search the library path; keep it a path.
  std::string path = file.string();
  if (path.find('/') == std::string::npos) path = "./" + path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw Exception("cannot load the module " + file.string() + ": " + LoaderError());
  }
  auto imprimir = reinterpret_cast<TImprimir>(Symbol(handle, file, "Imprimir"));
  auto classDll = reinterpret_cast<TClassDll>(Symbol(handle, file, "ClassDll"));
  return TReportModule(file, handle, imprimir, classDll);
}

TReportModule::TReportModule(std::filesystem::path file, void* handle, TImprimir imprimir,
                             TClassDll classDll)
    : FFile(std::move(file)), FHandle(handle), FImprimir(imprimir), FClassDll(classDll) {}

TReportModule::TReportModule(TReportModule&& other) noexcept
    : FFile(std::move(other.FFile)),
      FHandle(std::exchange(other.FHandle, nullptr)),
      FImprimir(std::exchange(other.FImprimir, nullptr)),
      FClassDll(std::exchange(other.FClassDll, nullptr)) {}

TReportModule& TReportModule::operator=(TReportModule&& other) noexcept {
  if (this != &other) {
    if (FHandle != nullptr) dlclose(FHandle);
    FFile = std::move(other.FFile);
    FHandle = std::exchange(other.FHandle, nullptr);
    FImprimir = std::exchange(other.FImprimir, nullptr);
    FClassDll = std::exchange(other.FClassDll, nullptr);
  }
  return *this;
}

TReportModule::~TReportModule() {
  if (FHandle != nullptr) dlclose(FHandle);
}

const TzkrwBaseDllClass& TReportModule::ReportClass() const {
  const TzkrwBaseDllClass* cls = FClassDll();
  if (cls == nullptr) {
    throw Exception("the module " + FFile.string() +
                    " registers no report class (ClassDll answered nothing)");
  }
  if (!cls->InheritsFrom(TzkrwBaseDllClass::Base())) {
    throw Exception("the module " + FFile.string() + " registers the class " + cls->ClassName() +
                    ", which is no report class (TzkrwBaseDll)");
  }
  return *cls;
}

}  // namespace zk
