#include "host/report/zkObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwReport.h"
#include "tests/support/Memory.h"

namespace zk {
namespace {

bool IsLow(const void* p) {
  return reinterpret_cast<uintptr_t>(p) < (uintptr_t{1} << 31);
}

TEST(ReportHandles, OnlyAHandleOfALiveObjectGivesItBack) {
  TzkReportDefinition def;
  auto report = std::make_unique<TzkrwReport>(def);
  auto item = std::make_unique<TzkpqParamItem>("pModelo", "1");
  auto freed = std::make_unique<TzkpqParamItem>("pTipo", "Sai");
  const int32_t freedHandle = freed->Handle();
  freed.reset();

  struct Case {
    const char* name;
    int32_t handle;
    TzkObject* expected;
  } cases[] = {
      {"zero", 0, nullptr},
      {"never an object", 0x12345678, nullptr},
      {"negative", -8, nullptr},
      {"lowest", INT32_MIN, nullptr},
      {"inside a live object", report->Handle() + 4, nullptr},
      {"freed object", freedHandle, nullptr},
      {"live object of another class", item->Handle(), item.get()},
      {"live report", report->Handle(), report.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TzkObject::FromHandle(c.handle), c.expected);
  }
  // Telling the classes apart is then a checked cast of a live object.
  EXPECT_EQ(dynamic_cast<TzkrwReport*>(TzkObject::FromHandle(item->Handle())), nullptr);
  EXPECT_EQ(dynamic_cast<TzkrwReport*>(TzkObject::FromHandle(report->Handle())), report.get());
}

TEST(ReportHandles, HeapObjectsLiveInLowMemoryAndTheirHandleIsTheirAddress) {
  TzkReportDefinition def;
  auto report = std::make_unique<TzkrwReport>(def);
  ASSERT_TRUE(IsLow(report.get()));
  EXPECT_EQ(static_cast<intptr_t>(report->Handle()), reinterpret_cast<intptr_t>(report.get()));
  // A member of a heap report lies inside it, so it is low too.
  EXPECT_NE(report->GetParams().Handle(), 0);
  EXPECT_EQ(TzkObject::FromHandle(report->GetParams().Handle()), &report->GetParams());

  // An object too large for the size classes gets a mapping of its own, low as well.
  struct Big : TzkObject {
    std::array<char, 200000> Bytes{};
  };
  auto big = std::make_unique<Big>();
  EXPECT_TRUE(IsLow(big.get()));
  EXPECT_TRUE(IsLow(big->Bytes.data() + big->Bytes.size() - 1));
  big->Bytes.back() = 'x';
  EXPECT_EQ(TzkObject::FromHandle(big->Handle()), big.get());
}

TEST(ReportHandles, ObjectOutsideLowMemoryHasNoHandle) {
  // Made in place, not by TzkObject's operator new, in memory above 4 GiB (a stack may lie
  // in low memory: on Windows the main thread's does).
  test::THighMemory memory(sizeof(TzkpqParamItem));
  auto* item = ::new (memory.Data()) TzkpqParamItem("pModelo", "1");
  ASSERT_FALSE(IsLow(item));
  EXPECT_EQ(item->Handle(), 0);
  item->~TzkpqParamItem();
}

TEST(ReportHandles, ConcurrentAllocationGivesDistinctLiveLowObjects) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::array<int, kThreads> failures{};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<std::unique_ptr<TzkpqParamItem>> kept;
      for (int i = 0; i < kRounds; ++i) {
        kept.push_back(
            std::make_unique<TzkpqParamItem>("p", std::string(static_cast<size_t>(i % 300), 'x')));
        TzkpqParamItem& mine = *kept.back();
        if (!IsLow(&mine) || TzkObject::FromHandle(mine.Handle()) != &mine ||
            mine.Value().size() != static_cast<size_t>(i % 300)) {
          ++failures[static_cast<size_t>(t)];
        }
        if (i % 3 == 0) kept.erase(kept.begin() + static_cast<long>(kept.size() / 2));
      }
      for (const auto& item : kept) {
        if (item->Name() != "p") ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace zk
