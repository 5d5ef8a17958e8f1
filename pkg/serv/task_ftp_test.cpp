#include <chrono>
#include <filesystem>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/ftp/ftptest.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runner.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/task_ftp.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;
using files::testing::TempDir;
using ftp::testing::FakeFtp;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct FTPTask : ::testing::Test {
  TempDir dir;
  Job job;
  FTPOp task;
  FTPTask() {
    job.prefix = dir.At("job");
    task.Dir = dir.Mkdir("local");
    task.FilePattern = "*.edi";
    task.User = "edi";
    task.Password = "secret";
    SetFTPRetryWait(50ms);
  }
  ~FTPTask() override { SetFTPRetryWait(kFTPRetryWait); }

  // The job-log rows as (message, file, second file), oldest first.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    auto rows = job.LogView(100);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      std::string msg = (*it)[1];
      while (!msg.empty() && msg.back() == ' ') msg.pop_back();
      while (!msg.empty() && msg.front() == ' ') msg.erase(0, 1);
      out.push_back(msg + "|" + (*it)[2] + "|" + (*it)[3]);
    }
    return out;
  }
};

TEST_F(FTPTask, RefusedLoginIsTriedAgainThenIsTheError) {
  FakeFtp f({{"PASS", "530 Login incorrect."}}, "220 fake", 4);
  task.Host = f.Addr();
  task.MaxRetries = 3;
  auto start = std::chrono::steady_clock::now();
  base::Error err = task.Run({}, job);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.message(), "530 Login incorrect.");
  std::vector<std::string> lines = f.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PASS secret"), 4);
  // Three waits between four attempts.
  EXPECT_GE(took, 150ms);
  EXPECT_THAT(Rows(), IsEmpty());
}

TEST_F(FTPTask, NoRetriesMeansOneAttempt) {
  for (int64_t retries : {0, -2}) {
    FakeFtp f({{"PASS", "530 Login incorrect."}}, "220 fake", 2);
    task.Host = f.Addr();
    task.MaxRetries = retries;
    EXPECT_TRUE(task.Run({}, job));
    std::vector<std::string> lines = f.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PASS secret"), 1);
  }
}

TEST_F(FTPTask, EmptyFolders) {
  {
    FakeFtp f;
    task.Host = f.Addr();
    task.Send = false;
    EXPECT_TRUE(base::Is(task.Run({}, job), ErrJobRestart));
  }
  {
    FakeFtp f;
    task.Host = f.Addr();
    task.Send = true;
    EXPECT_FALSE(task.Run({}, job));
  }
  EXPECT_THAT(Rows(), IsEmpty());
}

TEST_F(FTPTask, FilesSentBeforeAFailureHaveTheirRows) {
  dir.Write("local/a.edi", "a");
  dir.Write("local/b.edi", "b");
  dir.Write("local/c.edi", "c");
  // The first attempt sends a and b, then fails on c; the second finds c
  // alone and fails again.
  FakeFtp f({{"STOR c.edi", "552 Exceeded storage allocation."}, {"SIZE", "502 Command not implemented."}}, "220 fake",
            2);
  task.Host = f.Addr();
  task.Send = true;
  task.MaxRetries = 1;
  task.RemoteDir = "/in";
  base::Error err = task.Run({}, job);
  EXPECT_EQ(err.message(), "552 Exceeded storage allocation.");
  EXPECT_THAT(Rows(), ElementsAre("ftp send|" + task.Host + "|a.edi", "ftp send|" + task.Host + "|b.edi"));
  EXPECT_THAT(f.Lines(), Contains("CWD /in"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.At("local/a.edi"))));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.At("local/c.edi"))));
}

TEST_F(FTPTask, ReceiveWritesARowPerFileAndForEachSkippedName) {
  FakeFtp f;
  // Not a file name here: a path on Windows, a device name there.
  bool windows = files::kNativeStyle == files::Style::kWindows;
  std::string unsafe = windows ? "aux.edi" : "x\\y.edi";
  f.Data["LIST"] = "-rw-r--r-- 1 o g 1 Mar 5 2019 a.edi\r\n-rw-r--r-- 1 o g 1 Mar 5 2019 " + unsafe +
                   "\r\n-rw-r--r-- 1 o g 1 Mar 5 2019 b.edi\r\n";
  f.Data["RETR"] = "x";
  task.Host = f.Addr();
  EXPECT_FALSE(task.Run({}, job));
  std::string why = windows ? "name of a Windows device" : "name holds a path separator";
  // A skipped name has its row when it is seen, the files theirs when the
  // transfer ends.
  EXPECT_THAT(Rows(), ElementsAre("skipped|" + unsafe + "|" + why, "ftp receive|" + task.Host + "|a.edi",
                                  "ftp receive|" + task.Host + "|b.edi"));
  // The same files again: a.edi and b.edi are still waiting here.
  FakeFtp g;
  g.Data["LIST"] = "-rw-r--r-- 1 o g 1 Mar 5 2019 a.edi\r\n";
  g.Data["RETR"] = "y";
  task.Host = g.Addr();
  EXPECT_FALSE(task.Run({}, job));
  EXPECT_EQ(Rows().back(), "ftp receive|" + task.Host + "|a.edi");
  EXPECT_EQ(Rows()[Rows().size() - 2], "saved as|a.edi|" + files::Join(task.Dir, "a_2.edi"));
}

