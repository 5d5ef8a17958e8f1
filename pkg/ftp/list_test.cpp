#include "pkg/ftp/list.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "lib/base/testing.hpp"

namespace ftp {
namespace {

using base::testing::Utc;

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::testing::PinTZ("UTC");
    base::SetClock(&clock_);
  }
  void TearDown() override { base::SetClock(nullptr); }
  base::FakeClock clock_{Utc(2026, 7, 1, 12, 0, 0)};
};

struct Case {
  const char* line;
  const char* name;
  EntryType type;
  uint64_t size;
  std::optional<base::TimePoint> time;  // none: the zero time
};

TEST_F(ListTest, LinesOfEachKind) {
  const Case cases[] = {
      // machine listings
      {"type=cdir;modify=20240131235959; .", ".", EntryTypeFolder, 0, Utc(2024, 1, 31, 23, 59, 59)},
      {"type=file;size=0x10; a.edi", "a.edi", EntryTypeFile, 16, std::nullopt},
      {"type=file;size=abc; a.edi", "a.edi", EntryTypeFile, 0, std::nullopt},
      {"Type=dir;Modify=20240131235959.250; in box", "in box", EntryTypeFolder, 0,
       Utc(2024, 1, 31, 23, 59, 59) + std::chrono::milliseconds(250)},
      // A link, as proftpd shows one (with or without its target), and as
      // other servers name it.
      {"type=OS.unix=slink;size=12; ln", "ln", EntryTypeLink, 12, std::nullopt},
      {"type=OS.unix=slink:/srv/in;size=4096; dirln", "dirln", EntryTypeLink, 4096, std::nullopt},
      {"type=OS.unix=symlink;size=12; ln", "ln", EntryTypeLink, 12, std::nullopt},
      // the closing ";" of the last fact is missing: its last character goes
      {"type=file;size=1234 b.edi", "b.edi", EntryTypeFile, 123, std::nullopt},
      // Unix ls
      {"-rw-r--r--   1 owner group  1234 Mar  5  2019 name.x12", "name.x12", EntryTypeFile, 1234,
       Utc(2019, 3, 5, 0, 0, 0)},
      {"-rw-r--r-- 1 owner group 1234 Mar 5 14:30 name.x12", "name.x12", EntryTypeFile, 1234,
       Utc(2026, 3, 5, 14, 30, 0)},
      {"-rw-r--r-- 1 owner group 7 dec 31 1960 old", "old", EntryTypeFile, 7, Utc(2060, 12, 31, 0, 0, 0)},
      {"drwxr-xr-x 2 owner group 4096 Jan 1 2020 sub dir", "sub dir", EntryTypeFolder, 0, Utc(2020, 1, 1, 0, 0, 0)},
      {"lrwxrwxrwx 1 owner group 7 Jan 1 2020 ln -> target", "ln -> target", EntryTypeLink, 0,
       Utc(2020, 1, 1, 0, 0, 0)},
      {"-rw-r--r-- 1 owner group 0b101 Jan 1 2020 five", "five", EntryTypeFile, 5, Utc(2020, 1, 1, 0, 0, 0)},
      {"-rw-r--r-- 1 owner group 1_000 Jan 1 2020 k", "k", EntryTypeFile, 1000, Utc(2020, 1, 1, 0, 0, 0)},
      {"-rw-r--r-- 1 owner group 017 Jan 1 2020 oct", "oct", EntryTypeFile, 15, Utc(2020, 1, 1, 0, 0, 0)},
      {"drwxr-xr-x folder 0 Jan 1 2020 boxes", "boxes", EntryTypeFolder, 0, Utc(2020, 1, 1, 0, 0, 0)},
      {"-rw-r--r-- 0 512 x Feb 29 2024 leap", "leap", EntryTypeFile, 512, Utc(2024, 2, 29, 0, 0, 0)},
      // a link count of 0 and names where the size should be: the hosted
      // service's form, read as if the count were 1
      {"-rw-r--r--   0 owner group  1234 Mar  5  2019 hosted.x12", "hosted.x12", EntryTypeFile, 1234,
       Utc(2019, 3, 5, 0, 0, 0)},
      // MS-DOS dir
      {"01-31-24  10:15AM       <DIR>          old edi", "old edi", EntryTypeFolder, 0, Utc(2024, 1, 31, 10, 15, 0)},
      {"2024-01-31  10:15             1024 report.x12", "report.x12", EntryTypeFile, 1024,
       Utc(2024, 1, 31, 10, 15, 0)},
      {"01-31-24  12:05AM  9 midnight", "midnight", EntryTypeFile, 9, Utc(2024, 1, 31, 0, 5, 0)},
      {"12-01-99  03:04PM  9 pm", "pm", EntryTypeFile, 9, Utc(1999, 12, 1, 15, 4, 0)},
      {"<DIR> short", "short", EntryTypeFolder, 0, std::nullopt},
      // the EDI network's mailbox
      {"ISA 00 ZZ SENDER 4521 20240131 inbox1.x12 trailing", "inbox1.x12", EntryTypeFile, 4521, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto e = parseListLine(c.line);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->Name, c.name);
    EXPECT_EQ(e->Type, c.type);
    EXPECT_EQ(e->Size, c.size);
    // Every size in the table is given by its line but for folders, links
    // and the size fact that is not a number.
    EXPECT_EQ(e->HasSize, c.size != 0);
    EXPECT_EQ(e->Time, c.time.value_or(kZeroTime));
  }
}

