/*
 * Checks Parse on malformed texts, field masks, descriptors and @every delays. Error tests compare
 * each message exactly and also capture process-log lines through a collecting sink installed with
 * SetLogSink, expecting one line per failing text. A second error test feeds 10000-character texts
 * and texts with control characters, then bounds the length and content of both messages and log
 * lines. Bits and Span build expected masks, and Spec downcasts a parsed schedule to SpecSchedule
 * so its six masks can be compared field by field. Tests that install a sink set it back to null
 * before checking what it collected.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/cron/cron.hpp"
#include "lib/base/testing.hpp"

namespace cron {
namespace {

// One bit per listed value; repeats are harmless and order does not matter.
uint64_t Bits(std::initializer_list<int> values) {
  uint64_t b = 0;
  for (int v : values) b |= uint64_t{1} << v;
  return b;
}

// Inclusive of both ends: Span(1, 12) is the twelve month bits, without kStarBit.
uint64_t Span(int lo, int hi) {
  uint64_t b = 0;
  for (int v = lo; v <= hi; ++v) b |= uint64_t{1} << v;
  return b;
}

const SpecSchedule& Spec(const std::shared_ptr<const Schedule>& s) {
  auto* spec = dynamic_cast<const SpecSchedule*>(s.get());
  // Throwing fails the current test, so a result of another schedule type is reported instead of
  // dereferenced as null.
  if (!spec) throw std::runtime_error("not a SpecSchedule");
  return *spec;
}

using Collect = base::testing::CollectLog;

TEST(Parse, Errors) {
  struct Case {
    const char* spec;
    const char* want;
  } cases[] = {
      {"", "Empty spec string"},
      {"* * * *", "Expected 5 or 6 fields, found 4: * * * *"},
      {"* * * * * * *", "Expected 5 or 6 fields, found 7: * * * * * * *"},
      {"1-2-3 * * * * *", "Too many hyphens: 1-2-3"},
      {"1/2/3 * * * * *", "Too many slashes: 1/2/3"},
      {"60 * * * * *", "End of range (60) above maximum (59): 60"},
      {"* * 24 * * *", "End of range (24) above maximum (23): 24"},
      {"* * * 0 * *", "Beginning of range (0) below minimum (1): 0"},
      {"* * * * 13 *", "End of range (13) above maximum (12): 13"},
      {"* * * * * 7", "End of range (7) above maximum (6): 7"},
      {"5-3 * * * * *", "Beginning of range (5) beyond end of range (3): 5-3"},
      {"x * * * * *", "Failed to parse int from x: parsing \"x\": invalid syntax"},
      {"-5 * * * * *", "Failed to parse int from : parsing \"\": invalid syntax"},
      {"* * * * * monday", "Failed to parse int from monday: parsing \"monday\": invalid syntax"},
      {"99999999999999999999 * * * * *",
       "Failed to parse int from 99999999999999999999: parsing \"99999999999999999999\": value out of range"},
      {"*/-5 * * * * *", "Negative number (-5) not allowed: -5"},
      {"*/0 * * * * *", "Step of range must be positive: */0"},
      {"@foo", "Unrecognized descriptor: @foo"},
      {"@every", "Unrecognized descriptor: @every"},
      {"@every x", "Failed to parse duration @every x: invalid duration \"x\""},
      {"@every ", "Failed to parse duration @every : invalid duration \"\""},
      {"@every 1", "Failed to parse duration @every 1: missing unit in duration \"1\""},
      {"@every 1d", "Failed to parse duration @every 1d: unknown unit \"d\" in duration \"1d\""},
      {"@every 9999999999h", "Failed to parse duration @every 9999999999h: invalid duration \"9999999999h\""},
  };
  // Installed before the loop so the collected lines line up with the cases by index.
  auto sink = std::make_shared<Collect>();
  base::SetLogSink(sink);
  for (const auto& c : cases) {
    auto s = Parse(c.spec);
    ASSERT_FALSE(s) << c.spec;
    EXPECT_EQ(s.error().message(), c.want) << c.spec;
  }
  // Detached before the assertions, so a failing assertion does not leave this sink collecting for
  // later tests.
  base::SetLogSink(nullptr);
  // Each failure is also one process-log line ending with its message.
  ASSERT_EQ(sink->lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Parse puts "cron text" and a quoted clip of the text before the message, so only the end is
    // compared, message plus closing newline.
    EXPECT_TRUE(sink->lines[i].ends_with(std::string(cases[i].want) + "\n")) << sink->lines[i];
  }
}

