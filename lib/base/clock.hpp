// The one source of "now", and the one way to local civil time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace base {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// The process-wide clock; the system clock unless a test replaced it.
const Clock& GetClock();
// Replaces the process-wide clock (tests). Null restores the system clock.
// The clock must outlive its use.
void SetClock(const Clock* clock);
inline TimePoint Now() { return GetClock().Now(); }

// A clock that stands still until moved (tests).
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint t) : now_ns_(t.time_since_epoch().count()) {}
  TimePoint Now() const override;
  void Set(TimePoint t);
  void Advance(std::chrono::nanoseconds d);

 private:
  std::atomic<int64_t> now_ns_;
};

// Broken-down local time.
struct CivilTime {
  int year = 1970;   // e.g. 2026
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..60
  int64_t nanos = 0; // 0..999999999
  int weekday = 4;   // 0 = Sunday
  int yearday = 0;   // 0..365
  long utc_offset = 0;  // seconds east of UTC
  bool dst = false;
};

// Local time of `t` in the process's time zone (TZ).
CivilTime LocalTime(TimePoint t);
// Civil time in UTC.
CivilTime UtcTime(TimePoint t);

// The instant of a local civil time (fields year..second, nanos). A time
// that a daylight-saving change skips does not exist: nothing. A time that
// occurs twice gives the earlier instant.
std::optional<TimePoint> FromLocal(const CivilTime& c);

}  // namespace base
