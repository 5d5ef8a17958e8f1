#include <filesystem>
#include <stop_token>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/filelock.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/valid/state.hpp"

namespace serv {
namespace {

using files::testing::TempDir;
using Strings = std::vector<std::string>;

// An 850 whose PO1 segments have `bad` of `lines` with a unit that is too
// short (one item each).
std::string Orders(int lines, int bad) {
  std::string s =
      "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~\n"
      "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~\nST*850*0001~\nBEG*00*SA*PO-1**20260314~\n";
  for (int i = 0; i < lines; ++i) s += std::string("PO1*1*10*") + (i < bad ? "X" : "EA") + "*9.95**VP*ABC~\n";
  s += "CTT*" + std::to_string(lines) + "~\nSE*" + std::to_string(lines + 4) + "*0001~\nGE*1*101~\nIEA*1*000000101~\n";
  return s;
}

struct ValidatorTask : ::testing::Test {
  TempDir dir;
  Job job;
  Validator task;
  std::filesystem::path cwd = std::filesystem::current_path();
  ValidatorTask() {
    valid::SetStdDir(VN_X12_DIR);
    valid::SetCtrlDir(dir.Mkdir("ctrl"));
    job.prefix = dir.At("job");
    task.InputDir = dir.Mkdir("in");
    task.FilePattern = "*.edi";
    task.OutputDir = dir.Mkdir("out");
    task.SuccessDir = dir.Mkdir("ok");
    task.FailDir = dir.Mkdir("bad");
  }
  // The task makes the programs' folder the working folder.
  ~ValidatorTask() override { std::filesystem::current_path(cwd); }
  // The names in a folder, but for the reserved ones of the runs' claims
  // and locks.
  Strings Names(const char* sub) {
    Strings out;
    for (const auto& e : std::filesystem::directory_iterator(files::Path(dir.At(sub)))) {
      std::string name = files::Utf8(e.path().filename());
      if (!files::IsPublishTemp(name)) out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ValidatorTask, FilesThatFailDoNotFailTheTask) {
  dir.Write("in/a.edi", Orders(3, 3));
  dir.Write("in/b.edi", Orders(5, 4));
  task.Format = "html,997";
  task.AK2 = true;
  ASSERT_FALSE(task.Run({}, job));
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], " validator                      ");
  EXPECT_EQ(rows[0][2], "Successful files: 0, failed files: 2, total errors: 7");
  EXPECT_EQ(Names("bad"), (Strings{"a.edi", "b.edi"}));
  EXPECT_EQ(Names("out").size(), 4u);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(files::Path(files::ProgramsFolder())));
}

// A stop of the job ends the task also while another run holds the input
// folder: nothing is checked after it.
TEST_F(ValidatorTask, AStopEndsTheWaitForTheFolder) {
  dir.Write("in/a.edi", Orders(1, 0));
  task.Format = "997";
  auto lock = valid::FolderLockPath(dir.At("in"));
  ASSERT_TRUE(lock) << lock.error().message();
  auto held = sys::LockFile(*lock);
  ASSERT_TRUE(held && held->Held());
  std::stop_source stop;
  base::Error err;
  {
    std::jthread run([&] { err = task.Run(stop.get_token(), job); });
    stop.request_stop();
  }
  EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
  held->Unlock();
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{});
}

TEST_F(ValidatorTask, EmptyFormatWritesTheConsoleReportOnly) {
  dir.Write("in/a.edi", Orders(1, 0));
  ::testing::internal::CaptureStdout();
  base::Error err = task.Run({}, job);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out, "---->\nValidation Results: 0 errors. Input: a\n\nNo errors.\n<----\n");
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(job.LogView(10).at(0)[2], "Successful files: 1, failed files: 0, total errors: 0");
}

TEST_F(ValidatorTask, BadSubstitutionOrRunErrorFailsTheTask) {
  dir.Write("in/a.edi", Orders(1, 0));
  task.Format = "997";
  task.Sub997 = "ISA06=MYID,GE01=X";
  EXPECT_EQ(task.Run({}, job).message(), "wrong segment \"GE01\"");
  task.Sub997 = "";
  task.Sub999 = "ISA06=MORE-THAN-FIFTEEN";
  EXPECT_TRUE(task.Run({}, job).message().starts_with("value too long in"));
  // Nothing was read.
  EXPECT_EQ(Names("in"), Strings{"a.edi"});
  EXPECT_EQ(Names("out"), Strings{});

  EXPECT_TRUE(job.LogView(10).empty());
}

