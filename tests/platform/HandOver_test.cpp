// The hand-over of batches between two threads: every batch in order within its bounds
// (also where a consumer waits for more batches than there is room for), batches reused up to
// the spare limit, and the ends: close, stop and a consumer's failure, each reaching a side
// that sleeps.

#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zk {
namespace {

// Runs THandOver with batches of integers between a producer and a consumer. A batch travels as a
// unique_ptr: Acquire gives it to the producer, Put queues it, Take or TakeAll passes it to the
// consumer, and GiveBack or the next Take or TakeAll returns it for reuse. Close lets the consumer
// drain the queue before it gets its null or false, while Stop and Fail end the exchange early.
// Each thread is joined before the test judges what it did.
struct TNumbers {
  std::vector<int> Values;
};

// Counts the batches out at once and the batches made, from both threads.
struct TTally {
  // Raised after Acquire returns and lowered before the batch goes back, so it can lag behind the
  // true number but never exceed it. A peak above the limit is therefore a real breach.
  std::atomic<int> Out{0};
  std::atomic<int> MostOut{0};
  std::atomic<int> Made{0};
  void Acquired() {
    const int out = ++Out;
    int most = MostOut.load();
    // A failed exchange reloads most, so the loop ends once this peak is stored or one at least as
    // high is already there.
    while (out > most && !MostOut.compare_exchange_weak(most, out)) {
    }
  }
};

TEST(HandOverTest, EveryBatchArrivesInOrderWithinItsBounds) {
  struct TCase {
    const char* Name;
    THandOverLimits Limits;
    bool TakeAll;
  };
  // With Out = 3 and WakeAfter = 8 the eighth batch can never come while three are out, so that
  // run finishes only if the consumer is woken earlier.
  const TCase cases[] = {
      {"one batch at a time", {.Out = 1}, false},
      {"a few in flight", {.Out = 4}, false},
      {"woken after more than the room", {.Out = 3, .WakeAfter = 8}, false},
      {"woken after a batch of eight", {.Out = 64, .WakeAfter = 8}, false},
      {"a few waiting, taken all at once", {.Out = 9, .Waiting = 4}, true},
  };
  constexpr int kBatches = 2000;
  constexpr int kPerBatch = 5;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THandOver<TNumbers> handOver(c.Limits);
    TTally tally;
    std::thread producer([&] {
      for (int b = 0; b < kBatches; ++b) {
        std::unique_ptr<TNumbers> batch = handOver.Acquire([&] {
          ++tally.Made;
          return std::make_unique<TNumbers>();
        });
        ASSERT_NE(batch, nullptr);
        tally.Acquired();
        EXPECT_TRUE(batch->Values.empty()) << "a batch comes back as it was given back";
        // Batch 3 holds 15 to 19, and the whole stream is 0 to 9999. Each value equals its place
        // in seen, so a lost, repeated or swapped batch shows up there.
        for (int i = 0; i < kPerBatch; ++i) batch->Values.push_back(b * kPerBatch + i);
        handOver.Put(std::move(batch));
      }
      handOver.Close();
    });
    std::vector<int> seen;
    if (c.TakeAll) {
      std::deque<std::unique_ptr<TNumbers>> taken;
      std::vector<std::unique_ptr<TNumbers>> used;
      while (handOver.TakeAll(taken, used)) {
        EXPECT_LE(taken.size(), c.Limits.Waiting);
        for (; !taken.empty(); taken.pop_front()) {
          seen.insert(seen.end(), taken.front()->Values.begin(), taken.front()->Values.end());
          taken.front()->Values.clear();
          --tally.Out;
          used.push_back(std::move(taken.front()));
        }
      }
    } else {
      std::unique_ptr<TNumbers> held;
      // The emptied batch goes back in the same call that fetches the next one. It must be cleared
      // first, since the producer expects reused batches to be empty.
      while ((held = handOver.Take(std::move(held))) != nullptr) {
        seen.insert(seen.end(), held->Values.begin(), held->Values.end());
        held->Values.clear();
        --tally.Out;  // given back by the next Take
      }
    }
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
    // joinable std::thread ends the process.
    producer.join();
    ASSERT_EQ(seen.size(), size_t{kBatches * kPerBatch});
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
    EXPECT_LE(tally.MostOut.load(), static_cast<int>(c.Limits.Out));
    EXPECT_LE(tally.Made.load(), static_cast<int>(c.Limits.Out)) << "batches are reused";
  }
}

