// The policy of helper threads and the one way work starts on one: on a helper when the policy
// has one free, inline when it has none or the thread cannot start.

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/Parallel.h"

namespace zk {
namespace {

TEST(HelperThreads, PolicyTextsAreCountsFromZeroTo1024) {
  struct Case {
    const char* name;
    const char* text;
    int expected;  // -1: refused
  } cases[] = {
      {"none", "0", 0},       {"some", "4", 4},        {"blanks around", " 12\t", 12},
      {"the most", "1024", 1024}, {"too many", "1025", -1}, {"negative", "-1", -1},
      {"empty", "", -1},      {"letters", "four", -1}, {"a fraction", "2.5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<int> parsed = ParseHelperThreads(c.text);
    EXPECT_EQ(parsed.value_or(-1), c.expected);
  }
}

TEST(HelperThreads, WorkRunsOnAHelperOnlyWhileThePolicyHasOneFree) {
  const std::thread::id caller = std::this_thread::get_id();
  THelperThreadsScope one(1);
  EXPECT_EQ(HelperThreads(), 1);
  std::atomic<bool> release{false};
  std::thread::id first, second;
  THelperThread busy([&](bool onHelper) {
    EXPECT_TRUE(onHelper);
    first = std::this_thread::get_id();
    while (!release.load()) std::this_thread::yield();
  });
  EXPECT_TRUE(busy.OnHelper());
  {
    // The one helper is at work: the next work runs here, now.
    THelperThread inline_([&](bool onHelper) {
      EXPECT_FALSE(onHelper);
      second = std::this_thread::get_id();
    });
    EXPECT_FALSE(inline_.OnHelper());
    EXPECT_EQ(second, caller);
  }
  release = true;
  busy.Join();
  EXPECT_NE(first, caller);
  {
    THelperThreadsScope none(0);
    THelperThread inline_([&](bool onHelper) { EXPECT_FALSE(onHelper); });
    EXPECT_FALSE(inline_.OnHelper());
  }
  // Given back when it ended: free again.
  THelperThread again([](bool onHelper) { EXPECT_TRUE(onHelper); });
  EXPECT_TRUE(again.OnHelper());
}

TEST(HelperThreads, AThreadThatCannotStartRunsTheWorkInline) {
  THelperThreadsScope some(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran;
  const THelperThread::TStarter failing = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  THelperThread work([&](bool onHelper) {
    EXPECT_FALSE(onHelper);
    ran = std::this_thread::get_id();
  }, failing);
  EXPECT_FALSE(work.OnHelper());
  EXPECT_EQ(ran, caller);
  // The helper it could not start is free for the next work.
  for (int i = 0; i < 4; ++i) {
    THelperThread next([](bool onHelper) { EXPECT_TRUE(onHelper); });
    EXPECT_TRUE(next.OnHelper());
  }
}

}  // namespace
}  // namespace zk