TEST_F(ListTest, RefusedLines) {
  struct Refused {
    const char* line;
    const char* error;  // null: errUnsupportedListLine
  };
  const Refused cases[] = {
      {"", nullptr},
      {"                        ", nullptr},
      {"     ", nullptr},
      {"hello world", nullptr},
      // a pipe: the ls parser's own error, no other parser tried
      {"prw-r--r-- 1 owner group 0 Mar 5 2019 fifo", "Unknown entry type"},
      {"-rw-r--r-- 1 owner group 12 Mar 5 201 x", "Invalid year format in time string"},
      {"-rw-r--r-- 1 owner group 12 Mar 32 2019 x", "invalid time \"32 Mar 19 00:00 GMT\""},
      {"-rw-r--r-- 1 owner group 12 Feb 29 2023 x", "invalid time \"29 Feb 23 00:00 GMT\""},
      {"-rw-r--r-- 1 owner group 1__2 Mar 5 2019 x", "invalid number \"1__2\""},
      {"-rw-r--r-- 1 owner group 0x Mar 5 2019 x", "invalid number \"0x\""},
      {"-rw-r--r-- 1 owner group 18446744073709551616 Mar 5 2019 x",
       "number out of range \"18446744073709551616\""},
      // thousands separators are not a dir-style size
      {"01-31-24  10:15AM      1,024 report.x12", nullptr},
      {"01-31-24  10:15XM      1024 report.x12", nullptr},
      {"13-31-24  10:15AM      1024 report.x12", nullptr},
      // a mailbox header line: its fifth field is no number
      {"Type From To Date Size Time Name", nullptr},
      {"ISA 00 ZZ SENDER 4521 20240131", nullptr},
      // facts without a value
      {"type=file;size; a", nullptr},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.line);
    auto e = parseListLine(c.line);
    ASSERT_FALSE(e.has_value()) << e->Name;
    if (c.error == nullptr) {
      EXPECT_TRUE(base::Is(e.error(), errUnsupportedListLine())) << e.error().message();
    } else {
      EXPECT_EQ(e.error().message(), c.error);
    }
  }
  // A broken modify fact fails the machine listing with the time's error.
  auto m = parseRFC3659ListLine("type=file;modify=2024013; a");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "invalid time \"2024013\"");
}

// An ls line with a time of day leaves out the year: it is the last one in
// which that day is not ahead of now (ls shows the year for older files and
// for those ahead). Early on New Year's Day last night's files are last
// year's, so that a file listed on both days keeps its time.
TEST_F(ListTest, TimeOfDayIsOfTheYearThatIsNotAhead) {
  struct Step {
    base::TimePoint now;
    const char* line;
    base::TimePoint want;
  };
  const Step steps[] = {
      {Utc(2026, 12, 31, 23, 55, 0), "-rw-r--r-- 1 o g 1 Dec 31 23:50 a.edi", Utc(2026, 12, 31, 23, 50, 0)},
      {Utc(2027, 1, 1, 0, 30, 0), "-rw-r--r-- 1 o g 1 Dec 31 23:50 a.edi", Utc(2026, 12, 31, 23, 50, 0)},
      {Utc(2027, 1, 1, 0, 30, 0), "-rw-r--r-- 1 o g 1 Jan 1 00:10 a.edi", Utc(2027, 1, 1, 0, 10, 0)},
      // A server clock a few hours ahead of ours still gives this year.
      {Utc(2027, 1, 1, 0, 30, 0), "-rw-r--r-- 1 o g 1 Jan 1 09:10 a.edi", Utc(2027, 1, 1, 9, 10, 0)},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.line);
    clock_.Set(k.now);
    auto e = parseListLine(k.line);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->Time, k.want);
  }
}

TEST_F(ListTest, HostedLineIsRefusedByTheFirstParsersOnly) {
  const char* line = "-rw-r--r--   0 owner group  1234 Mar  5  2019 hosted.x12";
  for (auto parser : {parseRFC3659ListLine, parseLsListLine, parseDirListLine}) {
    auto e = parser(line);
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(base::Is(e.error(), errUnsupportedListLine()));
  }
  EXPECT_TRUE(parseHostedFTPLine(line).has_value());
}

TEST(Scanner, FieldsAreSplitAtBlanksOnly) {
  scanner s("  a\tb  c d   rest of  it");
  EXPECT_EQ(s.Next(), "a\tb");
  auto f = s.NextFields(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], "c");
  EXPECT_EQ(f[1], "d");
  EXPECT_EQ(s.Remaining(), "  rest of  it");
  scanner t("x");
  EXPECT_EQ(t.NextFields(3).size(), 1u);
  EXPECT_EQ(t.Next(), "");
}

}  // namespace
}  // namespace ftp
