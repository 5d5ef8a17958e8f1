#include <chrono>
#include <future>
#include <stop_token>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/publish.hpp"
#include "lib/parser/segment.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/x12split/splitter.hpp"

namespace serv {
namespace {

using files::testing::TempDir;

const std::string kInterchange =
    "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\n"
    "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\n"
    "ST*850*0001~\nBEG*00*SA*PO1**20200101~\nSE*3*0001~\n"
    "ST*850*0002~\nBEG*00*SA*PO2**20200101~\nSE*3*0002~\n"
    "GE*2*1~\nIEA*1*000000001~\n";

struct X12SplitTask : ::testing::Test {
  TempDir dir;
  Job job;
  X12Split task;
  X12SplitTask() {
    job.prefix = dir.At("job");
    task.InputDir = dir.Mkdir("in");
    task.FilePattern = "*.edi";
    task.OutputDir = dir.Mkdir("out");
  }
};

TEST_F(X12SplitTask, SplitsAndLogsTheCount) {
  dir.Write("in/a.edi", kInterchange);
  dir.Write("in/b.edi", kInterchange);
  ASSERT_TRUE(task.Run({}, job).ok());
  auto out = files::Glob(task.OutputDir, "*_split.edi");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 4u);
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  // (time, message, file, second file)
  ASSERT_EQ(rows[0].size(), 4u);
  EXPECT_NE(rows[0][1].find("x12 split"), std::string::npos) << rows[0][1];
  EXPECT_EQ(rows[0][2], "total files split 4");
  // Each run counts with a splitter of its own.
  ASSERT_TRUE(task.Run({}, job).ok());
  rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "total files split 4");
  EXPECT_EQ(task.String(), task.InputDir + " [*.edi]");
}

TEST_F(X12SplitTask, ErrorsAreTheSplittersAndLogNoCount) {
  dir.Write("in/a.edi", kInterchange);
  std::stop_source stop;
  stop.request_stop();
  base::Error err = task.Run(stop.get_token(), job);
  EXPECT_TRUE(base::Is(err, x12split::ErrCancel)) << err.message();
  // The input that failed is named, then the reader's text.
  const std::string bad = dir.Write("in/b.edi", "short");
  err = task.Run({}, job);
  EXPECT_EQ(err.message(), bad + ": parser: failed detect EDI X12 separators, file is too short");
  EXPECT_TRUE(job.LogView(10).empty());
}

// The input folder is a folder, not a pattern: "in[1]" is not "in1", and
// "in[" is a name like any other. One that is not there is an error.
TEST_F(X12SplitTask, TheInputFolderIsTakenLiterally) {
  dir.Write("in[1]/a.edi", kInterchange);
  dir.Write("in1/b.edi", kInterchange + kInterchange);
  dir.Write("in[/c.edi", kInterchange);
  task.InputDir = dir.At("in[1]");
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(job.LogView(10)[0][2], "total files split 2");
  task.InputDir = dir.At("in[");
  base::Error err = task.Run({}, job);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(job.LogView(10)[0][2], "total files split 2");

  task.InputDir = dir.At("none");
  EXPECT_EQ(task.Run({}, job).message(), "x12split: input folder " + base::Quote(dir.At("none")) + " does not exist");
  task.InputDir = dir.Write("file", "x");
  EXPECT_EQ(task.Run({}, job).message(), "x12split: input folder " + base::Quote(dir.At("file")) + " is not a folder");
}

// What the split passes over gets a row: a folder that the pattern matches,
// and, once while it stays, a file of the reserved name of a file being
// published. A header one byte short fails its file.
TEST_F(X12SplitTask, InputsNotTakenAndABrokenHeader) {
  dir.Write("in/a.edi", kInterchange);
  dir.Mkdir("in/folder.edi");
  const std::string temp = dir.Write("in/" + files::PublishTempName(), kInterchange);
  task.FilePattern = "*";
  ASSERT_TRUE(task.Run({}, job).ok());
  ASSERT_TRUE(task.Run({}, job).ok());
  auto rows = job.LogView(10);  // newest first
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4][2], temp);
  EXPECT_EQ(rows[4][3], "the reserved name of a file being published, or left by a publish cut off: never an input");
  EXPECT_EQ(rows[3][2], dir.At("in/folder.edi"));
  EXPECT_EQ(rows[3][3], "a folder, not a file");
  EXPECT_EQ(rows[2][2], "total files split 2");
  EXPECT_EQ(rows[1][2], dir.At("in/folder.edi"));
  EXPECT_EQ(rows[0][2], "total files split 2");

  std::string isa_short = kInterchange;
  isa_short.erase(40, 1);
  const std::string bad = dir.Write("in/b.edi", isa_short);
  EXPECT_EQ(task.Run({}, job).message(), bad + ": " + parser::ErrBadISA.message());
}

#ifndef _WIN32
// A named pipe that matches is never opened (the split would wait on it for
// good): it is passed over with a row, and the files around it are split.
TEST_F(X12SplitTask, PipesArePassedOverWithARow) {
  dir.Write("in/a.edi", kInterchange);
  ASSERT_EQ(::mkfifo(dir.At("in/p.edi").c_str(), 0600), 0);
  dir.Write("in/z.edi", kInterchange);
  auto result = std::async(std::launch::async, [&] { return task.Run({}, job); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the split waits on a named pipe";
    const int fd = ::open(dir.At("in/p.edi").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(result.get().ok());
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "total files split 4");
  EXPECT_NE(rows[1][1].find("skipped"), std::string::npos) << rows[1][1];
  EXPECT_EQ(rows[1][2], dir.At("in/p.edi"));
  EXPECT_EQ(rows[1][3], "not a regular file (named pipe)");
}
#endif

}  // namespace
}  // namespace serv
