#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/report/zkrwBaseDll.h"
#include "platform/Exception.h"

namespace zk {

// A report module loaded with dlopen: it owns the handle and closes it when destroyed.
// Move-only. Everything made through the module (report instances, handlers hooked into a
// report) must be gone before the module is destroyed, since their code lives in it.
class TReportModule {
 public:
  // Loads `file` and looks up its two entry points. Raises Exception naming the file, the
  // symbol and the loader's own words (dlerror) when the file cannot be loaded or lacks one.
  static TReportModule Load(const std::filesystem::path& file);

  TReportModule(TReportModule&& other) noexcept;
  TReportModule& operator=(TReportModule&& other) noexcept;
  TReportModule(const TReportModule&) = delete;
  TReportModule& operator=(const TReportModule&) = delete;
  ~TReportModule();

  const std::filesystem::path& File() const { return FFile; }
  // Prints the report whose handle is given; what the module raises passes on unchanged.
  void Imprimir(int32_t report) const { FImprimir(report); }
  // The registered report class. Raises Exception when the module registers none or a class
  // that does not derive from TzkrwBaseDll.
  const TzkrwBaseDllClass& ReportClass() const;

 private:
  using TImprimir = void (*)(int32_t);
  using TClassDll = const TzkrwBaseDllClass* (*)();
  TReportModule(std::filesystem::path file, void* handle, TImprimir imprimir, TClassDll classDll);

  std::filesystem::path FFile;
  void* FHandle = nullptr;
  TImprimir FImprimir = nullptr;
  TClassDll FClassDll = nullptr;
};

}  // namespace zk
