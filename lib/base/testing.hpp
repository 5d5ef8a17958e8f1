// Helpers that tests of every package share: the environment, the time zone,
// instants in UTC, a log sink that keeps what it is given, and how long
// "at once" may take.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/log.hpp"

namespace base::testing {

// Sets an environment variable for the rest of the process. putenv keeps
// the text itself, so every text stays alive to the end.
inline void SetEnv(std::string_view name, std::string_view value) {
  static auto* texts = new std::deque<std::string>;
  texts->push_back(std::string(name) + "=" + std::string(value));
  putenv(texts->back().data());
}

// Local time follows TZ; tests that read it pin the zone.
inline void PinTZ(const char* tz) {
  SetEnv("TZ", tz);
  tzset();
}

inline TimePoint Utc(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  return TimePoint(sys_days(year(y) / mo / d).time_since_epoch() + hours(h) + minutes(mi) + seconds(s));
}

// Keeps every log line it is given.
class CollectLog : public LogSink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// How long a test gives what must happen at once (a stop seen, a wait
// woken, a program killed) before it calls it missed. Seconds, not
// milliseconds: a machine whose every core is busy, under Wine too, can
// hold a woken thread back that long. The waits such a test cuts short
// last a minute or more, so a wake-up that is missed still fails it.
inline constexpr std::chrono::seconds kPromptly{10};

// Runs `fn` on a thread of its own and waits at most `limit` for it to end:
// false when it has not, and the thread is then left to run on, so that a
// hang fails the test instead of holding the whole program. Whatever `fn`
// touches must therefore outlive the test: hand it shared objects.
template <typename Fn>
bool EndsWithin(std::chrono::nanoseconds limit, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done, fn = std::move(fn)]() mutable {
    fn();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

}  // namespace base::testing