// The local folder is a folder, not a pattern: one named like a pattern
// sends its own files, not those of the folders the pattern would match,
// and takes received files as well.
TEST_F(FTPTask, LocalFolderNamedLikeAPatternIsThatFolder) {
  // ("*" cannot stand in a Windows file name.)
  for (const char* folder : {"in[1]", "in[", "in*"}) {
    if (files::kNativeStyle == files::Style::kWindows && std::string_view(folder) == "in*") continue;
    SCOPED_TRACE(folder);
    task.Dir = dir.Mkdir(folder);
    dir.Mkdir("in1");
    dir.Write(std::string(folder) + "/a.edi", "mine");
    dir.Write("in1/b.edi", "not mine");
    FakeFtp f({{"SIZE", "502 Command not implemented."}});
    task.Host = f.Addr();
    task.Send = true;
    EXPECT_FALSE(task.Run({}, job));
    (void)f.Lines();
    EXPECT_EQ(f.Stored(), (std::map<std::string, std::string>{{"a.edi", "mine"}}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(files::Path(dir.At(std::string(folder) + "/a.edi")))));

    FakeFtp g;
    g.Data["LIST"] = "-rw-r--r-- 1 o g 4 Mar 5 2019 c.edi\r\n";
    g.Data["RETR"] = "back";
    task.Host = g.Addr();
    task.Send = false;
    EXPECT_FALSE(task.Run({}, job));
    EXPECT_EQ(files::testing::ReadAll(dir.At(std::string(folder) + "/c.edi")), "back");
  }
}

// A server that dies (or only ends the session) between the download and
// the delete: the file is published and the attempt fails. After a later
// task moved it away, the next pass deletes the remote copy and publishes
// nothing, with a row that says so and none of "ftp receive"; the partner's
// deliberate re-send after that is received.
TEST_F(FTPTask, FileWhoseRemoteDeleteFailedIsReceivedOnce) {
  const std::string listing = "-rw-r--r-- 1 o g 5 Mar 5 2019 a.edi\r\n";
  for (const char* cut : {"close", "421 Service closing control connection."}) {
    SCOPED_TRACE(cut);
    job.ClearLog();
    task.Dir = dir.Mkdir(std::string("local-") + cut[0]);
    std::string path = files::Join(task.Dir, "a.edi");
    std::string first;
    {
      FakeFtp f({{"DELE a.edi", cut}});
      f.Data["LIST"] = listing;
      f.Data["RETR"] = "order";
      task.Host = first = f.Addr();
      EXPECT_TRUE(task.Run({}, job));
    }
    ASSERT_EQ(files::testing::ReadAll(path), "order");
    std::filesystem::rename(files::Path(path), files::Path(dir.At("moved.edi")));
    auto pass = [&] {
      FakeFtp f;
      f.Data["LIST"] = listing;
      f.Data["RETR"] = "order";
      task.Host = f.Addr();
      base::Error err = task.Run({}, job);
      EXPECT_THAT(f.Lines(), Contains("DELE a.edi"));
      return err;
    };
    EXPECT_TRUE(base::Is(pass(), ErrJobRestart));
    EXPECT_FALSE(std::filesystem::exists(files::Path(path)));
    EXPECT_FALSE(pass());
    EXPECT_EQ(files::testing::ReadAll(path), "order");
    EXPECT_THAT(Rows(), ElementsAre("ftp receive|" + first + "|a.edi", "received before|a.edi|" + path,
                                    "ftp receive|" + task.Host + "|a.edi"));
  }
}

// A file that a killed send left marked, which the server holds whole, has
// one row, "sent before", naming the remote file ("/" and the name for the
// root folder); a file never marked is sent whatever the server holds.
TEST_F(FTPTask, FileSentBeforeHasOneRow) {
  dir.Write("local/.vnpub-send-0123456789abcdef-a.edi.tmp", "order");
  dir.Write("local/b.edi", "order");
  FakeFtp g({{"SIZE a.edi", "213 5"}, {"SIZE b.edi", "213 5"}});
  g.Data["RETR"] = "order";
  task.Host = g.Addr();
  task.Send = true;
  task.RemoteDir = "/";
  EXPECT_FALSE(task.Run({}, job));
  EXPECT_THAT(Rows(), ElementsAre("sent before|a.edi|/a.edi", "ftp send|" + task.Host + "|b.edi"));
  EXPECT_EQ(g.Stored(), (std::map<std::string, std::string>{{"b.edi", "order"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files::Path(task.Dir)), {}), 1);  // the lock file
}

// A name passed over is told of once while it stays, and again once it
// went and came back.
TEST_F(FTPTask, SkippedNameIsToldOnceWhileItStays) {
  const std::string bad = "-rw-r--r-- 1 o g 1 Mar 5 2019 esc\x1b[31mred.edi\r\n";
  const std::string good = "-rw-r--r-- 1 o g 1 Mar 5 2019 a.edi\r\n";
  for (const std::string& listing : {bad, bad + good, good, bad}) {
    FakeFtp f;
    f.Data["LIST"] = listing;
    f.Data["RETR"] = "x";
    task.Host = f.Addr();
    (void)task.Run({}, job);
  }
  const std::string row = "skipped|\"esc\\x1b[31mred.edi\"|name holds a control character";
  std::vector<std::string> rows = Rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 2);
  EXPECT_EQ(rows.front(), row);
  EXPECT_EQ(rows.back(), row);
}