TEST(HandOverTest, CloseHandsOverWhatCameBeforeItAndStopWhatWaits) {
  THandOver<TNumbers> handOver({.Out = 3});
  // Two batches fit within Out = 3, so this single thread never has to sleep for room.
  for (int i = 0; i < 2; ++i) {
    auto batch = handOver.Acquire();
    batch->Values.push_back(i);
    handOver.Put(std::move(batch));
  }
  handOver.Close();
  auto first = handOver.Take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Values, std::vector<int>{0});
  auto second = handOver.Take(std::move(first));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Values, std::vector<int>{1});
  EXPECT_EQ(handOver.Take(std::move(second)), nullptr);
  EXPECT_FALSE(handOver.Stopped());

  // Stopped: what waits is dropped, and nothing more is handed over.
  THandOver<TNumbers> stopped({.Out = 3});
  stopped.Put(stopped.Acquire());
  stopped.Stop();
  EXPECT_TRUE(stopped.Stopped());
  EXPECT_EQ(stopped.Take(), nullptr);
  EXPECT_EQ(stopped.Acquire(), nullptr);
}

TEST(HandOverTest, KeepsNoMoreSpareBatchesThanItsLimit) {
  THandOver<TNumbers> handOver({.Out = 3, .Spare = 1});
  std::unique_ptr<TNumbers> a = handOver.Acquire();
  std::unique_ptr<TNumbers> b = handOver.Acquire();
  const TNumbers* kept = a.get();
  // Given back first, so this one becomes the spare. The first Acquire below reuses it without
  // calling make, and the second has to make a new batch.
  handOver.GiveBack(std::move(a));
  handOver.GiveBack(std::move(b));  // freed: one spare is kept
  int made = 0;
  auto make = [&] {
    ++made;
    return std::make_unique<TNumbers>();
  };
  std::unique_ptr<TNumbers> c = handOver.Acquire(make);
  std::unique_ptr<TNumbers> d = handOver.Acquire(make);
  EXPECT_EQ(c.get(), kept);
  EXPECT_EQ(made, 1);
}

TEST(HandOverTest, StopWakesASideThatSleeps) {
  using namespace std::chrono_literals;
  {
    // A producer asleep for room.
    THandOver<TNumbers> handOver({.Out = 1});
    std::unique_ptr<TNumbers> held = handOver.Acquire();
    std::atomic<bool> woken{false};
    std::thread producer([&] {
      EXPECT_EQ(handOver.Acquire(), nullptr);
      woken = true;
    });
    // Gives the producer time to fall asleep. If it starts late, Acquire still returns null after
    // Stop, so a slow machine cannot fail the test.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woken.load());
    handOver.Stop();
    producer.join();
    EXPECT_TRUE(woken.load());
    handOver.GiveBack(std::move(held));
  }
  {
    // A consumer asleep for batches, to be woken after more than ever come.
    THandOver<TNumbers> handOver({.Out = 4, .WakeAfter = 3});
    std::thread consumer([&] { EXPECT_EQ(handOver.Take(), nullptr); });
    std::this_thread::sleep_for(20ms);
    handOver.Stop();
    consumer.join();
  }
}

TEST(HandOverTest, AConsumersFailureStopsTheProducerAndIsRaisedOnce) {
  THandOver<TNumbers> handOver({.Out = 2});
  std::thread consumer([&] {
    std::unique_ptr<TNumbers> batch = handOver.Take();
    ASSERT_NE(batch, nullptr);
    handOver.Fail(std::make_exception_ptr(std::runtime_error("the sink broke")));
  });
  std::unique_ptr<TNumbers> batch;
  int handed = 0;
  // Only the failure ends this loop. No batch is given back, so with Out = 2 at most two are
  // handed over before Acquire has to wait for Fail.
  while ((batch = handOver.Acquire()) != nullptr) {
    handOver.Put(std::move(batch));
    ++handed;
  }
  consumer.join();
  EXPECT_GE(handed, 1);
  try {
    handOver.RaiseFailure();
    ADD_FAILURE() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the sink broke");
  }
  EXPECT_NO_THROW(handOver.RaiseFailure()) << "raised once";
  handOver.Stop();
  EXPECT_NO_THROW(handOver.RaiseFailure());
}

}  // namespace
}  // namespace zk
