/*
 * Tests the file operation task against real temporary folders. Each test builds a FileOp through
 * the fixture's Task, runs it against the fixture's Job, and checks the files left in the in and
 * out folders, the op's count, and the job log rows, which Rows returns oldest first. Watch runs
 * go through WatchRun on a thread of their own, so every wait is bounded. The POSIX-only tests use
 * named pipes, links to devices and a second volume to check that only regular files are touched
 * and that a move keeps a source that changed while it was being copied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/base/crash.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/copy.hpp"
#include "pkg/serv/fileop.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;
using files::testing::ReadAll;

// One job log row: the message, then its two file columns. Rows are compared whole, so a test
// states each row exactly.
struct Row {
  std::string message, file, file2;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a Row in a failed comparison instead of its raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "(" << r.message << ", " << r.file << ", " << r.file2 << ")"; }

class FileOpTest : public ::testing::Test {
 protected:
  // Every test starts with empty in and out folders in its own temporary folder, and the job
  // writes its log file beside them under the name given by prefix.
  FileOpTest() {
    in_ = tmp_.Mkdir("in");
    out_ = tmp_.Mkdir("out");
    job_.prefix = tmp_.At("job");
  }

  // The default pattern *.edi matches most tests' files; other patterns are passed for the
  // malformed-pattern case and for polling among the odd entries.
  FileOp Task(Op action, std::string pattern = "*.edi") {
    FileOp op;
    op.Dir = in_;
    op.DestDir = out_;
    op.FilePattern = std::move(pattern);
    op.Action = action;
    return op;
  }
  std::string In(std::string_view name) const { return files::Join(in_, name); }
  std::string Out(std::string_view name) const { return files::Join(out_, name); }
  // The path is relative to the temporary folder. The default bytes contain ISA, so such files
  // pass an IfContains of ISA.
  void Put(std::string_view name, std::string_view bytes = "ISA*00~") const { tmp_.Write(files::Join("in", name), bytes); }

  // The job log, oldest first, the message without its padding.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    // LogView gives rows newest first, which is why it is walked backwards below; 1000 rows cover
    // every test here.
    auto view = job_.LogView(1000);
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
      // Column 1 is the message, padded with spaces in the log. Trimming both ends lets rows
      // compare against plain words; column 0 is left out.
      std::string m = (*it)[1];
      while (!m.empty() && m.front() == ' ') m.erase(m.begin());
      while (!m.empty() && m.back() == ' ') m.pop_back();
      rows.push_back({m, (*it)[2], (*it)[3]});
    }
    return rows;
  }
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    // Sorted, so a comparison does not depend on the order in which the folder is listed.
    for (auto& e : std::filesystem::directory_iterator(files::Path(dir))) names.push_back(files::Utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  files::testing::TempDir tmp_{"vn_fileop_"};
  std::string in_, out_;
  Job job_;
};

// Five .edi files are written out of order, along with a .txt that the pattern skips. Each limit
// case empties out and runs twice, and the second run must count from zero again. Worked: with
// limit 2, each run copies a then b, so the rows are copy a, copy b, copy a, copy b and the count
// is 2. With -1, only a is copied; 0 and 9 copy all five.
TEST_F(FileOpTest, LimitCountsFilesInNameOrderAndEachRunStartsAgain) {
  for (const char* n : {"e.edi", "c.edi", "a.edi", "d.edi", "b.edi", "x.txt"}) Put(n);
  struct Case {
    int64_t limit;
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {2, {"a.edi", "b.edi"}},
      {-1, {"a.edi"}},
      {0, {"a.edi", "b.edi", "c.edi", "d.edi", "e.edi"}},
      {9, {"a.edi", "b.edi", "c.edi", "d.edi", "e.edi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Clears the log and out, so each limit is checked on its own.
    job_.ClearLog();
    std::filesystem::remove_all(files::Path(out_));
    tmp_.Mkdir("out");
    FileOp op = Task(OpCopy);
    op.Limit = c.limit;
    ASSERT_FALSE(op.Run({}, job_));
    // The second run finds identical bytes already in out, so no a_2.edi appears, yet each file is
    // still logged and counted.
    ASSERT_FALSE(op.Run({}, job_));  // the second run starts with the first file again
    EXPECT_EQ(op.count, static_cast<int64_t>(c.copied.size()));
    EXPECT_EQ(Names(out_), c.copied);
    std::vector<Row> want;
    for (int run = 0; run < 2; ++run) {
      for (auto& n : c.copied) want.push_back({"copy", In(n), Out(n)});
    }
    EXPECT_EQ(Rows(), want);
  }
  // A copy never touches the sources: all six are still in the in folder.
  EXPECT_EQ(Names(in_).size(), 6u);
}

// Each run moves one file, taking the names in sorted order, so three runs move a, then b, then c,
// whatever order they were written in.
TEST_F(FileOpTest, MoveSequentialMovesOneFilePerRun) {
  for (const char* n : {"b.edi", "a.edi", "c.edi"}) Put(n, n);
  FileOp op = Task(OpMoveSequential);
  for (const char* n : {"a.edi", "b.edi", "c.edi"}) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(op.Run({}, job_));
    EXPECT_EQ(ReadAll(Out(n)), n);
    EXPECT_FALSE(std::filesystem::exists(files::Path(In(n))));
  }
  // A fourth run has no file left: no error and no row.
  EXPECT_FALSE(op.Run({}, job_));  // nothing left: not an error
  EXPECT_EQ(Rows(), (std::vector<Row>{{"move", In("a.edi"), Out("a.edi")},
                                      {"move", In("b.edi"), Out("b.edi")},
                                      {"move", In("c.edi"), Out("c.edi")}}));
}

// out/a.edi holds nothing, different bytes, or the same bytes as the source. A move always lands
// beside a taken name as a_2.edi. A copy lands there only when the bytes differ; identical bytes
// count as already copied, and no saved-as row is logged.
TEST_F(FileOpTest, CopyAndMoveNeverReplaceAFileInTheDestination) {
  struct Case {
    Op action;
    const char* there;  // the bytes of out/a.edi before; null for none
    const char* want;   // where the file's bytes stand after
    bool source_kept;
  };
  const Case cases[] = {
      {OpMove, nullptr, "a.edi", false},
      {OpMove, "older and longer", "a_2.edi", false},
      {OpMove, "new", "a_2.edi", false},  // a move never merges two files
      {OpCopy, "older and longer", "a_2.edi", true},
      {OpCopy, "new", "a.edi", true},  // the copy is there already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", fopName(c.action), c.there ? c.there : "(none)"));
    job_.ClearLog();
    std::filesystem::remove_all(files::Path(out_));
    tmp_.Mkdir("out");
    Put("a.edi", "new");
    if (c.there) tmp_.Write("out/a.edi", c.there);
    FileOp op = Task(c.action);
    ASSERT_FALSE(op.Run({}, job_));
    EXPECT_EQ(ReadAll(Out(c.want)), "new");
    if (c.there) {
      // Whatever stood in out/a.edi before the run is left untouched.
      EXPECT_EQ(ReadAll(Out("a.edi")), c.there);
    }
    EXPECT_EQ(Names(in_).size(), c.source_kept ? 1u : 0u);
    std::string verb(fopName(c.action));
    std::vector<Row> rows = {{verb, In("a.edi"), Out("a.edi")}};
    // A saved-as row follows only when the name was taken, and it names the numbered file.
    if (std::string(c.want) != "a.edi") rows.push_back({"saved as", In("a.edi"), Out(c.want)});
    EXPECT_EQ(Rows(), rows);
    // After a copy the source is still there; removing it lets the next case's Put start fresh.
    std::filesystem::remove(files::Path(In("a.edi")));
  }
}

// The destination folder does not exist, so moving a.edi fails. The error names the target path,
// both sources stay in place, and only a's row is logged.
TEST_F(FileOpTest, AMoveThatCannotCreateItsDestinationKeepsTheSourceAndItsRow) {
  Put("a.edi");
  Put("b.edi");
  FileOp op = Task(OpMove);
  op.DestDir = tmp_.At("missing");
  base::Error err = op.Run({}, job_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(files::Join(op.DestDir, "a.edi")), std::string::npos) << err.message();
  EXPECT_EQ(Names(in_), (std::vector<std::string>{"a.edi", "b.edi"}));
  // The first failure ends the walk: b waits for the next run.
  EXPECT_EQ(Rows(), (std::vector<Row>{{"move", In("a.edi"), files::Join(op.DestDir, "a.edi")}}));
}

// b.edi is a folder that matches the pattern, so copying it fails. a is copied and counted, c is
// never reached, and the log holds the copy rows of a and b: two rows.
TEST_F(FileOpTest, AFailedFileEndsTheWalkAndEarlierFilesStayDone) {
  Put("a.edi");
  tmp_.Mkdir("in/b.edi");  // a folder: cannot be copied
  Put("c.edi");
  FileOp op = Task(OpCopy);
  base::Error err = op.Run({}, job_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("b.edi"), std::string::npos) << err.message();
  EXPECT_EQ(Names(out_), std::vector<std::string>{"a.edi"});
  EXPECT_EQ(op.count, 1);
  EXPECT_EQ(Rows().size(), 2u);
}

// Three spellings of the source folder are tried as the destination: the folder itself, the folder
// with a trailing dot, and a path through out/.. back to it. Each one must fail with ErrSameFile
// for copy, move and move sequential, and the source must keep its bytes and stay the only file.
TEST_F(FileOpTest, CopyOrMoveOntoItselfFailsAndTouchesNothing) {
  Put("a.edi", "precious");
  for (Op action : {OpCopy, OpMove, OpMoveSequential}) {
    for (std::string dest : {in_, in_ + "/.", files::Join(out_, "../in")}) {
      SCOPED_TRACE(dest);
      FileOp op = Task(action);
      op.DestDir = dest;
      base::Error err = op.Run({}, job_);
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::Is(err, sys::ErrSameFile)) << err.message();
      EXPECT_EQ(ReadAll(In("a.edi")), "precious");
      EXPECT_EQ(Names(in_), std::vector<std::string>{"a.edi"});
    }
  }
}

TEST_F(FileOpTest, DeleteRemovesOnlyMatchingFiles) {
  for (const char* n : {"a.edi", "b.EDI", "c.edi", "d.txt"}) Put(n);
  FileOp op = Task(OpDelete);
  // Delete has no destination, so an empty DestDir must not matter.
  op.DestDir = "";
  ASSERT_FALSE(op.Run({}, job_));
  // Names compare with case.
  EXPECT_EQ(Names(in_), (std::vector<std::string>{"b.EDI", "d.txt"}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"delete", In("a.edi"), ""}, {"delete", In("c.edi"), ""}}));
}

// Only the first 1024 bytes of each file are searched. Worked: c has 1021 spaces, so ISA takes
// bytes 1021 to 1023, the last three of the window. d has 1022 spaces, so the A of ISA falls at
// byte 1024, just outside. e's ISA lies far beyond the window. An empty file is never handled.
TEST_F(FileOpTest, IfContainsLooksAtTheFirst1024BytesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool handled;
  };
  const Case cases[] = {
      {"a.edi", "ISA*00*", true},
      {"b.edi", "GS*PO*", false},
      {"c.edi", std::string(1021, ' ') + "ISA", true},   // ends at byte 1024
      {"d.edi", std::string(1022, ' ') + "ISA", false},  // starts inside, ends after
      {"e.edi", std::string(5000, 'x') + "ISA", false},
      {"f.edi", "", false},
  };
  for (const Case& c : cases) Put(c.name, c.bytes);
  FileOp op = Task(OpCopy);
  op.IfContains = "ISA";
  ASSERT_FALSE(op.Run({}, job_));
  std::vector<std::string> want;
  std::vector<Row> rows;
  for (const Case& c : cases) {
    if (!c.handled) continue;
    want.push_back(c.name);
    rows.push_back({"copy", In(c.name), Out(c.name)});
  }
  EXPECT_EQ(Names(out_), want);
  EXPECT_EQ(Rows(), rows);
}

// With no file present, polling returns ErrJobRestart and logs nothing. With b and a present, it
// logs only a, the first in name order, and copies or moves nothing.
TEST_F(FileOpTest, PollingLogsTheFirstFileOnlyAndTouchesNothing) {
  FileOp op = Task(OpPolling);
  EXPECT_TRUE(base::Is(op.Run({}, job_), ErrJobRestart));
  EXPECT_TRUE(Rows().empty());
  Put("b.edi");
  Put("a.edi");
  ASSERT_FALSE(op.Run({}, job_));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"file", In("a.edi"), ""}}));
  EXPECT_EQ(Names(in_), (std::vector<std::string>{"a.edi", "b.edi"}));
  EXPECT_TRUE(Names(out_).empty());
}

// Each of the six actions gets a folder that is gone; every action but watch then also gets the
// malformed pattern "[a-". No case logs a row.
TEST_F(FileOpTest, MissingFolderAndMalformedPatternAreJobErrors) {
  for (Op action : {OpCopy, OpDelete, OpMove, OpMoveSequential, OpPolling, OpWatch}) {
    SCOPED_TRACE(action);
    FileOp op = Task(action);
    op.Dir = tmp_.At("gone");
    EXPECT_EQ(op.Run({}, job_).message(), "Path does not exist: " + op.Dir);
    if (action == OpWatch) continue;  // a watch looks again only after a change or a tick
    op = Task(action, "[a-");
    EXPECT_EQ(op.Run({}, job_).message(), "syntax error in pattern");
  }
  EXPECT_TRUE(Rows().empty());
}

// Multi-byte UTF-8 names, for both the file and the destination folder, must pass unchanged
// through listing, joining and the move.
TEST_F(FileOpTest, NonAsciiNames) {
  std::string name = "Bestellung-\xc3\xa4\xc3\xb6\xc3\xbc-\xe6\x97\xa5\xe6\x9c\xac.edi";
  Put(name, "ISA");
  std::string dest = tmp_.Mkdir("\xc3\xa9t\xc3\xa9");
  FileOp op = Task(OpMove);
  op.DestDir = dest;
  ASSERT_FALSE(op.Run({}, job_));
  EXPECT_EQ(ReadAll(files::Join(dest, name)), "ISA");
  EXPECT_TRUE(Names(in_).empty());
  EXPECT_EQ(Rows(), (std::vector<Row>{{"move", In(name), files::Join(dest, name)}}));
}

// The stop is requested before Run, so every action listed returns Canceled, logs no row and
// leaves a.edi in place.
TEST_F(FileOpTest, AStopBeforeTheNextFileCancelsTheWalk) {
  Put("a.edi");
  std::stop_source stop;
  stop.request_stop();
  for (Op action : {OpCopy, OpDelete, OpMove, OpPolling, OpWatch}) {
    FileOp op = Task(action);
    EXPECT_TRUE(base::Is(op.Run(stop.get_token(), job_), Canceled)) << action;
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Names(in_), std::vector<std::string>{"a.edi"});
}

// A file already present ends the watch at its first look; with an hour-long tick, a wait would
// have hung the test.
TEST_F(FileOpTest, WatchReturnsAtOnceWhenAFileIsThere) {
  Put("a.edi");
  job_.watchTick = 1h;
  FileOp op = Task(OpWatch);
  EXPECT_FALSE(op.Run({}, job_));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"file", In("a.edi"), ""}}));
}

// With nothing present and no change, the 50 ms tick ends the wait; the look at the tick finds
// nothing, so the watch returns ErrJobRestart.
TEST_F(FileOpTest, WatchWithoutChangeReturnsRestartAtTheTick) {
  job_.watchTick = 50ms;
  FileOp op = Task(OpWatch);
  EXPECT_TRUE(base::Is(op.Run({}, job_), ErrJobRestart));
  EXPECT_TRUE(Rows().empty());
}

// Runs a watch on its own thread; the test bounds every wait for it so that a
// broken watch fails the test instead of hanging it.
class WatchRun {
 public:
  // The op is moved into the object, and the thread reaches op_ and stop_ through this, so the
  // object must outlive the thread; the destructor waits to make sure of that.
  WatchRun(FileOp op, Job& job) : op_(std::move(op)) {
    result_ = std::async(std::launch::async, [this, &job] { return op_.Run(stop_.get_token(), job); });
  }
  // Stops the run and waits for it, so an assertion that leaves the test early never leaves a
  // thread behind on a destroyed fixture.
  ~WatchRun() {
    stop_.request_stop();
    if (result_.valid()) result_.wait();
  }
  // Returns nullopt when the run has not ended within the bound. get consumes the future, so the
  // destructor's valid() check then skips the wait.
  std::optional<base::Error> Result(base::Duration within) {
    if (result_.wait_for(within) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  bool Done() { return result_.wait_for(0s) == std::future_status::ready; }
  void Stop() { stop_.request_stop(); }

 private:
  FileOp op_;
  std::stop_source stop_;
  std::future<base::Error> result_;
};

TEST_F(FileOpTest, WatchWakesOnAChangeOfTheFolder) {
  job_.watchTick = 1h;
  struct Case {
    const char* name;
    std::function<void()> change;
    bool found;
  };
  // This non-matching file is there before the watch starts, so writing to it changes the folder
  // without making a match.
  tmp_.Write("in/old.txt", "x");
  const Case cases[] = {
      {"matching file created", [&] { Put("new.edi"); }, true},
      {"other file written", [&] { tmp_.Write("in/old.txt", "more"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.ClearLog();
    std::error_code ec;
    // Removes the new.edi left by the earlier case; the error code keeps a missing file from
    // throwing.
    std::filesystem::remove(files::Path(In("new.edi")), ec);
    WatchRun run(Task(OpWatch), job_);
    // The watch is in place once it has looked and found nothing; a change
    // made before that is found by that first look instead.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(run.Done());
    c.change();
    auto err = run.Result(10s);
    ASSERT_TRUE(err) << "the watch did not wake on the change";
    if (c.found) {
      EXPECT_FALSE(*err) << err->message();
      EXPECT_EQ(Rows(), (std::vector<Row>{{"file", In("new.edi"), ""}}));
    } else {
      // A change that brings no match still wakes the watch. Its new look finds nothing, so it
      // returns restart with no row.
      EXPECT_TRUE(base::Is(*err, ErrJobRestart));
      EXPECT_TRUE(Rows().empty());
    }
  }
}

// With an hour-long tick, only the stop can end the wait within the bound.
TEST_F(FileOpTest, AStopEndsAWatchAtOnce) {
  job_.watchTick = 1h;
  WatchRun run(Task(OpWatch), job_);
  std::this_thread::sleep_for(50ms);
  run.Stop();
  auto err = run.Result(10s);
  ASSERT_TRUE(err) << "the watch did not end on the stop";
  EXPECT_TRUE(base::Is(*err, Canceled));
}

TEST_F(FileOpTest, AnActionOutsideTheTableIsACrash) {
  // 6 and -1 fall outside the six actions, so Run throws base::Crash with this message.
  for (Op action : {Op{6}, Op{-1}}) {
    FileOp op = Task(action);
    try {
      (void)op.Run({}, job_);
      ADD_FAILURE() << "no crash for " << action;
    } catch (const base::Crash& c) {
      EXPECT_STREQ(c.what(), "unexpected file operation");
    }
  }
}

// Running the job with the crashing op turns the crash into one ERROR FATAL row and one process
// log line naming the job file, and the run ends with Canceled.
TEST_F(FileOpTest, ThePassLoopEndsTheJobOnTheCrash) {
  testing::LogCapture log;
  auto op = std::make_shared<FileOp>(Task(Op{6}));
  job_.Tasks.push_back(op);
  base::Error err = job_.run({}, "crash.json", [] {}, 1ms);
  EXPECT_TRUE(base::Is(err, Canceled));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"ERROR FATAL", "unexpected file operation", ""}}));
  EXPECT_EQ(log.Count("(crash.json) FATAL unexpected file operation"), 1);
}

TEST_F(FileOpTest, TheWatchTickIsASettingOfTheRuntime) {
  // Two runtimes in one process, each with its own tick: the short one's
  // watch ends at its tick while the other's still waits.
  RuntimeSettings quick, slow;
  // a's empty watch finds nothing at its 20 ms tick and the run ends; b's hour-long tick keeps its
  // run going until StopAll.
  quick.watch_tick = 20ms;
  slow.watch_tick = 1h;
  Runtime a(tmp_.Mkdir("a"), quick), b(tmp_.Mkdir("b"), slow);
  auto job_of = [&] {
    auto job = std::make_shared<Job>();
    job->Tasks.push_back(std::make_shared<FileOp>(Task(OpWatch)));
    return job;
  };
  a.Update("w.json", "w.json", job_of());
  b.Update("w.json", "w.json", job_of());
  // b starts first, so it is already waiting when a's run ends; b's count of one then shows that
  // the tick is not shared.
  ASSERT_FALSE(b.RunTask("w.json", 0));
  ASSERT_FALSE(a.RunTask("w.json", 0));
  EXPECT_TRUE(testing::WaitUntil([&] { return a.RunningCount() == 0; }));
  EXPECT_EQ(b.RunningCount(), 1);
  b.StopAll();
  EXPECT_TRUE(testing::WaitUntil([&] { return b.RunningCount() == 0; }));
}

#ifndef _WIN32
// Runs a task on its own thread; a walk that hangs on a named pipe is freed
// by opening the pipe's other end, so the test fails instead of hanging.
base::Error RunFreeingPipes(FileOp& op, Job& job, const std::vector<std::string>& pipes) {
  // op and job are captured by reference; result.get below always waits for the thread, so both
  // outlive it.
  auto result = std::async(std::launch::async, [&] { return op.Run({}, job); });
  if (result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the task waits on a named pipe";
    for (const std::string& p : pipes) {
      // Opening the write end without blocking lets a reader stuck opening the pipe go on and read
      // end of file once it is closed; with no reader waiting, the open just fails.
      int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  return result.get();
}

TEST_F(FileOpTest, OnlyRegularFilesAreHandledAndTheOthersSkippedWithARow) {
  // p.edi is a named pipe, l.edi a link to it, and z.edi a link to /dev/zero. All three match
  // *.edi and must each be skipped with a row of their own, while a.edi is handled.
  ASSERT_EQ(::mkfifo(In("p.edi").c_str(), 0600), 0);
  std::filesystem::create_symlink(files::Path(In("p.edi")), files::Path(In("l.edi")));
  std::filesystem::create_symlink("/dev/zero", files::Path(In("z.edi")));
  // In name order: l, p, z, all after a.edi, which is why a's rows come first in each case.
  const std::vector<Row> skipped = {
      {"skipped", In("l.edi"), "not a regular file (symbolic link to a named pipe)"},
      {"skipped", In("p.edi"), "not a regular file (named pipe)"},
      {"skipped", In("z.edi"), "not a regular file (symbolic link to a device)"},
  };
  struct Case {
    Op action;
    std::string contains;
    std::vector<Row> first;  // rows of a.edi
  };
  const Case cases[] = {
      {OpCopy, "", {{"copy", In("a.edi"), Out("a.edi")}}},
      {OpCopy, "ISA", {{"copy", In("a.edi"), Out("a.edi")}}},  // the contents test opens no pipe either
      {OpMove, "", {{"move", In("a.edi"), Out("a.edi")}}},
      {OpDelete, "", {{"delete", In("a.edi"), ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", fopName(c.action), c.contains));
    job_.ClearLog();
    std::filesystem::remove_all(files::Path(out_));
    tmp_.Mkdir("out");
    Put("a.edi", "ISA");
    FileOp op = Task(c.action);
    op.IfContains = c.contains;
    ASSERT_FALSE(RunFreeingPipes(op, job_, {In("p.edi")}));
    std::vector<Row> want = c.first;
    want.insert(want.end(), skipped.begin(), skipped.end());
    EXPECT_EQ(Rows(), want);
    // Only a.edi counts; skipped entries never raise the count.
    EXPECT_EQ(op.count, 1);
  }
  // Polling finds no file among them.
  job_.ClearLog();
  // The pattern matches only the three odd entries, so polling finds no file, asks for a restart,
  // and leaves all three in place.
  FileOp poll = Task(OpPolling, "[lpz].edi");
  EXPECT_TRUE(base::Is(RunFreeingPipes(poll, job_, {In("p.edi")}), ErrJobRestart));
  EXPECT_EQ(Rows(), skipped);
  EXPECT_EQ(Names(in_), (std::vector<std::string>{"l.edi", "p.edi", "z.edi"}));
}

TEST_F(FileOpTest, EveryActionActsOnTheEntriesItListed) {
  // Dir is "top/link/..", where link leads to deep/sub: the system reads it
  // as deep, which is what is listed; the same name in top is another file.
  tmp_.Write("top/a.edi", "top");
  tmp_.Write("deep/a.edi", "deep");
  tmp_.Mkdir("deep/sub");
  std::filesystem::create_directory_symlink("../deep/sub", files::Path(tmp_.At("top/link")));
  // The path as given, with .. after the link; the walk resolves it once, to deep.
  const std::string dir = tmp_.At("top") + "/link/..";
  // The entry every row names lies in the resolved folder, not in top.
  const std::string listed = files::Join(tmp_.At("deep"), "a.edi");
  struct Case {
    Op action;
    std::vector<Row> rows;
    bool deep_kept;
  };
  const Case cases[] = {
      {OpCopy, {{"copy", listed, Out("a.edi")}}, true},
      {OpMove, {{"move", listed, Out("a.edi")}}, false},
      {OpDelete, {{"delete", listed, ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fopName(c.action));
    job_.ClearLog();
    std::filesystem::remove_all(files::Path(out_));
    tmp_.Mkdir("out");
    // Puts deep/a.edi back, since the previous case's move or delete took it away.
    tmp_.Write("deep/a.edi", "deep");
    FileOp op = Task(c.action);
    op.Dir = dir;
    ASSERT_FALSE(op.Run({}, job_));
    EXPECT_EQ(Rows(), c.rows);
    // top/a.edi, which a purely textual reading of the path would reach, is never touched.
    EXPECT_EQ(ReadAll(tmp_.At("top/a.edi")), "top");
    EXPECT_EQ(std::filesystem::exists(files::Path(listed)), c.deep_kept);
    if (c.action != OpDelete) {
      EXPECT_EQ(ReadAll(Out("a.edi")), "deep");
    }
  }
}

TEST_F(FileOpTest, AWatchSeesAFileMadeRightAfterItsLook) {
  // The walk logs the pipe first, then opens many files for the contents
  // test; a file made as soon as that row shows was not in the listing, and
  // must still end the watch at once rather than at its tick.
  job_.watchTick = 1h;
  ASSERT_EQ(::mkfifo(In("a.edi").c_str(), 0600), 0);
  // 3000 files without ISA make each look's contents test take a while, widening the gap between
  // the look's listing and its end.
  for (int i = 0; i < 3000; ++i) Put(fmt::format("b{:04d}.edi", i), "GS*");
  FileOp op = Task(OpWatch);
  op.IfContains = "ISA";
  WatchRun run(op, job_);
  const std::string log = job_.prefix + ".csv";
  // The log file gets its first row, the pipe's skip, when the first look begins its walk; only
  // then is new.edi made, so it is missing from that listing.
  ASSERT_TRUE(testing::WaitUntil([&] { return !ReadAll(log).empty(); }));
  Put("new.edi", "ISA");
  auto err = run.Result(10s);
  ASSERT_TRUE(err) << "the watch missed the file made right after its look";
  EXPECT_FALSE(*err) << err->message();
  // Each look skips the pipe with a row.
  const Row pipe = {"skipped", In("a.edi"), "not a regular file (named pipe)"};
  // Two looks: the first finds nothing and then waits; the woken second skips the pipe again and
  // finds new.edi.
  EXPECT_EQ(Rows(), (std::vector<Row>{pipe, pipe, {"file", In("new.edi"), ""}}));
}

// A fresh folder on another volume than `here` (in /dev/shm), removed at
// the end; its path is empty when the machine has no such volume.
class FarDir {
 public:
  explicit FarDir(const std::string& here) {
    struct stat a, b;
    // Gives up when /dev/shm cannot be read or lies on the same device as `here`, where a move
    // would only be a rename rather than a copy.
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return;
    // mkdtemp replaces the six X characters in place and creates the folder.
    char tmpl[] = "/dev/shm/vn_fileop_far_XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~FarDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(files::Path(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(FileOpTest, AMoveKeepsASourceThatChangedWhileItWasCopied) {
  FarDir far(tmp_.path());
  if (far.path().empty()) GTEST_SKIP() << "no second volume to move to";
  // Another program still writes the file: it appends once the bytes are
  // copied to the other volume and before the move looks at the source
  // again. The copy misses that byte, so the source must stay.
  FileOp op = Task(OpMove);
  op.DestDir = far.path();
  // 1 << 20 is 1048576 bytes of x; after the hook appends, the source holds one more byte, a y.
  Put("a.edi", std::string(1 << 20, 'x'));
  int appended = 0;
  // Called with the source path once its bytes are on the other volume; the append stands for
  // another program still writing.
  files::SetCopiedHook([&](const std::string& src) {
    EXPECT_EQ(src, In("a.edi"));
    std::ofstream(files::Path(src), std::ios::binary | std::ios::app) << 'y';
    ++appended;
  });
  base::Error err = op.Run({}, job_);
  // Cleared before any assert, so one that fails cannot leave the hook set for later tests.
  files::SetCopiedHook(nullptr);
  ASSERT_EQ(appended, 1);
  ASSERT_TRUE(err) << "moved a file that was being written";
  EXPECT_NE(err.message().find("the file changed while it was copied"), std::string::npos) << err.message();
  EXPECT_EQ(ReadAll(In("a.edi")), std::string(1 << 20, 'x') + "y");
  // The destination is left empty: no partial or stale copy stays behind.
  EXPECT_TRUE(Names(far.path()).empty());
  EXPECT_EQ(Rows(), (std::vector<Row>{{"move", In("a.edi"), files::Join(far.path(), "a.edi")}}));
}
#endif

// Op{9} has no name, so the text starts with the colon. Folders and pattern are printed as given,
// backslashes included.
TEST(FileOpString, NamesTheActionFolderPatternAndDestination) {
  struct Case {
    Op action;
    const char* want;
  };
  const Case cases[] = {
      {OpCopy, "copy: C:\\in [*.x12] C:\\out"},
      {OpMoveSequential, "move sequential: C:\\in [*.x12] C:\\out"},
      {OpWatch, "watch: C:\\in [*.x12] C:\\out"},
      {Op{9}, ": C:\\in [*.x12] C:\\out"},
  };
  for (const Case& c : cases) {
    FileOp op;
    op.Dir = "C:\\in";
    op.FilePattern = "*.x12";
    op.DestDir = "C:\\out";
    op.Action = c.action;
    EXPECT_EQ(op.String(), c.want);
  }
  EXPECT_EQ(fopName(OpPolling), "polling");
  EXPECT_EQ(fopName(Op{6}), "");
}

}  // namespace
}  // namespace serv