// A file that a receive cut off by a kill left whole (with its note) is
// published at the next attempt, also when the server does not answer.
TEST_F(FTPTask, FileLeftWholeByAKillIsPublishedWithoutTheServer) {
  // Nothing listens on port 1 here.
  const std::string addr = "127.0.0.1:1";
  dir.Write("local/.vnpub-recv-00000000000000aa-a.edi.tmp", "order");
  dir.Write("local/.vnpub-note-00000000000000aa-a.edi.tmp",
            "received file, remote delete pending\npeer ftp:edi@127.0.0.1\ndir \nname a.edi\nsize 5\nmtime 0\n"
            "sha256 0000000000000000000000000000000000000000000000000000000000000000\npath \n");
  task.Host = addr;
  EXPECT_TRUE(task.Run({}, job));  // the server is gone
  EXPECT_EQ(files::testing::ReadAll(dir.At("local/a.edi")), "order");
  EXPECT_THAT(Rows(), ElementsAre("ftp receive|" + addr + "|a.edi"));

  // With a server that has nothing, the file finished is one received: the
  // pass goes on to the tasks after.
  dir.Write("local/.vnpub-recv-00000000000000bb-b.edi.tmp", "b");
  dir.Write("local/.vnpub-note-00000000000000bb-b.edi.tmp",
            "received file, remote delete pending\npeer ftp:edi@127.0.0.1\ndir \nname b.edi\nsize 1\nmtime 0\n"
            "sha256 0000000000000000000000000000000000000000000000000000000000000000\npath \n");
  FakeFtp f;
  task.Host = f.Addr();
  EXPECT_FALSE(task.Run({}, job));
  EXPECT_EQ(Rows().back(), "ftp receive|" + task.Host + "|b.edi");
  EXPECT_EQ(files::testing::ReadAll(dir.At("local/b.edi")), "b");
}

TEST_F(FTPTask, StopEndsTheAttemptsWithoutConnecting) {
  FakeFtp f;
  task.Host = f.Addr();
  task.MaxRetries = 5;
  std::stop_source stop;
  stop.request_stop();
  base::Error err = task.Run(stop.get_token(), job);
  EXPECT_TRUE(IsCanceled(err)) << err.message();
  EXPECT_THAT(f.Lines(), IsEmpty());
}

TEST_F(FTPTask, StopDuringRetriesEndsThem) {
  FakeFtp f({{"PASS", "530 Login incorrect."}}, "220 fake", 10);
  task.Host = f.Addr();
  task.MaxRetries = 1000;
  SetFTPRetryWait(1min);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  base::Error err = task.Run(stop.get_token(), job);
  stopper.join();
  EXPECT_TRUE(IsCanceled(err)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(FTPTask, SftpUsesTheJobFoldersTrustedKeys) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "task");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  dir.Write("local/out.edi", "to the partner");
  task.Host = s.addr;
  task.User = s.user;
  task.Password = s.password;
  task.SSH = true;
  task.SSL = true;  // does not count over SSH
  task.Send = true;
  task.RemoteDir = remote->remote;

  // No store in the job folder: refused, with the key's fingerprint.
  base::Error err = task.Run({}, job);
  EXPECT_THAT(err.message(), HasSubstr("SHA256:"));
  EXPECT_THAT(err.message(), HasSubstr(KnownHostsFile(job.prefix)));

  dir.Write("known_hosts", s.known_hosts + "\n");
  EXPECT_EQ(KnownHostsFile(job.prefix), dir.At("known_hosts"));
  ASSERT_FALSE(task.Run({}, job));
  task.Send = false;
  task.FilePattern = "out.*";
  task.Dir = dir.Mkdir("back");
  ASSERT_FALSE(task.Run({}, job));
  EXPECT_EQ(files::testing::ReadAll(dir.At("back/out.edi")), "to the partner");
  EXPECT_THAT(Rows(), ElementsAre("ftp send|" + s.addr + "|out.edi", "ftp receive|" + s.addr + "|out.edi"));
}

}  // namespace
}  // namespace serv
