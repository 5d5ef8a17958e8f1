// Any text given to the cron reader either parses or fails with a message;
// a parsed schedule answers Next without crashing or hanging.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

#include "lib/base/log.hpp"
#include "lib/cron/cron.hpp"

namespace {

class Discard : public base::LogSink {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    base::SetLogSink(std::make_shared<Discard>());
    // A zone with daylight-saving changes, so the search meets skipped and
    // repeated hours.
    setenv("TZ", "America/New_York", 1);
    tzset();
    return true;
  }();
  (void)once;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = cron::Parse(text);
  if (!s) {
    if (s.error().message().empty()) __builtin_trap();
    return 0;
  }
  using namespace std::chrono;
  // Just before a leap day, the spring change and the autumn change.
  const base::TimePoint starts[] = {
      sys_days(year(2024) / 2 / 28) + hours(23) + minutes(59) + seconds(59),
      sys_days(year(2026) / 3 / 8) + hours(6) + minutes(58),
      sys_days(year(2026) / 11 / 1) + hours(5) + minutes(58),
  };
  for (base::TimePoint t : starts) {
    for (int i = 0; i < 4; ++i) {
      base::TimePoint n = (*s)->Next(t);
      if (cron::IsZero(n)) break;
      if (n <= t) __builtin_trap();
      t = n;
    }
  }
  return 0;
}