// A text from a job file may hold anything: a message names what it read,
// but never more than a short clip of it, and never a control character
// that would split a log line.
TEST(Parse, ErrorsShowTheTextBoundedAndEscaped) {
  // 10000 characters is far past any clip length, so echoing a text whole would break the size
  // limits below.
  const std::string long_digits(10000, '9');
  // The first case embeds a newline and a line shaped like a log entry; it must not show up as a
  // second log line.
  const std::string cases[] = {
      "0 0 12 * * * 2026\n2026/12/18 01:47:14 forged line",
      "1-" + long_digits + " * * * * *",
      long_digits + " * * * * *",
      "1-2-3" + std::string(10000, '-') + " * * * * *",
      "1/2/3" + std::string(10000, '/') + " * * * * *",
      "*/" + long_digits + "0 * * * * *",
      "5-3\x01 * * * * *",
      "@every " + long_digits + "x",
      "@every 1" + std::string(10000, 'd'),
      "@foo\rbar" + std::string(10000, 'x'),
      std::string(10000, '*'),
  };
  auto sink = std::make_shared<Collect>();
  base::SetLogSink(sink);
  for (const std::string& spec : cases) {
    auto s = Parse(spec);
    ASSERT_FALSE(s) << spec.substr(0, 80);
    const std::string& msg = s.error().message();
    // 400 bounds the message; the log line may reach 600 because it adds the quoted clip of the
    // whole text.
    EXPECT_LE(msg.size(), 400u) << msg.substr(0, 400);
    EXPECT_EQ(msg.find_first_of("\n\r\x01"), std::string::npos) << msg.substr(0, 400);
  }
  base::SetLogSink(nullptr);
  ASSERT_EQ(sink->lines.size(), std::size(cases));
  for (const std::string& line : sink->lines) {
    EXPECT_LE(line.size(), 600u) << line.substr(0, 600);
    EXPECT_EQ(line.find_first_of("\r\x01"), std::string::npos) << line.substr(0, 600);
    // The only newline is the final one, so each failure stays a single log line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line.substr(0, 600);
  }
}

