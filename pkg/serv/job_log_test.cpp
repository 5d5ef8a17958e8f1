/*
 * Checks the job log end to end: the exact bytes of a row, LogView returning the newest rows first
 * up to its limit, a damaged or missing log viewed as empty, a failed write reaching the process
 * log, and Python's csv reader seeing the same fields as rowkeep::Read. The fixture pins the time
 * zone to UTC and points the job prefix into a temporary folder. Tests that set a fake clock rely
 * on TearDown to unset it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "lib/base/clock.hpp"
#include "lib/files/testing.hpp"
#include <nlohmann/json.hpp>

#include "lib/rowkeep/rowkeep.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_log.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "lib/base/testing.hpp"

namespace serv {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;
using namespace std::chrono;

using base::testing::Utc;

std::string Umlauts(int n) {
  std::string s;
  // Each pass adds one two-byte character, so n characters take 2n bytes.
  for (int i = 0; i < n; ++i) s += "\xC3\xA4";
  return s;
}

class JobLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // With UTC pinned, LocalTime gives back the hours the Utc cases were built from, whatever the
    // host's zone.
    testing::PinTZ("UTC0");
    job_.prefix = dir_.At("job");
  }
  void TearDown() override { base::SetClock(nullptr); }
  TempDir dir_;
  Job job_;
};

TEST_F(JobLog, RowFormat) {
  struct Case {
    base::TimePoint t;
    std::string message, file, file2, bytes;
  } cases[] = {
      {Utc(2026, 12, 16, 14, 5, 9), "copy", "a", "", "2026/12/16 02:05:09,\" copy" + std::string(26, ' ') + " \",a,\r\n"},
      {Utc(2026, 1, 2, 0, 0, 1), "ERROR", "x, y", "", "2026/01/02 12:00:01,\" ERROR" + std::string(25, ' ') +
                                                          " \",\"x, y\",\r\n"},
      {Utc(2026, 1, 2, 12, 30, 0), std::string(35, 'm'), "", "b", "2026/01/02 12:30:00,\" " + std::string(35, 'm') +
                                                                      " \",,b\r\n"},
      // Padding counts characters, not bytes: 29 two-byte letters take one blank.
      {Utc(2026, 1, 2, 23, 59, 59), Umlauts(29), "", "", "2026/01/02 11:59:59,\" " + Umlauts(29) + "  \",,\r\n"},
  };
  // Case one traced: 14:05:09 becomes 02:05:09, and "copy" has 4 runes, so 26 blanks pad it to 30
  // inside the quotes.
  for (const auto& c : cases) {
    base::FakeClock clock(c.t);
    base::SetClock(&clock);
    // Clearing first leaves exactly one row in the file for the byte comparison.
    job_.ClearLog();
    job_.Log(c.message, c.file, c.file2);
    EXPECT_EQ(ReadAll(job_.prefix + ".csv"), c.bytes) << c.message;
    base::SetClock(nullptr);
  }
}

TEST_F(JobLog, LogViewGivesTheLastRowsNewestFirst) {
  for (int i = 1; i <= 700; ++i) job_.Log("row", std::to_string(i), "");
  auto rows = job_.LogView(500);
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.front()[2], "700");
  // Viewing 500 of 700 rows starts at row 700 and ends at 201, that is 700 minus 500 plus one.
  EXPECT_EQ(rows.back()[2], "201");
  EXPECT_EQ(rows.front()[1], " row" + std::string(27, ' ') + " ");
  EXPECT_EQ(rows.front().size(), 4u);
}

TEST_F(JobLog, DamagedOrMissingLogViewsAsNothing) {
  EXPECT_TRUE(job_.LogView(500).empty());  // no log yet
  job_.Log("a", "", "");
  // A five-field row makes the file read as damaged, so the valid row before it is not shown
  // either.
  std::ofstream(job_.prefix + ".csv", std::ios::app | std::ios::binary) << "1,2,3,4,5\r\n";
  EXPECT_TRUE(job_.LogView(500).empty());
  job_.ClearLog();
  EXPECT_TRUE(job_.LogView(500).empty());
  job_.ClearLog();  // nothing to delete: no failure either
}

TEST_F(JobLog, AFailedRowGoesToTheProcessLog) {
  testing::LogCapture log;
  // The folders under this prefix do not exist, so the write fails, and the captured process log
  // must hold one line mentioning missing.
  job_.prefix = dir_.At("missing/folder/job");
  job_.Log("copy", "a", "b");  // no throw, no result
  EXPECT_EQ(log.Count("missing"), 1);
}

// Another program reading the log with Python's csv module sees the fields
// that Read sees.
TEST_F(JobLog, PythonReadsTheSameFields) {
#ifndef VN_HOST_PYTHON
  GTEST_SKIP() << "no host Python in this build";
#else
  std::vector<std::vector<std::string>> rows = {
      {"copy", "C:\\in\\a.edi", "C:\\out\\a.edi"}, {"custom task result", "say \"hi\", then go", ""},
      {"ERROR", "line one\nline two", ""},          {"log", " leading blank", "\\."},
      {"x12 split", "total files split 3", ""},     {"\xC3\xA4rger", "\r\n", "tab\there"}};
  for (const auto& r : rows) job_.Log(r[0], r[1], r[2]);
  auto got = rowkeep::Read(job_.prefix + ".csv", 1000);
  ASSERT_TRUE(got) << got.error().message();
  std::string script = dir_.Write("read.py",
                                  "import csv, json, sys\n"
                                  "# Universal newlines: a line break inside a field reads as LF, as Read gives it.\n"
                                  "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                  "    rows = list(csv.reader(f))\n"
                                  "with open(sys.argv[2], 'w', encoding='utf-8') as f:\n"
                                  "    json.dump(rows[::-1], f, ensure_ascii=True)\n");
  std::string out = dir_.At("rows.json");
  std::string cmd = std::string(VN_HOST_PYTHON) + " " + script + " " + job_.prefix + ".csv " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto py = nlohmann::json::parse(ReadAll(out));
  ASSERT_EQ(py.size(), got->size());
  for (size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ(py[i].get<std::vector<std::string>>(), (*got)[i]) << i;
  }
#endif
}

}  // namespace
}  // namespace serv
