// The module loaded as the host loads it: dlopen (LoadLibrary), then its two exports by name;
// and what each library of the build exports, read from its file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "host/report/zkrwBaseDll.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/os/DynamicLibrary.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/Exports.h"

namespace zk {
namespace {

using ImprimirFn = void (*)(int32_t);
using ClassDllFn = const TzkrwBaseDllClass* (*)();

std::filesystem::path ModulePath(const char* name) {
  return std::filesystem::path(ZK_BINARY_DIR) / "lib" / (std::string(name) + os::LibrarySuffix());
}

// One loaded module and its two exports.
class LoadedModule {
 public:
  explicit LoadedModule(const std::filesystem::path& path)
      : FHandle(os::LoadLibraryAt(path)) {
    if (FHandle == nullptr) throw std::runtime_error(path.string() + ": " + os::LibraryError());
    Imprimir = reinterpret_cast<ImprimirFn>(os::FindLibrarySymbol(FHandle, "Imprimir"));
    ClassDll = reinterpret_cast<ClassDllFn>(os::FindLibrarySymbol(FHandle, "ClassDll"));
    if (Imprimir == nullptr || ClassDll == nullptr) {
      throw std::runtime_error(path.string() + ": the exports are missing");
    }
  }
  ~LoadedModule() { os::UnloadLibrary(FHandle); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  ImprimirFn Imprimir = nullptr;
  ClassDllFn ClassDll = nullptr;

 private:
  void* FHandle;
};

class ModuleEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Module = new LoadedModule(ModulePath("zkfisorconferenciaduplic"));
    NoClass = new LoadedModule(ModulePath("zkmodule_noclass"));
  }
  static void TearDownTestSuite() {
    delete Module;
    delete NoClass;
    Module = NoClass = nullptr;
  }

  ModuleEntryTest() : FReport(std::make_unique<TzkrwReport>(FDefinition)) {
    test::OpenBills(*FReport, "Sai");
    FReport->GetParams().SetValues("pTipo", "Sai");
    FReport->GetParams().SetValues("pModelo", "4");  // no printout: no database needed
  }

  // Calls Imprimir and answers the exception it raised, with its dynamic type's name.
  struct Raised {
    std::string Type;
    std::string Message;
  };
  static Raised Call(ImprimirFn imprimir, int32_t handle) {
    try {
      imprimir(handle);
    } catch (const Exception& e) {
      return {typeid(e).name(), e.Message()};
    }
    return {"(nothing raised)", ""};
  }

