// Helpers that tests of every package share: the environment, the time zone,
// instants in UTC and a log sink that keeps what it is given.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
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

}  // namespace base::testing
