#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <ctime>

#include "lib/base/wait.hpp"
#include "lib/cron/cron.hpp"

namespace cron {
namespace {

using namespace std::chrono;

class Counter : public Job {
 public:
  explicit Counter(base::Signal* s) : signal_(s) {}
  void Run() override {
    ++runs;
    signal_->Notify();
  }
  std::atomic<int> runs{0};

 private:
  base::Signal* signal_;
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
  base::Signal fired;
  auto every = std::make_shared<Counter>(&fired);
  auto also = std::make_shared<Counter>(&fired);
  auto never = std::make_shared<Counter>(&fired);
  Cron c;
  ASSERT_FALSE(c.AddJob("* * * * * *", every));
  ASSERT_FALSE(c.AddJob("0 0 0 30 2 *", never));
  c.Start();
  // Added while running: handed to the loop, and seen in its entries.
  ASSERT_FALSE(c.AddJob("@every 1s", also));
  auto entries = c.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(IsZero(entries.back().Next)) << "never sorts last";
  EXPECT_FALSE(IsZero(entries.front().Next));

  auto deadline = steady_clock::now() + seconds(5);
  while ((every->runs < 2 || also->runs < 1) && steady_clock::now() < deadline) {
    fired.Wait(std::stop_token{}, milliseconds(100));
  }
  EXPECT_GE(every->runs.load(), 2);
  EXPECT_GE(also->runs.load(), 1);
  EXPECT_EQ(never->runs.load(), 0);
  for (const Entry& e : c.Entries()) {
    if (e.Job == every) {
      EXPECT_FALSE(IsZero(e.Prev));
      EXPECT_GT(e.Next, e.Prev);
    }
  }
  auto t0 = steady_clock::now();
  c.Stop();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
  int after_stop = every->runs;
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_EQ(every->runs.load(), after_stop) << "nothing fires after Stop";
}

TEST(Cron, StopsAtOnceWhenNothingIsDue) {
  Cron c;
  ASSERT_FALSE(c.AddFunc("@yearly", [] {}));
  c.Start();
  auto t0 = steady_clock::now();
  c.Stop();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
  // A scheduler that was never started stops as a no-op, and so does the
  // destructor of a stopped one.
  Cron idle;
  idle.Stop();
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
    Cron c;
    ASSERT_FALSE(c.AddFunc("* * * * * *", [] {}));
    EXPECT_EQ(c.Start().message(), "cron: the scheduler did not start: cannot start a thread: none left");
    auto t0 = steady_clock::now();
    c.Stop();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(100));
    EXPECT_EQ(c.Entries().size(), 1u) << "still stopped: entries are read directly";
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
  EXPECT_TRUE(failed.Wait(std::stop_token{}, seconds(5)));
  c.Stop();
  SetThreadMaker(nullptr);
  std::lock_guard lock(mu);
  EXPECT_EQ(error, "cron: an action did not run: cannot start a thread: none left");
}

}  // namespace
}  // namespace cron
