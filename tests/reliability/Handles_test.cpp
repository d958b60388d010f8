// Imprimir reached through dlsym of the built module, and of the same module without the start-up
// code that registers its report class, with handles that name no live report: every one gets
// the same refusal with its own eight hex digits from both, and nothing is read at the address a
// handle names. Run under the sanitizers, a read of freed or unmapped memory would stop the test.

#include "platform/os/DynamicLibrary.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwBaseDll.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"

namespace zk::reliability {
namespace {

// A handle as eight upper-case hexadecimal digits of its 32 bits, written by the C library
// (not by the IntToHex8 of the messages under test).
std::string Hex8(int32_t handle) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<uint32_t>(handle)));
  return text;
}


using TImprimir = void (*)(int32_t);
using TClassDll = const TzkrwBaseDllClass* (*)();

// One loaded module and its Imprimir.
struct TLoadedModule {
  void* Library = nullptr;
  TImprimir Imprimir = nullptr;
};

class HandlesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"zkfisorconferenciaduplic", "zkmodule_noclass"}) {
      const std::filesystem::path file =
          std::filesystem::path(ZK_BINARY_DIR) / "lib" / (std::string(name) + os::LibrarySuffix());
      TLoadedModule module;
      module.Library = os::LoadLibraryAt(file);
      ASSERT_NE(module.Library, nullptr) << os::LibraryError();
      module.Imprimir = reinterpret_cast<TImprimir>(os::FindLibrarySymbol(module.Library, "Imprimir"));
      ASSERT_NE(module.Imprimir, nullptr) << name;
      Modules.push_back(module);
    }
    ClassDll = reinterpret_cast<TClassDll>(os::FindLibrarySymbol(Modules[0].Library, "ClassDll"));
    ASSERT_NE(ClassDll, nullptr);
  }
  static void TearDownTestSuite() {
    for (const TLoadedModule& module : Modules) {
      if (module.Library != nullptr) os::UnloadLibrary(module.Library);
    }
    Modules.clear();
  }
  void SetUp() override { SetUserLocale("pt_BR"); }

  // The exception Imprimir raised: its type and message.
  static std::pair<std::string, std::string> Call(TImprimir imprimir, int32_t handle) {
    try {
      imprimir(handle);
    } catch (const Exception& e) {
      return {typeid(e).name(), e.Message()};
    }
    return {"(nothing raised)", ""};
  }
  // Refused by both modules, with no instance of the report class left behind.
  static void ExpectRefused(int32_t handle) {
    for (size_t i = 0; i < Modules.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "the module" : "the module without its class");
      const int before = TzkrwBaseDll::LiveInstances();
      const auto [type, message] = Call(Modules[i].Imprimir, handle);
      EXPECT_EQ(type, typeid(Exception).name());
      EXPECT_EQ(message, "Erro: Endereço: " + Hex8(handle) + " nao é de relatório.");
      EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
    }
  }

  static inline std::vector<TLoadedModule> Modules;
  static inline TClassDll ClassDll = nullptr;
  const TzkReportDefinition FDefinition =
      LoadDefinitionFile(std::filesystem::path(ZK_SOURCE_DIR) / "reports" /
                         "conferencia_duplicatas.json")
          .Definition;
};

TEST_F(HandlesTest, HandlesThatNameNoObjectAreRefused) {
  struct Case {
    const char* name;
    int32_t handle;
    const char* hex;
  } cases[] = {
      {"zero", 0, "00000000"},
      {"one", 1, "00000001"},
      {"small", 16, "00000010"},
      {"a page-sized value", 4096, "00001000"},
      {"minus one", -1, "FFFFFFFF"},
      {"negative, as its 32-bit two's complement", -2, "FFFFFFFE"},
      {"the lowest", INT32_MIN, "80000000"},
      {"the highest", INT32_MAX, "7FFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Hex8(c.handle), c.hex);
    ExpectRefused(c.handle);
  }
}

TEST_F(HandlesTest, RandomHandlesAreRefused) {
  // A report lives while the values are tried, so that the registry is not empty.
  auto report = std::make_unique<TzkrwReport>(FDefinition);
  std::mt19937 random(20260222);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  int tried = 0;
  for (int i = 0; i < 2000; ++i) {
    const int32_t handle = any(random);
    if (handle == report->Handle()) continue;
    SCOPED_TRACE(Hex8(handle));
    ExpectRefused(handle);
    ++tried;
    if (HasFailure()) break;
  }
  EXPECT_GT(tried, 1990);
}

TEST_F(HandlesTest, ObjectsThatAreNoLiveReportAreRefused) {
  auto report = std::make_unique<TzkrwReport>(FDefinition);
  // The label is made before the report is freed, so that it cannot take the freed one's place.
  auto label = std::make_unique<TzkLabel>("etiPessoa", false);
  const int32_t freed = std::make_unique<TzkrwReport>(FDefinition)->Handle();
  auto params = std::make_unique<TzkpqPowerParam>();
  std::unique_ptr<TzkrwBaseDll> instance = ClassDll()->Create(*report);
  auto item = std::make_unique<TzkpqParamItem>("pTipo", "Sai");
  const int32_t base = report->Handle();
  struct Case {
    const char* name;
    int32_t handle;
  } cases[] = {
      {"a freed report", freed},
      {"a label", label->Handle()},
      {"a parameter collection", params->Handle()},
      {"a parameter", item->Handle()},
      {"an instance of the report class", instance->Handle()},
      {"inside a live report", base + 8},
      {"just before a live report", base - 8},
      {"a live report's address plus one", base + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, 0) << "the object must have a handle";
    ExpectRefused(c.handle);
  }
  // The report itself is accepted: with no model to print, the run does nothing.
  report->GetParams().SetValues("pTipo", "Sai");
  report->GetParams().SetValues("pModelo", "4");
  instance.reset();
  const auto [type, message] = Call(Modules[0].Imprimir, report->Handle());
  EXPECT_EQ(type, "(nothing raised)") << message;
}

}  // namespace
}  // namespace zk::reliability
