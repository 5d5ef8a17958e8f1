/*
 * Checks every Date format against fixed instants under zones pinned with PinTZ. It also checks
 * that Now reads whatever clock base::SetClock installs. Each case pins its zone before any string
 * is made, because every method reads the zone at call time. The zone name in USTz comes from the
 * C library, so that part is compared loosely.
 */
#include "rirozore/pkg/editime/editime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/base/testing.hpp"

namespace editime {
namespace {

using base::testing::PinTZ;
using base::testing::Utc;

// The cases cover a UTC instant that is the previous evening in New York, a summer instant under
// daylight saving, noon (12:00pm) and a time just after midnight (12:05am).
TEST(Date, FormatsInLocalTime) {
  struct Case {
    const char* tz;
    base::TimePoint at;
    const char *date6, *date8, *time4, *time6, *dashed, *compact, *us, *ustz, *usdate;
  } cases[] = {
      {"UTC0", Utc(2024, 3, 5, 17, 7, 9), "240305", "20240305", "1707", "170709", "2024-03-05", "20240305170709",
       "03/05/2024 5:07pm", "03/05/2024 5:07pm (UTC)", "03/05 Tuesday"},
      // Five hours west of UTC the date is still the day before.
      {"EST5EDT", Utc(2024, 1, 1, 4, 30, 0), "231231", "20231231", "2330", "233000", "2023-12-31", "20231231233000",
       "12/31/2023 11:30pm", "12/31/2023 11:30pm (EST)", "12/31 Sunday"},
      {"EST5EDT", Utc(2024, 7, 4, 16, 0, 59), "240704", "20240704", "1200", "120059", "2024-07-04", "20240704120059",
       "07/04/2024 12:00pm", "07/04/2024 12:00pm (EDT)", "07/04 Thursday"},
      {"UTC0", Utc(2030, 11, 9, 0, 5, 0), "301109", "20301109", "0005", "000500", "2030-11-09", "20301109000500",
       "11/09/2030 12:05am", "11/09/2030 12:05am (UTC)", "11/09 Saturday"},
  };
  for (const auto& c : cases) {
    PinTZ(c.tz);
    Date d{c.at};
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(d.Date6(), c.date6);
    EXPECT_EQ(d.Date8(), c.date8);
    EXPECT_EQ(d.Time4(), c.time4);
    EXPECT_EQ(d.Time6(), c.time6);
    EXPECT_EQ(d.DashedDate(), c.dashed);
    EXPECT_EQ(d.Compact(), c.compact);
    EXPECT_EQ(d.US(), c.us);
    // The zone's name is the C library's; some keep only its first letters.
    std::string ustz = d.USTz(), want = c.ustz;
    // The zone part is what follows US() + " (". For "03/05/2024 5:07pm (UTC)" that is "UTC)".
    // std::min keeps substr in range when USTz is shorter than expected.
    std::string zone = ustz.substr(std::min(ustz.size(), d.US().size() + 2));
    std::string want_zone = want.substr(d.US().size() + 2);
    EXPECT_EQ(ustz.rfind(d.US() + " (", 0), 0u) << ustz;
    EXPECT_GT(zone.size(), 1u) << ustz;
    // The library's name, without its ")", only has to start the expected one. For example, "E)"
    // passes against "EST)", and zone.size() > 1 requires at least one letter.
    EXPECT_EQ(want_zone.rfind(zone.substr(0, zone.size() - 1), 0), 0u) << ustz << " for " << want;
    EXPECT_EQ(zone.back(), ')') << ustz;
    EXPECT_EQ(d.USDate(), c.usdate);
  }
  // Leaves the process in UTC, so later tests do not depend on the last case's zone.
  PinTZ("UTC0");
}

TEST(Date, NowReadsTheProcessClock) {
  base::FakeClock clock(Utc(2024, 3, 5, 17, 7, 0));
  // Now() reads the fake clock until it is reset to nullptr at the end.
  base::SetClock(&clock);
  PinTZ("UTC0");
  EXPECT_EQ(Now().Time, Utc(2024, 3, 5, 17, 7, 0));
  EXPECT_EQ(Now().Time4(), "1707");
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace editime
