#include "lib/base/clock.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

namespace base {

namespace detail {
// Platform halves of the C library's time conversions (local_*.cpp).
bool LocalTm(std::time_t t, std::tm* out);
bool UtcTm(std::time_t t, std::tm* out);
long OffsetOf(std::time_t t, const std::tm& local);
}  // namespace detail
using detail::LocalTm;
using detail::OffsetOf;
using detail::UtcTm;

namespace {

class SystemClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};

CivilTime FromTm(const std::tm& tm, int64_t nanos, long offset) {
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.nanos = nanos;
  c.weekday = tm.tm_wday;
  c.yearday = tm.tm_yday;
  c.dst = tm.tm_isdst > 0;
  c.utc_offset = offset;
  return c;
}

void Split(TimePoint t, std::time_t* secs, int64_t* nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1000000000;
  int64_t r = ns % 1000000000;
  if (r < 0) {
    r += 1000000000;
    --s;
  }
  *secs = static_cast<std::time_t>(s);
  *nanos = r;
}


}  // namespace

const Clock& GetClock() { return *g_clock.load(); }
void SetClock(const Clock* clock) { g_clock.store(clock ? clock : &kSystemClock); }

TimePoint FakeClock::Now() const { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); }
void FakeClock::Set(TimePoint t) { now_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()); }
void FakeClock::Advance(std::chrono::nanoseconds d) { now_ns_.fetch_add(d.count()); }

CivilTime LocalTime(TimePoint t) {
  std::time_t secs;
  int64_t nanos;
  Split(t, &secs, &nanos);
  std::tm tm{};
  if (!LocalTm(secs, &tm)) return UtcTime(t);
  return FromTm(tm, nanos, OffsetOf(secs, tm));
}

CivilTime UtcTime(TimePoint t) {
  std::time_t secs;
  int64_t nanos;
  Split(t, &secs, &nanos);
  std::tm tm{};
  UtcTm(secs, &tm);
  return FromTm(tm, nanos, 0);
}

std::optional<TimePoint> FromLocal(const CivilTime& c) {
  // mktime normalises a skipped time into a neighbouring hour, so the result
  // is checked against the fields asked for. Letting it pick the
  // daylight-saving reading (-1) keeps it fast: a fixed reading that the
  // zone never has makes some C libraries search a whole year.
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  auto same = [&](std::time_t cand) {
    std::tm back{};
    if (!LocalTm(cand, &back)) return false;
    return back.tm_year == c.year - 1900 && back.tm_mon == c.month - 1 && back.tm_mday == c.day &&
           back.tm_hour == c.hour && back.tm_min == c.minute && back.tm_sec == c.second;
  };
  if (!same(t)) return std::nullopt;
  // A time that a clock change repeats has two instants; keep the earlier.
  for (std::time_t shift : {3600, 1800}) {
    if (same(t - shift)) {
      t -= shift;
      break;
    }
  }
  return TimePoint(std::chrono::seconds(t)) + std::chrono::nanoseconds(c.nanos);
}

}  // namespace base
