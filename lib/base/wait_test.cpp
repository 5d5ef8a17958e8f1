#include "lib/base/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lib/base/testing.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::EndsWithin;
using testing::kPromptly;

// The waits below are an hour long: one that a stop does not wake is still
// waiting when kPromptly is up, however busy the machine. What they share
// with their thread is shared, as such a wait outlives the test.
TEST(SleepFor, RunsOutOrEndsAtOnceOnStop) {
  auto src = std::make_shared<std::stop_source>();
  EXPECT_TRUE(SleepFor(src->get_token(), 5ms));

  // A stop wakes a long sleep, which says it was stopped.
  auto ran_out = std::make_shared<std::atomic<bool>>(true);
  std::jthread stopper([src] {
    std::this_thread::sleep_for(20ms);
    src->request_stop();
  });
  EXPECT_TRUE(EndsWithin(kPromptly, [src, ran_out] { *ran_out = SleepFor(src->get_token(), 1h); }))
      << "a stop did not wake the sleep";
  EXPECT_FALSE(*ran_out);

  // Already stopped: returns without waiting.
  *ran_out = true;
  EXPECT_TRUE(EndsWithin(kPromptly, [src, ran_out] { *ran_out = SleepFor(src->get_token(), 1h); }))
      << "a sleep on a stopped token waited";
  EXPECT_FALSE(*ran_out);
}

// Several threads sleep in short steps on one stop token until it is
// stopped, round after round: every stop must end every loop. A lost wake-up
// in the C++ library's waits (the stop callback being removed while the stop
// request runs it) would leave a loop hanging for ever, so a round whose
// loops have not ended in seconds fails the test and its threads are left
// behind.
TEST(SleepFor, EveryStopEndsEveryLoopOfShortSleeps) {
  constexpr int kSleepers = 4, kRounds = 400;
  int stuck_round = -1;
  for (int round = 0; round < kRounds && stuck_round < 0; ++round) {
    std::stop_source src;
    auto running = std::make_shared<std::atomic<int>>(kSleepers);
    for (int i = 0; i < kSleepers; ++i) {
      std::thread([tok = src.get_token(), running] {
        while (SleepFor(tok, 100us)) {
        }
        --*running;
      }).detach();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 200));
    src.request_stop();
    auto t0 = Steady::now();
    while (*running > 0 && Steady::now() - t0 < kPromptly) std::this_thread::sleep_for(1ms);
    if (*running > 0) stuck_round = round;
  }
  EXPECT_EQ(stuck_round, -1) << "a stop request did not end a sleep";
}

TEST(OneSlot, TryPutNeverBlocksAndDropsWhenFull) {
  OneSlot<int> slot;
  EXPECT_TRUE(slot.TryPut(1));
  EXPECT_FALSE(slot.TryPut(2));  // dropped, no wait
  std::stop_source src;
  EXPECT_EQ(slot.Take(src.get_token()), 1);
  EXPECT_EQ(slot.TryTake(), std::nullopt);
  EXPECT_EQ(slot.Take(src.get_token(), 5ms), std::nullopt);

  std::jthread producer([&] {
    std::this_thread::sleep_for(10ms);
    slot.TryPut(7);
  });
  EXPECT_EQ(slot.Take(src.get_token()), 7);

  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    src.request_stop();
  });
  EXPECT_EQ(slot.Take(src.get_token()), std::nullopt);
}

TEST(Signal, WaitsOnSeveralSources) {
  Signal sig;
  OneSlot<int> firings(&sig);
  Queue<std::string> events(&sig);
  std::stop_source src;

  // A notification before the wait is not lost.
  events.Put("created");
  EXPECT_TRUE(sig.Wait(src.get_token(), 1s));
  EXPECT_EQ(events.TryTake(), "created");
  EXPECT_FALSE(sig.Wait(src.get_token(), 5ms));  // nothing pending: times out

  std::jthread producer([&] {
    std::this_thread::sleep_for(10ms);
    firings.TryPut(3);
  });
  EXPECT_TRUE(sig.Wait(src.get_token()));
  EXPECT_EQ(firings.TryTake(), 3);

  // A stop wakes a wait whose time is far off.
  auto stop = std::make_shared<std::stop_source>();
  auto shared = std::make_shared<Signal>();
  auto notified = std::make_shared<std::atomic<bool>>(true);
  std::jthread stopper([stop] {
    std::this_thread::sleep_for(10ms);
    stop->request_stop();
  });
  EXPECT_TRUE(EndsWithin(kPromptly, [stop, shared, notified] { *notified = shared->Wait(stop->get_token(), 1h); }))
      << "a stop did not wake the wait";
  EXPECT_FALSE(*notified);
}

TEST(Queue, KeepsOrder) {
  Queue<int> q;
  for (int i = 0; i < 5; ++i) q.Put(i);
  std::stop_source src;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Take(src.get_token()), i);
  EXPECT_EQ(q.Take(src.get_token(), 1ms), std::nullopt);
}

}  // namespace
}  // namespace base
