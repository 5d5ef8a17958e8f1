/*
 * Checks the output-name macros under a pinned UTC zone and a fake clock. It covers each macro's
 * text, the 12-hour $time, $count across one object's names, the $inputfile text and which names
 * count as plain, and the single left-to-right pass that never reads substituted text again. It
 * also covers WithCount, which fixes $count before a run, and $uid, which is fresh for every name.
 * Tests that use the fixture get the fake clock from SetUp and lose it in TearDown. The $uid test
 * drops the fake clock itself.
 */
#include "rirozore/pkg/macro/macro.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "lib/base/clock.hpp"
#include "lib/base/testing.hpp"

namespace macro {
namespace {

// Pins UTC0 and installs the fake clock for each test. TearDown puts the default clock back, so
// tests elsewhere are unaffected.
class Macro : public ::testing::Test {
 protected:
  void SetUp() override {
    base::testing::PinTZ("UTC0");
    base::SetClock(&clock_);
  }
  void TearDown() override { base::SetClock(nullptr); }
  // 14:05:09 plus 4200 ns. On the 12-hour clock $time becomes "020509", and $nano becomes "4200"
  // with no leading zeros.
  base::FakeClock clock_{base::testing::Utc(2024, 3, 5, 14, 5, 9) + std::chrono::nanoseconds(4200)};
};

TEST_F(Macro, ReplacesEachMacro) {
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"out_$inputfile.csv", "out_invoice.csv"},
      {"$date", "20240305"},
      {"$time", "020509"},  // 12-hour clock, no AM or PM
      {"$nano", "4200"},
      {"$count", "1"},
      {"$inputfile$inputfile", "invoiceinvoice"},
      {"$DATE $Time", "$DATE $Time"},  // lower case only
      {"plain.txt", "plain.txt"},
  };
  for (const auto& c : cases) {
    // A new object per case, so $count is always 1 here.
    auto m = New(c.pattern);
    EXPECT_EQ(m.GenerateName("in/invoice.edi"), c.want) << c.pattern;
  }
}

// The text of "$inputfile", and which texts cannot stand for a file.
TEST(BaseName, PlainNames) {
  // BaseName cuts at the last dot of the file name: ".edi" gives "". PlainName is false only for a
  // non-empty name made wholly of dots and blanks, so "" and "a." stay plain.
  struct Case {
    const char* input;
    const char* base;
    bool plain;
  } cases[] = {
      {"in/invoice.edi", "invoice", true},
      {"archive.tar.gz", "archive.tar", true},
      {"noext", "noext", true},
      {".edi", "", true},
      {"in/..edi", ".", false},
      {"in/...edi", "..", false},
      {"in/. ..edi", ". .", false},
      {"in/.a.edi", ".a", true},
      {"in/a..edi", "a.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseName(c.input), c.base) << c.input;
    EXPECT_EQ(PlainName(BaseName(c.input)), c.plain) << c.input;
  }
}

TEST_F(Macro, HoursOfTheTwelveHourClock) {
  // Hours 0 and 12 both show as "12", and 23 shows as "11", always two digits with no am or pm.
  for (auto [hour, want] : {std::pair{0, "12"}, {1, "01"}, {11, "11"}, {12, "12"}, {23, "11"}}) {
    clock_.Set(base::testing::Utc(2024, 12, 31, hour, 0, 7));
    EXPECT_EQ(New("$time").GenerateName("a"), std::string(want) + "0007") << hour;
  }
  clock_.Set(base::testing::Utc(2024, 12, 31, 0, 0, 0));
  // At a whole second $nano is "0", not an empty string.
  EXPECT_EQ(New("$nano").GenerateName("a"), "0");
}

TEST_F(Macro, CountsTheNamesOfOneRun) {
  // Each GenerateName on the same object adds one to the count before the name is built.
  auto m = New("out_$inputfile_$count.csv");
  EXPECT_EQ(m.GenerateName("a.edi"), "out_a_1.csv");
  EXPECT_EQ(m.GenerateName("b.edi"), "out_b_2.csv");
  EXPECT_EQ(m.count(), 2);
  EXPECT_EQ(New("$count").GenerateName("x"), "1");  // a new object starts again
}

TEST_F(Macro, BaseNames) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"invoice.edi", "invoice"},
      {"archive.tar.gz", "archive.tar"},
      {"noext", "noext"},
      {"dir.d/noext", "noext"},
      {".profile", ""},
      {"in/sub/po.x12", "po"},
  };
  // ".profile" gives "" because its only dot is at the start.
  for (const auto& c : cases) EXPECT_EQ(New("$inputfile").GenerateName(c.path), c.want) << c.path;
}

// What a macro stands for is never read as macros: neither an input's name
// holding a macro's text nor text that would join the pattern around it
// into one.
TEST_F(Macro, SubstitutedTextIsKept) {
  // In "$da$inputfile" with input "te", the joined "$date" is left as text. In "$$date$", a "$"
  // that starts no macro is copied as it is.
  struct Case {
    const char* pattern;
    const char* input;
    const char* want;
  } cases[] = {
      {"$inputfile.csv", "$count.edi", "$count.csv"},
      {"$inputfile.csv", "po-$date.edi", "po-$date.csv"},
      {"$inputfile_$count", "$inputfile$uid$nano$time.x", "$inputfile$uid$nano$time_1"},
      {"$da$inputfile", "te.edi", "$date"},
      {"$$date$", "a", "$20240305$"},
      {"$$count", "a", "$1"},
  };
  for (const auto& c : cases) EXPECT_EQ(New(c.pattern).GenerateName(c.input), c.want) << c.pattern << " " << c.input;
  // replace alone expands the pattern without counting, and keeps "$uid" from the input as plain
  // text.
  EXPECT_EQ(New("[$inputfile]").replace("$uid"), "[$uid]");
  // A count fixed beforehand, the other macros kept for the run.
  EXPECT_EQ(WithCount("$inputfile_$count$$count-$counter", 3), "$inputfile_3$3-3er");
  // WithCount has already put 7 in place of $count, so the "$count" from the input file's name
  // stays literal.
  EXPECT_EQ(New(WithCount("$inputfile_$count", 7)).GenerateName("$count.edi"), "$count_7");
}

TEST_F(Macro, UidIsNewForEveryName) {
  // The real clock is used, since this test checks the form of the UUID rather than a time.
  base::SetClock(nullptr);
  auto m = New("$uid");
  const std::string a = m.GenerateName("x"), b = m.GenerateName("x");
  // Eight, four and four lowercase hex digits joined by dashes: the 18-character short form.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace macro