  static inline LoadedModule* Module = nullptr;
  static inline LoadedModule* NoClass = nullptr;
  TzkReportDefinition FDefinition = test::BillsDefinition();
  std::unique_ptr<TzkrwReport> FReport;
};

TEST_F(ModuleEntryTest, ExportsExactlyImprimirAndClassDll) {
  for (const char* file : {"zkfisorconferenciaduplic", "zkmodule_noclass"}) {
    SCOPED_TRACE(file);
    EXPECT_THAT(test::ExportedSymbols(ModulePath(file)),
                ::testing::ElementsAre("ClassDll", "Imprimir"));
  }
}

// The names among `exports` that hold `part`.
std::vector<std::string> Holding(const std::set<std::string>& exports, const std::string& part) {
  std::vector<std::string> found;
  std::copy_if(exports.begin(), exports.end(), std::back_inserter(found),
               [&](const std::string& name) { return name.find(part) != std::string::npos; });
  return found;
}

// The host library exports what the module and the program use, marked ZK_API, and not the
// rest of its code (a DLL with nothing marked would export everything).
TEST(LibraryExports, TheHostLibraryExportsWhatIsMarked) {
  const std::filesystem::path library =
      os::LibraryPathOf(reinterpret_cast<const void*>(&os::LibrarySuffix));
  ASSERT_FALSE(library.empty());
  const std::set<std::string> exports = test::ExportedSymbols(library);
  for (const char* marked : {"_ZTIN2zk9ExceptionE", "_ZTIN2zk14EDatabaseErrorE", "ExecutarSQL",
                             "ToPositional", "LoadLibraryAt"}) {
    SCOPED_TRACE(marked);
    EXPECT_THAT(Holding(exports, marked), ::testing::Not(::testing::IsEmpty()));
  }
  for (const char* unmarked : {"OpenSqliteConnection", "ParallelFor"}) {
    SCOPED_TRACE(unmarked);
    EXPECT_THAT(Holding(exports, unmarked), ::testing::IsEmpty());
  }
}

// A plug-in exports its entry point at most: nothing else of the project's code.
TEST(LibraryExports, PluginsExportOnlyTheirEntryPoint) {
  struct Case {
    const char* file;
    std::vector<std::string> entry;  // its exports that name the project's code
  };
  std::vector<Case> cases;
  if (ZK_WITH_POSTGRES) cases.push_back({"zkpg", {}});  // registers its driver as it loads
  if (ZK_WITH_PDF) cases.push_back({"zkpdf", {"zkCreatePdfDocument"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> own;
    for (const std::string& name : test::ExportedSymbols(ModulePath(c.file))) {
      if (name.rfind("zk", 0) == 0 || name.find("2zk") != std::string::npos) own.push_back(name);
    }
    EXPECT_EQ(own, c.entry);
  }
}

TEST_F(ModuleEntryTest, PrintsALiveReportAndFreesTheInstance) {
  // The run leaves sections 2 and 3 enabled and the event empty, so these show it ran.
  FReport->GetSections(2).Enabled = false;
  FReport->GetSections(3).Enabled = false;
  FReport->SetOnAfterSection([](TzkObject*, int) {});
  const int before = TzkrwBaseDll::LiveInstances();
  Module->Imprimir(FReport->Handle());
  EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
  EXPECT_TRUE(FReport->GetSections(2).Enabled);
  EXPECT_TRUE(FReport->GetSections(3).Enabled);
  EXPECT_FALSE(FReport->OnAfterSection());
}

TEST_F(ModuleEntryTest, ClassDllHandsOutTheReportClassOnEveryCall) {
  const TzkrwBaseDllClass* first = Module->ClassDll();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Module->ClassDll(), first);
  EXPECT_STREQ(first->ClassName(), "TzkFisORConferenciaDuplic");
  EXPECT_TRUE(first->InheritsFrom(TzkrwBaseDllClass::Base()));

  const int before = TzkrwBaseDll::LiveInstances();
  {
    std::unique_ptr<TzkrwBaseDll> instance = first->Create(*FReport);
    EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before + 1);
    EXPECT_EQ(&instance->Report(), FReport.get());
    EXPECT_EQ(instance->Versao(), "[versao: 1.1.3.0]");
  }
  EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
}

TEST_F(ModuleEntryTest, WithoutARegisteredClassNoInstanceIsMade) {
  EXPECT_EQ(NoClass->ClassDll(), nullptr);
  const int before = TzkrwBaseDll::LiveInstances();
  const Raised raised = Call(NoClass->Imprimir, FReport->Handle());
  EXPECT_EQ(raised.Type, typeid(Exception).name());
  EXPECT_EQ(raised.Message, "FClassDll está nil.");
  EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
}

// Whatever the run raises reaches the host as the very type it raised, after the instance is
// freed: thrown by the module itself, by the host's library inside the run, or by the engine.
TEST_F(ModuleEntryTest, AFailingRunFreesTheInstanceAndPassesTheExceptionOn) {
  TzkReportDefinition withoutSection3 = test::BillsDefinition(3);
  struct Case {
    const char* name;
    const TzkReportDefinition* definition;
    const char* tipo;
    const char* modelo;
    std::string type;
    std::string message;
  } cases[] = {
      {"a direction that is no plain word", &FDefinition, "Sai'", "4", typeid(Exception).name(),
       "Direção inválida em \"pTipo\": \"Sai'\" (use letras e dígitos, como \"Ent\" ou \"Sai\")"},
      {"a report without section 3", &withoutSection3, "Sai", "4", typeid(Exception).name(),
       "Seção 3 não existe no relatório."},
      {"a query without a database", &FDefinition, "Sai", "1", typeid(EDatabaseError).name(),
       "No database connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = std::make_unique<TzkrwReport>(*c.definition);
    test::OpenBills(*report, c.tipo);
    report->GetParams().SetValues("pTipo", c.tipo);
    report->GetParams().SetValues("pModelo", c.modelo);
    const int before = TzkrwBaseDll::LiveInstances();
    const Raised raised = Call(Module->Imprimir, report->Handle());
    EXPECT_EQ(raised.Type, c.type);
    EXPECT_EQ(raised.Message, c.message);
    EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
    EXPECT_FALSE(report->OnAfterSection());
  }
}

}  // namespace
}  // namespace zk
