// The search for the next time a schedule fires.
//
// The search runs on local civil fields (year down to second) and turns the
// match into an instant only at the end, so that hours and days mean what a
// wall clock shows: a field value that a daylight-saving change skips does
// not fire, and one that the change repeats fires at its first occurrence
// only.
#include <bit>
#include <chrono>
#include <cstdint>

#include "lib/cron/cron.hpp"

namespace cron {
namespace {

using std::chrono::seconds;

constexpr uint64_t RangeMask(int lo, int hi) {
  return (hi >= 63 ? ~uint64_t{0} : ((uint64_t{1} << (hi + 1)) - 1)) & (~uint64_t{0} << lo);
}

constexpr uint64_t kSecondMask = RangeMask(0, 59);
constexpr uint64_t kMinuteMask = RangeMask(0, 59);
constexpr uint64_t kHourMask = RangeMask(0, 23);
constexpr uint64_t kDomMask = RangeMask(1, 31);
constexpr uint64_t kMonthMask = RangeMask(1, 12);
constexpr uint64_t kDowMask = RangeMask(0, 6);

// The least allowed value >= v, or -1.
int NextBit(uint64_t mask, int v) {
  if (v > 63) return -1;
  uint64_t m = mask & (~uint64_t{0} << v);
  return m == 0 ? -1 : std::countr_zero(m);
}

bool Has(uint64_t mask, int v) { return v >= 0 && v < 63 && (mask >> v) & 1; }

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int Weekday(int y, int m, int d) {
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
}

struct Civil {
  int year, month, day, hour, minute, second;

