// The walk over a task's inputs and its record of finished ones, driven
// directly, where the tasks themselves leave no room to act between their
// steps.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/files/input.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/process_limit.hpp"
#include "pkg/serv/input_temps.hpp"
#include "pkg/serv/job.hpp"

namespace serv {
namespace {

using files::testing::TempDir;

struct EachInputTest : ::testing::Test {
  TempDir dir;
  Job job;
  std::string in = dir.Mkdir("in"), out = dir.Mkdir("out");
  std::set<std::string> done_told, record_told;
  EachInputTest() {
    seal::SetKeyFolder(dir.Mkdir("key"));
    job.prefix = dir.At("job");
  }

  // One pass over `inputs`: each one worked on is given an output in out/
  // and `during` is called while it is worked on. Returns the pass's error
  // and counts the inputs worked on.
  base::Error Pass(const std::vector<std::string>& inputs, const std::function<void(const std::string&)>& during,
                   int* worked) {
    InputsDone done("test\n" + out);
    return ForEachInput(
        {job, done, &done_told, &record_told, "done before", "done again: "}, inputs,
        [&](const std::string& path) {
          ++*worked;
          files::PublishWriter w;
          InputOutcome o;
          if (base::Error err = w.Open(out, files::Base(path) + ".out")) return InputOutcome{err};
          (void)w.Write("made");
          auto published = w.Commit();
          if (during) during(path);
          o.published = published.has_value();
          if (published) o.outputs.push_back(files::MadeAt(*published));
          return o;
        },
        [](const base::Error&) { return false; });
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(files::Path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Waits until a change made now gets a change time after that of `path`
// (change times move in ticks of a few milliseconds).
void WaitForANewChangeTime(const std::string& path) {
  const std::string probe = files::Join(files::Dir(path), "probe");
  auto then = sys::StatPath(path);
  ASSERT_TRUE(then);
  for (int i = 0; i < 100000; ++i) {
    std::ofstream(files::Path(probe)) << i;
    auto now = sys::StatPath(probe);
    ASSERT_TRUE(now);
    if (now->ctime_ns > then->ctime_ns) break;
    std::this_thread::yield();
  }
  std::filesystem::remove(files::Path(probe));
}

// An input written to (in place, its size and time given back) or replaced
// while it was worked on is not the file whose bytes the outputs were made
// of: its new bytes were never worked on. The pass fails for it (so the
// job's next task, which moves the inputs away, does not run), it is not
// recorded, and the next pass does it again. An input that went meanwhile
// (another job moved it on) is no failure.
TEST_F(EachInputTest, AnInputChangedWhileItWasWorkedOnFailsTheTaskAndIsDoneAgain) {
  struct Case {
    const char* what;
    bool fails;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"written in place, its time set back", true,
       [](const std::string& path) {
         const auto mtime = std::filesystem::last_write_time(files::Path(path));
         {
           std::fstream f(files::Path(path), std::ios::in | std::ios::out | std::ios::binary);
           f.write("NEW", 3);
         }
         std::filesystem::last_write_time(files::Path(path), mtime);
       }},
      {"replaced by another file", true,
       [&](const std::string& path) {
         const std::string other = dir.Write("other", "NEW bytes");
         std::filesystem::rename(files::Path(other), files::Path(path));
       }},
      {"moved away by another job", false,
       [&](const std::string& path) {
         std::filesystem::rename(files::Path(path), files::Path(dir.At("taken")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files::Path(out));
    dir.Mkdir("out");
    const std::string a = dir.Write("in/a.edi", "old bytes");
    WaitForANewChangeTime(a);
    job.ClearLog();
    int worked = 0;
    base::Error err = Pass({a}, c.change, &worked);
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(!err.ok(), c.fails) << err.message();
    if (!c.fails) continue;
    EXPECT_NE(err.message().find(a), std::string::npos) << err.message();
    auto rows = job.LogView(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0][1].find("failed"), std::string::npos) << rows[0][1];
    EXPECT_EQ(rows[0][2], a);
    // Not recorded: done again, its new bytes this time.
    worked = 0;
    EXPECT_TRUE(Pass({a}, nullptr, &worked).ok());
    EXPECT_EQ(worked, 1);
    worked = 0;
    EXPECT_TRUE(Pass({a}, nullptr, &worked).ok());
    EXPECT_EQ(worked, 0);
  }
}

// A disk that runs full while an entry is appended leaves none of it: the
// entry is taken back, so the record stays one of this task's (a record
// cut in its first line would be no record for good, and every input done
// again at every pass) and the next entries are read.
TEST_F(EachInputTest, AnEntryCutByAFullDiskIsTakenBack) {
  const std::string a = dir.Write("in/a.edi", "a"), b = dir.Write("in/b.edi", "b");
  InputsDone probe("test\n" + out);
  const std::string record = probe.RecordPath(in);
  for (const bool first_line : {false, true}) {
    SCOPED_TRACE(first_line ? "an entry cut in the record's first line" : "an entry cut after another");
    std::filesystem::remove_all(files::Path(out));
    dir.Mkdir("out");
    std::filesystem::remove(files::Path(record));
    int worked = 0;
    uint64_t room = 10;
    if (!first_line) {
      // a is recorded whole; b's entry is cut.
      ASSERT_TRUE(Pass({a}, nullptr, &worked).ok());
      room += std::filesystem::file_size(files::Path(record));
    }
    ASSERT_TRUE(sys::LimitFileSize(room).ok());
    (void)Pass({b}, nullptr, &worked);
    ASSERT_TRUE(sys::LimitFileSize(0).ok());
    // b is done again (and a, when it was not recorded), and recorded this
    // time; then both are passed over.
    worked = 0;
    EXPECT_TRUE(Pass({a, b}, nullptr, &worked).ok());
    EXPECT_EQ(worked, first_line ? 2 : 1);
    worked = 0;
    EXPECT_TRUE(Pass({a, b}, nullptr, &worked).ok());
    EXPECT_EQ(worked, 0) << ReadAll(record);
  }
}

}  // namespace
}  // namespace serv
