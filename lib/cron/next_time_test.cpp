#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lib/cron/cron.hpp"
#include "lib/base/testing.hpp"

namespace cron {
namespace {

using namespace std::chrono;

// The schedules read local time; every test pins its zone.
using base::testing::PinTZ;
using base::testing::Utc;

// The Windows C runtime reads only zones of the form "IST-5:30" from TZ,
// with no rules for daylight-saving changes of a given place.
#ifdef _WIN32
#define SKIP_WITHOUT_ZONE_RULES() GTEST_SKIP() << "TZ holds no zone rules on Windows"
#else
#define SKIP_WITHOUT_ZONE_RULES() (void)0
#endif

std::string Show(TimePoint t) {
  if (IsZero(t)) return "never";
  base::CivilTime u = base::UtcTime(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02dZ", u.year, u.month, u.day, u.hour, u.minute,
                u.second);
  auto frac = duration_cast<milliseconds>(t - floor<seconds>(t)).count();
  return frac ? std::string(buf) + "+" + std::to_string(frac) + "ms" : buf;
}

struct Case {
  const char* spec;
  TimePoint from;
  TimePoint want;  // zero: never
};

void Check(const char* tz, std::initializer_list<Case> cases) {
  PinTZ(tz);
  for (const Case& c : cases) {
    auto s = Parse(c.spec);
    ASSERT_TRUE(s) << c.spec << ": " << s.error().message();
    EXPECT_EQ(Show((*s)->Next(c.from)), Show(c.want)) << tz << " " << c.spec << " from " << Show(c.from);
  }
}

const TimePoint kNever = kZeroTime;

TEST(Next, Utc) {
  Check("UTC0", {
      {"0 */45 * * * *", Utc(2026, 3, 2, 10, 0, 0), Utc(2026, 3, 2, 10, 45, 0)},
      {"0 */45 * * * *", Utc(2026, 3, 2, 10, 45, 0), Utc(2026, 3, 2, 11, 0, 0)},
      // Five fields: every 15 seconds, not every 15 minutes.
      {"*/15 * * * *", Utc(2026, 3, 2, 10, 0, 7), Utc(2026, 3, 2, 10, 0, 15)},
      // A time on a whole second moves on; a fraction is dropped.
      {"* * * * * *", Utc(2026, 3, 2, 10, 0, 0), Utc(2026, 3, 2, 10, 0, 1)},
      {"* * * * * *", Utc(2026, 3, 2, 10, 0, 0) + milliseconds(999), Utc(2026, 3, 2, 10, 0, 1)},
      // Weekdays at nine: Friday 2 January 2026 to Monday the 5th.
      {"0 0 9 * * mon-fri", Utc(2026, 1, 2, 9, 0, 0), Utc(2026, 1, 5, 9, 0, 0)},
      {"0 0 9 * * MON-FRI", Utc(2026, 1, 3, 8, 0, 0), Utc(2026, 1, 5, 9, 0, 0)},
      // A starred day of week makes both day fields count: the first only.
      {"0 0 12 1 * *", Utc(2026, 1, 1, 12, 0, 0), Utc(2026, 2, 1, 12, 0, 0)},
      // Neither day field starred: the first of the month or any Monday.
      {"0 0 0 1 * mon", Utc(2026, 1, 1, 0, 0, 0), Utc(2026, 1, 5, 0, 0, 0)},
      {"0 0 0 1 * mon", Utc(2026, 1, 26, 0, 0, 0), Utc(2026, 2, 1, 0, 0, 0)},
      {"0 0 0 1 1 *", Utc(2026, 6, 1, 0, 0, 0), Utc(2027, 1, 1, 0, 0, 0)},
      {"0 0 0 31 * *", Utc(2026, 4, 1, 0, 0, 0), Utc(2026, 5, 31, 0, 0, 0)},
      {"0 0 0 29 2 *", Utc(2025, 3, 1, 0, 0, 0), Utc(2028, 2, 29, 0, 0, 0)},
      {"59 59 23 31 12 *", Utc(2026, 12, 31, 23, 59, 58), Utc(2026, 12, 31, 23, 59, 59)},
      {"0 0 0 * * *", Utc(2026, 12, 31, 23, 59, 59), Utc(2027, 1, 1, 0, 0, 0)},
      // Never: 30 February, a field that allows nothing, and a leap day more
      // than five years away (2100 is no leap year).
      {"0 0 0 30 2 *", Utc(2026, 1, 1, 0, 0, 0), kNever},
      {",, * * * * *", Utc(2026, 1, 1, 0, 0, 0), kNever},
      {"0 0 0 29 2 *", Utc(2096, 3, 1, 0, 0, 0), kNever},
      {"@every 1s", Utc(2026, 3, 2, 10, 0, 0) + milliseconds(700), Utc(2026, 3, 2, 10, 0, 1)},
      {"@every 1500ms", Utc(2026, 3, 2, 10, 0, 0), Utc(2026, 3, 2, 10, 0, 1)},
      {"@every 1h30m", Utc(2026, 3, 2, 10, 0, 0) + milliseconds(5), Utc(2026, 3, 2, 11, 30, 0)},
      {"@weekly", Utc(2026, 1, 1, 0, 0, 0), Utc(2026, 1, 4, 0, 0, 0)},
      // Further than the clock reaches.
      {"@every 1333333h30m", Utc(2026, 3, 2, 10, 0, 0), Utc(2178, 4, 9, 23, 30, 0)},
      {"@every 2500000h", Utc(2026, 3, 2, 10, 0, 0), kNever},
  });
}

TEST(Next, SpringForwardSkipsTheMissingHour) {
  SKIP_WITHOUT_ZONE_RULES();
  // 8 March 2026: 02:00 EST becomes 03:00 EDT.
  Check("America/New_York", {
      {"0 30 2 * * *", Utc(2026, 3, 7, 8, 0, 0), Utc(2026, 3, 9, 6, 30, 0)},
      {"0 */15 * * * *", Utc(2026, 3, 8, 6, 45, 0), Utc(2026, 3, 8, 7, 0, 0)},
      {"* * * * * *", Utc(2026, 3, 8, 6, 59, 59), Utc(2026, 3, 8, 7, 0, 0)},
      // Noon to noon across the change is 23 hours.
      {"0 0 12 * * *", Utc(2026, 3, 7, 17, 0, 0), Utc(2026, 3, 8, 16, 0, 0)},
      {"0 0 3 * * *", Utc(2026, 3, 8, 6, 0, 0), Utc(2026, 3, 8, 7, 0, 0)},
  });
}

TEST(Next, FallBackFiresTheRepeatedHourOnce) {
  SKIP_WITHOUT_ZONE_RULES();
  // 1 November 2026: 02:00 EDT becomes 01:00 EST; 01:xx happens twice.
  Check("America/New_York", {
      {"0 30 1 * * *", Utc(2026, 11, 1, 4, 0, 0), Utc(2026, 11, 1, 5, 30, 0)},
      {"0 30 1 * * *", Utc(2026, 11, 1, 5, 30, 0), Utc(2026, 11, 2, 6, 30, 0)},
      {"0 */30 * * * *", Utc(2026, 11, 1, 5, 30, 0), Utc(2026, 11, 1, 7, 0, 0)},
      {"* * * * * *", Utc(2026, 11, 1, 5, 59, 59), Utc(2026, 11, 1, 7, 0, 0)},
      // Started inside the second 01:xx: its times still ahead fire.
      {"0 30 1 * * *", Utc(2026, 11, 1, 6, 10, 0), Utc(2026, 11, 1, 6, 30, 0)},
      {"0 0 12 * * *", Utc(2026, 10, 31, 16, 0, 0), Utc(2026, 11, 1, 17, 0, 0)},
  });
}

TEST(Next, HalfHourZone) {
#ifdef _WIN32
  Check("IST-5:30", {
#else
  Check("Asia/Kolkata", {
#endif
      {"0 0 9 * * *", Utc(2026, 1, 1, 0, 0, 0), Utc(2026, 1, 1, 3, 30, 0)},
      {"0 0 0 * * *", Utc(2026, 1, 1, 0, 0, 0), Utc(2026, 1, 1, 18, 30, 0)},
      {"0 0 * * * *", Utc(2026, 1, 1, 0, 0, 0), Utc(2026, 1, 1, 0, 30, 0)},
      {"0 0 0 1 * *", Utc(2026, 1, 31, 18, 29, 59), Utc(2026, 1, 31, 18, 30, 0)},
  });
}

TEST(Next, FollowsALongRun) {
  SKIP_WITHOUT_ZONE_RULES();
  // Repeated steps land on the schedule every time and never go back.
  PinTZ("America/New_York");
  auto s = Parse("0 */5 * * * *");
  ASSERT_TRUE(s);
  TimePoint t = Utc(2026, 10, 31, 0, 0, 0);
  for (int i = 0; i < 2000; ++i) {
    TimePoint n = (*s)->Next(t);
    ASSERT_GT(n, t);
    auto secs = duration_cast<seconds>(n.time_since_epoch()).count();
    ASSERT_EQ(secs % 300, 0) << Show(n);
    // Five minutes apart, except where the repeated hour is skipped.
    auto gap = duration_cast<minutes>(n - t).count();
    ASSERT_TRUE(i == 0 || gap == 5 || gap == 65) << Show(t) << " -> " << Show(n);
    t = n;
  }
}

}  // namespace
}  // namespace cron
