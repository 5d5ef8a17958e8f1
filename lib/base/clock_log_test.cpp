/*
 * Tests the log line format, whole-line output across threads and appending to a file, then the
 * clock's civil-time conversions and the replaceable process clock. Each test pins TZ with PinTZ,
 * because the stamp and LocalTime depend on the zone, and most set it back to UTC0 afterwards.
 * Global state the tests change, the log sink and the process clock, is restored with
 * SetLogSink(nullptr) and SetClock(nullptr) before the test ends. Log output is caught by a
 * CollectLog sink, whose lines the tests count and compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/log.hpp"
#include "lib/base/testing.hpp"

namespace base {
namespace {

using namespace std::chrono;

// TZ is pinned in each test: the log and local-time rules depend on it.
using testing::PinTZ;
using testing::Utc;
using Collect = testing::CollectLog;

TEST(Log, LineFormat) {
  struct Case {
    const char* tz;
    TimePoint at;
    const char* text;
    const char* want;
  } cases[] = {
      {"UTC0", Utc(2026, 12, 16, 14, 5, 9), "hello", "2026/12/16 14:05:09 hello\n"},
      {"UTC0", Utc(2026, 12, 16, 14, 5, 9), "kept\n", "2026/12/16 14:05:09 kept\n"},
      {"UTC0", Utc(2026, 1, 2, 3, 4, 5), "", "2026/01/02 03:04:05 \n"},
      {"EST5", Utc(2026, 1, 1, 2, 0, 0), "x", "2025/12/31 21:00:00 x\n"},
      {"UTC0", Utc(2026, 12, 16, 23, 59, 59) + milliseconds(999), "ms", "2026/12/16 23:59:59 ms\n"},
  };
  auto sink = std::make_shared<Collect>();
  SetLogSink(sink);
  for (const auto& c : cases) {
    PinTZ(c.tz);
    FakeClock clock(c.at);
    // Each case restores the system clock before its FakeClock goes out of scope, since a set
    // clock must outlive its use.
    SetClock(&clock);
    LogLine(c.text);
    SetClock(nullptr);
  }
  // Logged under the system clock, so only the text after the stamp is checked.
  Logf("(%s) Started: %s\n", "job.json", "log");
  SetLogSink(nullptr);
  ASSERT_EQ(sink->lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(sink->lines[i], cases[i].want) << i;
  EXPECT_NE(sink->lines.back().find(" (job.json) Started: log\n"), std::string::npos);
}

TEST(Log, OneWholeLinePerCallAcrossThreads) {
  auto sink = std::make_shared<Collect>();
  SetLogSink(sink);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; ++t) {
      ts.emplace_back([t] {
        for (int i = 0; i < 200; ++i) Logf("thread %d line %d", t, i);
      });
    }
  }
  SetLogSink(nullptr);
  ASSERT_EQ(sink->lines.size(), 1600u);
  for (const auto& l : sink->lines) {
    EXPECT_EQ(l.back(), '\n');
    // Exactly one newline, at the end, shows no call's output was split or mixed with another's.
    EXPECT_EQ(l.find('\n'), l.size() - 1);
  }
}

TEST(Log, AppendsToFile) {
  std::string path = std::string(VN_BINARY_DIR) + "/log_append_test.txt";
  std::remove(path.c_str());
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("old line\n", f);
    std::fclose(f);
  }
  // A false error means success; the later call into a missing folder gives a true one.
  ASSERT_FALSE(SetLogFile(path));
  LogLine("new line");
  SetLogSink(nullptr);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string got(buf, n);
  // The old line still at offset 0 shows the file was appended to, not truncated.
  EXPECT_EQ(got.rfind("old line\n", 0), 0u);
  EXPECT_NE(got.find(" new line\n"), std::string::npos);
  EXPECT_TRUE(SetLogFile(std::string(VN_BINARY_DIR) + "/no/such/folder/x.txt"));
}

TEST(Clock, LocalTimeAndBack) {
  PinTZ("UTC0");
  CivilTime c = LocalTime(Utc(2024, 2, 29, 12, 30, 45) + nanoseconds(5));
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.hour, 12);
  EXPECT_EQ(c.minute, 30);
  EXPECT_EQ(c.second, 45);
  EXPECT_EQ(c.nanos, 5);
  // 29 February 2024 was a Thursday, weekday 4.
  EXPECT_EQ(c.weekday, 4);
  EXPECT_EQ(c.utc_offset, 0);
  auto back = FromLocal(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Utc(2024, 2, 29, 12, 30, 45) + nanoseconds(5));

  PinTZ("EST5");
  c = LocalTime(Utc(2026, 6, 1, 0, 0, 0));
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(c.hour, 19);
  EXPECT_EQ(c.utc_offset, -5 * 3600);
  PinTZ("UTC0");
}

TEST(Clock, FromLocalAcrossClockChanges) {
  PinTZ("America/New_York");
  // July in New York is UTC-4; any other offset means the zone rules are missing.
  if (LocalTime(Utc(2026, 7, 1, 12, 0, 0)).utc_offset != -4 * 3600) {
    PinTZ("UTC0");
    GTEST_SKIP() << "the C library here has no zone rules for TZ";
  }
  CivilTime c = LocalTime(Utc(2026, 3, 8, 12, 0, 0));
  // 02:30 on the day the clocks go forward does not exist.
  c.hour = 2;
  c.minute = 30;
  c.second = 0;
  c.nanos = 0;
  EXPECT_FALSE(FromLocal(c));
  // 01:30 on the day they go back exists twice: the earlier instant wins.
  c = LocalTime(Utc(2026, 11, 1, 12, 0, 0));
  c.hour = 1;
  c.minute = 30;
  c.second = 0;
  c.nanos = 0;
  auto t = FromLocal(c);
  ASSERT_TRUE(t);
  // 01:30 in EDT (UTC-4) is 05:30 UTC; the later reading, in EST, would be 06:30.
  EXPECT_EQ(*t, Utc(2026, 11, 1, 5, 30, 0));
  c.hour = 3;
  // 03:30 after the change is EST (UTC-5), so 08:30 UTC.
  EXPECT_EQ(FromLocal(c), Utc(2026, 11, 1, 8, 30, 0));
  PinTZ("UTC0");
}

TEST(Clock, FakeClockIsTheProcessClock) {
  FakeClock clock(Utc(2030, 1, 1, 0, 0, 0));
  SetClock(&clock);
  EXPECT_EQ(Now(), Utc(2030, 1, 1, 0, 0, 0));
  clock.Advance(seconds(90));
  EXPECT_EQ(Now(), Utc(2030, 1, 1, 0, 1, 30));
  SetClock(nullptr);
  EXPECT_GT(Now(), Utc(2020, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace base
