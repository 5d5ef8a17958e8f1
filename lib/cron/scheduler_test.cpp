#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <ctime>

#include "lib/base/testing.hpp"
#include "lib/base/wait.hpp"
#include "lib/cron/cron.hpp"

namespace cron {
namespace {

using namespace std::chrono;
using base::testing::kPromptly;

// Stops `c` on a thread of its own; false when the stop has not ended within
// kPromptly. A stop that hangs still uses its scheduler, which is then left
// to it, never freed.
bool StopsPromptly(std::unique_ptr<Cron>& c) {
  Cron* raw = c.get();
  if (base::testing::EndsWithin(kPromptly, [raw] { raw->Stop(); })) return true;
  (void)c.release();
  return false;
}

// Counts every thread that a scheduler started meanwhile makes, for its
// loop and for each firing.
std::atomic<int> g_threads_made{0};
struct CountThreads {
  CountThreads() {
    g_threads_made = 0;
    SetThreadMaker([](std::function<void()> body) -> base::Result<std::thread> {
      ++g_threads_made;
      return std::thread(std::move(body));
    });
  }
  ~CountThreads() { SetThreadMaker(nullptr); }
};

class Counter : public Job {
 public:
  explicit Counter(std::shared_ptr<base::Signal> s) : signal_(std::move(s)) {}
  void Run() override {
    ++runs;
    signal_->Notify();
  }
  std::atomic<int> runs{0};

 private:
  std::shared_ptr<base::Signal> signal_;
};

TEST(Cron, BadTextAddsNothing) {
  Cron c;
  EXPECT_EQ(c.AddFunc("61 * * * * *", [] {}).message(), "End of range (61) above maximum (59): 61");
  EXPECT_TRUE(c.Entries().empty());
  EXPECT_FALSE(c.AddFunc("@hourly", [] {}));
  auto e = c.Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(IsZero(e[0].Next)) << "not started: nothing computed yet";
}

TEST(Cron, RunsEntriesAtTheirTimes) {
  static char tz[] = "TZ=UTC0";
  putenv(tz);
  tzset();
  // Shared with the scheduler: one whose stop hangs outlives the test.
  auto fired = std::make_shared<base::Signal>();
  auto every = std::make_shared<Counter>(fired);
  auto also = std::make_shared<Counter>(fired);
  auto never = std::make_shared<Counter>(fired);
  CountThreads counting;
  auto c = std::make_unique<Cron>();
  ASSERT_FALSE(c->AddJob("* * * * * *", every));
  ASSERT_FALSE(c->AddJob("0 0 0 30 2 *", never));
  c->Start();
  // Added while running: handed to the loop, and seen in its entries.
  ASSERT_FALSE(c->AddJob("@every 1s", also));
  auto entries = c->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(IsZero(entries.back().Next)) << "never sorts last";
  EXPECT_FALSE(IsZero(entries.front().Next));

  // Bounded only so that an entry that never fires fails instead of hanging.
  auto deadline = steady_clock::now() + seconds(60);
  while ((every->runs < 2 || also->runs < 1) && steady_clock::now() < deadline) {
    fired->Wait(std::stop_token{}, milliseconds(100));
  }
  EXPECT_GE(every->runs.load(), 2);
  EXPECT_GE(also->runs.load(), 1);
  EXPECT_EQ(never->runs.load(), 0);
  for (const Entry& e : c->Entries()) {
    if (e.Job == every) {
      EXPECT_FALSE(IsZero(e.Prev));
      EXPECT_GT(e.Next, e.Prev);
    }
  }
  // That a stop wakes the loop at once, rather than at its next firing, is
  // the next test's; here it must only be seen. A firing begun before the
  // stop may still be running; the threads the loop made show that none
  // begins after it.
  ASSERT_TRUE(StopsPromptly(c)) << "the loop did not see the stop";
  int made = g_threads_made;
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(g_threads_made.load(), made) << "nothing fires after Stop";
}

// The loop sleeps until next year: only a stop that wakes it ends it within
// seconds.
TEST(Cron, StopsAtOnceWhenNothingIsDue) {
  auto c = std::make_unique<Cron>();
  ASSERT_FALSE(c->AddFunc("@yearly", [] {}));
  ASSERT_FALSE(c->Start());
  EXPECT_TRUE(StopsPromptly(c)) << "the stop did not wake the loop";
  // A scheduler that was never started stops as a no-op, and so does the
  // destructor of a stopped one.
  auto idle = std::make_unique<Cron>();
  EXPECT_TRUE(StopsPromptly(idle)) << "the stop waited for a loop that never ran";
}

// Without a thread for its loop the scheduler does not start (and a stop, or
// its end, does not wait for a loop that never ran); without one for a
// firing, the failure goes to the error handler.
TEST(Cron, NoThreadIsAnError) {
  static std::atomic<int> threads_left;
  SetThreadMaker([](std::function<void()> body) -> base::Result<std::thread> {
    if (threads_left.fetch_sub(1) <= 0) return base::Fail(base::Error("cannot start a thread: none left"));
    return std::thread(std::move(body));
  });
  {
    threads_left = 0;
    auto c = std::make_unique<Cron>();
    ASSERT_FALSE(c->AddFunc("* * * * * *", [] {}));
    EXPECT_EQ(c->Start().message(), "cron: the scheduler did not start: cannot start a thread: none left");
    ASSERT_TRUE(StopsPromptly(c)) << "the stop waited for a loop that never ran";
    EXPECT_EQ(c->Entries().size(), 1u) << "still stopped: entries are read directly";
  }
  threads_left = 1;
  base::Signal failed;
  std::mutex mu;
  std::string error;
  Cron c;
  c.OnError([&](const base::Error& err) {
    std::lock_guard lock(mu);
    error = err.message();
    failed.Notify();
  });
  ASSERT_FALSE(c.AddFunc("* * * * * *", [] {}));
  ASSERT_FALSE(c.Start());
  EXPECT_TRUE(failed.Wait(std::stop_token{}, seconds(60)));
  c.Stop();
  SetThreadMaker(nullptr);
  std::lock_guard lock(mu);
  EXPECT_EQ(error, "cron: an action did not run: cannot start a thread: none left");
}

}  // namespace
}  // namespace cron