  // The fields as seconds of a clock that has no time zone; orders civil times.
  int64_t Naive() const {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
  }
};

Civil ToCivil(const base::CivilTime& c) { return {c.year, c.month, c.day, c.hour, c.minute, c.second}; }

bool Same(const base::CivilTime& a, const Civil& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

void NextMonth(Civil* c) {
  c->day = 1;
  c->hour = c->minute = c->second = 0;
  if (++c->month > 12) {
    c->month = 1;
    ++c->year;
  }
}

void NextDay(Civil* c) {
  c->hour = c->minute = c->second = 0;
  if (++c->day > DaysIn(c->year, c->month)) NextMonth(c);
}

void NextHour(Civil* c) {
  c->minute = c->second = 0;
  if (++c->hour > 23) NextDay(c);
}

void NextMinute(Civil* c) {
  c->second = 0;
  if (++c->minute > 59) NextHour(c);
}

TimePoint FromSeconds(int64_t s) { return TimePoint(seconds(s)); }

int64_t SecondsOf(TimePoint t) {
  return std::chrono::floor<seconds>(t.time_since_epoch()).count();
}

// Seconds of a clock without zone at instant s (local fields as Naive()).
int64_t LocalNaive(int64_t s) {
  base::CivilTime lt = base::LocalTime(FromSeconds(s));
  return ToCivil(lt).Naive();
}

}  // namespace

TimePoint SpecSchedule::Next(TimePoint t) const {
  const uint64_t second = Second & kSecondMask;
  const uint64_t minute = Minute & kMinuteMask;
  const uint64_t hour = Hour & kHourMask;
  const uint64_t dom = Dom & kDomMask;
  const uint64_t month = Month & kMonthMask;
  const uint64_t dow = Dow & kDowMask;
  const bool star_day = (Dom & kStarBit) || (Dow & kStarBit);
  // A field that allows nothing can never match: no need to search.
  if (!second || !minute || !hour || !month) return kZeroTime;
  if (star_day ? (!dom || !dow) : (!dom && !dow)) return kZeroTime;
  auto day_matches = [&](const Civil& c) {
    bool d = Has(dom, c.day);
    bool w = Has(dow, Weekday(c.year, c.month, c.day));
    return star_day ? d && w : d || w;
  };

  // The wall-clock second after t's. Counting on from t's local time, not
  // from the instant a second later, keeps a repeated hour from being
  // searched twice.
  const int64_t after = SecondsOf(t);
  const base::CivilTime start = base::LocalTime(FromSeconds(after));
  Civil c = ToCivil(start);
  if (++c.second > 59) NextMinute(&c);
  long offset = start.utc_offset;  // the guess for the match's offset
  const int year_limit = c.year + 5;

  for (;;) {
    if (c.year > year_limit) return kZeroTime;
    if (!Has(month, c.month)) {
      int m = NextBit(month, c.month + 1);
      if (m < 0) {
        c = {c.year + 1, 1, 1, 0, 0, 0};
        continue;
      }
      c = {c.year, m, 1, 0, 0, 0};
    }
    if (!day_matches(c)) {
      bool wrapped = false;
      do {
        NextDay(&c);
        if (c.day == 1) {
          wrapped = true;
          break;
        }
      } while (!day_matches(c));
      if (wrapped) continue;
    }
    if (!Has(hour, c.hour)) {
      int h = NextBit(hour, c.hour + 1);
      if (h < 0) {
        NextDay(&c);
        continue;
      }
      c.hour = h;
      c.minute = c.second = 0;
    }
    if (!Has(minute, c.minute)) {
      int m = NextBit(minute, c.minute + 1);
      if (m < 0) {
        NextHour(&c);
        continue;
      }
      c.minute = m;
      c.second = 0;
    }
    if (!Has(second, c.second)) {
      int s = NextBit(second, c.second + 1);
      if (s < 0) {
        NextMinute(&c);
        continue;
      }
      c.second = s;
    }

    // The fields match; find the instant. Away from a change of the clock
    // the match has the offset of its neighbourhood, which two conversions
    // confirm: the guess (t's offset, or the one found there) gives the
    // fields back, and a day earlier the offset was the same, so no earlier
    // instant shows these fields.
    const int64_t naive = c.Naive();
    for (int attempt = 0; attempt < 2; ++attempt) {
      int64_t x = naive - offset;
      base::CivilTime lt = base::LocalTime(FromSeconds(x));
      if (!Same(lt, c)) {
        offset = lt.utc_offset;
        continue;
      }
      if (x > after && base::LocalTime(FromSeconds(x - 86400)).utc_offset == lt.utc_offset) return FromSeconds(x);
      break;
    }
    // Near a change of the clock: the full conversion.
    base::CivilTime want;
    want.year = c.year;
    want.month = c.month;
    want.day = c.day;
    want.hour = c.hour;
    want.minute = c.minute;
    want.second = c.second;
    if (auto at = base::FromLocal(want)) {
      int64_t s = SecondsOf(*at);
      if (s > after) return *at;
      // This wall-clock time came first before t, inside an hour that is
      // repeated; its second occurrence, if it is still ahead, is the one.
      int64_t later = s + (base::LocalTime(*at).utc_offset - base::LocalTime(FromSeconds(s + 15 * 3600)).utc_offset);
      if (later > after && Same(base::LocalTime(FromSeconds(later)), c)) return FromSeconds(later);
      if (++c.second > 59) NextMinute(&c);
      continue;
    }
    // Skipped by a change of the clock: go on from the first local time
    // after the gap. Offsets lie within -12h..+14h, so the instants between
    // `lo` and `hi` show local times from before c to after it.
    int64_t lo = naive - 14 * 3600 - 1;  // local time < c
    int64_t hi = naive + 12 * 3600 + 1;  // local time > c
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      if (LocalNaive(mid) > naive) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    Civil resumed = ToCivil(base::LocalTime(FromSeconds(hi)));
    if (resumed.Naive() <= naive) {
      // The zone does not behave as assumed; step on rather than loop.
      if (++c.second > 59) NextMinute(&c);
    } else {
      c = resumed;
    }
  }
}

TimePoint ConstantDelaySchedule::Next(TimePoint t) const {
  auto whole = std::chrono::floor<seconds>(t);
  // A delay of centuries lands past what the clock can hold: never.
  auto room = std::chrono::floor<seconds>(TimePoint::max()) - whole;
  if (Delay >= room) return kZeroTime;
  return TimePoint(whole) + Delay;
}

}  // namespace cron