// A file that is no X12 is a file with one item: it fails, its report says
// why, and the task goes on. A file that cannot be checked at all (the
// standards of its release are not delivered) fails the task, naming it,
// after the files after it are checked; it gets a row of its own, waits
// where it is, and the counting row is written all the same.
TEST_F(ValidatorTask, FilesThatCannotBeAnsweredAreRows) {
  task.Format = "txt";
  dir.Write("in/a.edi", "short");
  std::string later = Orders(1, 0);
  later.replace(later.find("00401"), 5, "00601");
  later.replace(later.find("004010"), 6, "006010");
  dir.Write("in/b.edi", later);
  dir.Write("in/c.edi", later);
  dir.Write("in/d.edi", Orders(1, 0));
  const std::string why = "unable to load EDI standard for this transaction set, contact support";
  const std::string err = task.Run({}, job).message();
  EXPECT_TRUE(err.starts_with(dir.At("in/b.edi") + ": " + why)) << err;
  EXPECT_EQ(Names("bad"), Strings{"a.edi"});
  EXPECT_EQ(Names("in"), (Strings{"b.edi", "c.edi"}));
  EXPECT_EQ(Names("ok"), Strings{"d.edi"});
  EXPECT_NE(files::testing::ReadAll(files::Join(dir.At("out"), Names("out").at(0)))
                .find("Message: Failed detect EDI separators. File is too short.\n"),
            std::string::npos);
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], "Successful files: 1, failed files: 1, total errors: 1");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_NE(rows[i][1].find("failed"), std::string::npos);
    EXPECT_EQ(rows[i][2], dir.At(i == 1 ? "in/c.edi" : "in/b.edi"));
    EXPECT_TRUE(rows[i][3].starts_with(why)) << rows[i][3];
  }
}

TEST_F(ValidatorTask, InputFolderThatIsNotThereIsAnError) {
  const std::string file = dir.Write("file", "");
  const struct {
    std::string folder, message;
  } cases[] = {
      {dir.At("typo"), "validator: input folder " + base::Quote(dir.At("typo")) + " does not exist"},
      {file, "validator: input folder " + base::Quote(file) + " is not a folder"},
  };
  for (const auto& c : cases) {
    task.InputDir = c.folder;
    EXPECT_EQ(task.Run({}, job).message(), c.message);
  }
  EXPECT_TRUE(job.LogView(10).empty());
}

TEST_F(ValidatorTask, InputFolderIsTakenLiterally) {
  // "in[1]" as a pattern would match the folder "in1".
  task.InputDir = dir.Mkdir("in[1]");
  dir.Mkdir("in1");
  dir.Write("in[1]/a.edi", Orders(1, 0));
  dir.Write("in1/decoy.edi", Orders(1, 0));
  ASSERT_FALSE(task.Run({}, job));
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(Names("in1"), Strings{"decoy.edi"});
  // A bracket left open is a folder name too, not a syntax error.
  task.InputDir = dir.Mkdir("in[");
  dir.Write("in[/b.edi", Orders(1, 0));
  ASSERT_FALSE(task.Run({}, job));
  EXPECT_EQ(Names("ok"), (Strings{"a.edi", "b.edi"}));
}

#ifndef _WIN32
TEST_F(ValidatorTask, PipesArePassedOverWithARow) {
  dir.Write("in/a.edi", Orders(1, 0));
  ASSERT_EQ(::mkfifo(dir.At("in/p.edi").c_str(), 0600), 0);
  std::filesystem::create_symlink(files::Path(dir.At("in/p.edi")), files::Path(dir.At("in/q.edi")));
  std::filesystem::create_symlink(files::Path(dir.At("nowhere")), files::Path(dir.At("in/r.edi")));
  task.Format = "txt";
  ASSERT_FALSE(task.Run({}, job));
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][2], "Successful files: 1, failed files: 0, total errors: 0");
  const std::pair<const char*, const char*> skipped[] = {
      {"in/r.edi", "not a regular file (symbolic link to nothing)"},
      {"in/q.edi", "not a regular file (symbolic link to a named pipe)"},
      {"in/p.edi", "not a regular file (named pipe)"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(rows[i + 1][1].find("skipped"), std::string::npos);
    EXPECT_EQ(rows[i + 1][2], dir.At(skipped[i].first));
    EXPECT_EQ(rows[i + 1][3], skipped[i].second);
  }
  EXPECT_EQ(Names("in"), (Strings{"p.edi", "q.edi", "r.edi"}));
}
#endif

}  // namespace
}  // namespace serv