// Worked cases: "5/20" runs to 59 giving 5, 25, 45; "2,,4," skips empty pieces; ",," gives 0 with
// no kStarBit; "?" sets the same bits as "*"; "MON-Fri" mixes case.
TEST(Parse, FieldBits) {
  struct Case {
    const char* spec;
    uint64_t second, minute, hour, dom, month, dow;
  } cases[] = {
      // A star keeps its mark when a step follows.
      {"0 */45 * * * *", Bits({0}), Bits({0, 45}) | kStarBit, Span(0, 23) | kStarBit, Span(1, 31) | kStarBit,
       Span(1, 12) | kStarBit, Span(0, 6) | kStarBit},
      // Five fields still begin with seconds; the day of week becomes "*".
      {"*/15 * * * *", Bits({0, 15, 30, 45}) | kStarBit, Span(0, 59) | kStarBit, Span(0, 23) | kStarBit,
       Span(1, 31) | kStarBit, Span(1, 12) | kStarBit, Span(0, 6) | kStarBit},
      {"0 0 9 ? * MON-Fri", Bits({0}), Bits({0}), Bits({9}), Span(1, 31) | kStarBit, Span(1, 12) | kStarBit,
       Span(1, 5)},
      {"5/20 1-10/3 2,,4, 31 jan-MAR,dec sun,sat", Bits({5, 25, 45}), Bits({1, 4, 7, 10}), Bits({2, 4}), Bits({31}),
       Bits({1, 2, 3, 12}), Bits({0, 6})},
      {"\t0  0\n12 1 * *", Bits({0}), Bits({0}), Bits({12}), Bits({1}), Span(1, 12) | kStarBit,
       Span(0, 6) | kStarBit},
      {",, * * * * *", 0, Span(0, 59) | kStarBit, Span(0, 23) | kStarBit, Span(1, 31) | kStarBit,
       Span(1, 12) | kStarBit, Span(0, 6) | kStarBit},
      {"+7 * * * * *", Bits({7}), Span(0, 59) | kStarBit, Span(0, 23) | kStarBit, Span(1, 31) | kStarBit,
       Span(1, 12) | kStarBit, Span(0, 6) | kStarBit},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.spec);
    ASSERT_TRUE(s) << c.spec << ": " << s.error().message();
    const SpecSchedule& spec = Spec(*s);
    EXPECT_EQ(spec.Second, c.second) << c.spec;
    EXPECT_EQ(spec.Minute, c.minute) << c.spec;
    EXPECT_EQ(spec.Hour, c.hour) << c.spec;
    EXPECT_EQ(spec.Dom, c.dom) << c.spec;
    EXPECT_EQ(spec.Month, c.month) << c.spec;
    EXPECT_EQ(spec.Dow, c.dow) << c.spec;
  }
}

// All six masks are compared including kStarBit, so descriptor fields built with All must carry
// the star mark exactly as a written "*" does.
TEST(Parse, DescriptorsMatchTheirTexts) {
  struct Case {
    const char* descriptor;
    const char* text;
  } cases[] = {
      {"@yearly", "0 0 0 1 1 *"}, {"@annually", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"},
      {"@weekly", "0 0 0 * * 0"}, {"@daily", "0 0 0 * * *"},    {"@midnight", "0 0 0 * * *"},
      {"@hourly", "0 0 * * * *"},
  };
  for (const auto& c : cases) {
    auto d = Parse(c.descriptor);
    auto t = Parse(c.text);
    ASSERT_TRUE(d && t) << c.descriptor;
    const SpecSchedule& a = Spec(*d);
    const SpecSchedule& b = Spec(*t);
    EXPECT_EQ(a.Second, b.Second) << c.descriptor;
    EXPECT_EQ(a.Minute, b.Minute) << c.descriptor;
    EXPECT_EQ(a.Hour, b.Hour) << c.descriptor;
    EXPECT_EQ(a.Dom, b.Dom) << c.descriptor;
    EXPECT_EQ(a.Month, b.Month) << c.descriptor;
    EXPECT_EQ(a.Dow, b.Dow) << c.descriptor;
  }
  EXPECT_FALSE(Parse("@daily ")) << "a descriptor must match exactly";
}

// Delays under one second, zero and negative ones included, become one second; the rest are
// truncated, so "2m59.9s" gives 179 rather than 180.
TEST(Parse, EveryCutsToWholeSeconds) {
  struct Case {
    const char* spec;
    long long seconds;
  } cases[] = {
      {"@every 1500ms", 1}, {"@every 0s", 1},     {"@every 0", 1},         {"@every -5s", 1},
      {"@every 90s", 90},   {"@every 1h30m", 5400}, {"@every 1.5h", 5400}, {"@every 2m59.9s", 179},
      {"@every 500us", 1},  {"@every +3s", 3},
  };
  for (const auto& c : cases) {
    auto s = Parse(c.spec);
    ASSERT_TRUE(s) << c.spec << ": " << s.error().message();
    // @every yields a ConstantDelaySchedule rather than a SpecSchedule, so Spec cannot be used
    // here.
    auto* d = dynamic_cast<const ConstantDelaySchedule*>(s->get());
    ASSERT_NE(d, nullptr) << c.spec;
    EXPECT_EQ(d->Delay.count(), c.seconds) << c.spec;
  }
}

}  // namespace
}  // namespace cron
