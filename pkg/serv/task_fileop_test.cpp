#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/base/crash.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/copy.hpp"
#include "pkg/serv/fileop.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;
using files::testing::ReadAll;

struct Row {
  std::string message, file, file2;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) { *os << "(" << r.message << ", " << r.file << ", " << r.file2 << ")"; }

class FileOpTest : public ::testing::Test {
 protected:
  FileOpTest() {
    in_ = tmp_.Mkdir("in");
    out_ = tmp_.Mkdir("out");
    job_.prefix = tmp_.At("job");
  }
  ~FileOpTest() override { SetWatchTick(kWatchTick); }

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
  void Put(std::string_view name, std::string_view bytes = "ISA*00~") const { tmp_.Write(files::Join("in", name), bytes); }

  // The job log, oldest first, the message without its padding.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    auto view = job_.LogView(1000);
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
      std::string m = (*it)[1];
      while (!m.empty() && m.front() == ' ') m.erase(m.begin());
      while (!m.empty() && m.back() == ' ') m.pop_back();
      rows.push_back({m, (*it)[2], (*it)[3]});
    }
    return rows;
  }
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(files::Path(dir))) names.push_back(files::Utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  files::testing::TempDir tmp_{"vn_fileop_"};
  std::string in_, out_;
  Job job_;
};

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
    job_.ClearLog();
    std::filesystem::remove_all(files::Path(out_));
    tmp_.Mkdir("out");
    FileOp op = Task(OpCopy);
    op.Limit = c.limit;
    ASSERT_FALSE(op.Run({}, job_));
    ASSERT_FALSE(op.Run({}, job_));  // the second run starts with the first file again
    EXPECT_EQ(op.count, static_cast<int64_t>(c.copied.size()));
    EXPECT_EQ(Names(out_), c.copied);
    std::vector<Row> want;
    for (int run = 0; run < 2; ++run) {
      for (auto& n : c.copied) want.push_back({"copy", In(n), Out(n)});
    }
    EXPECT_EQ(Rows(), want);
  }
  EXPECT_EQ(Names(in_).size(), 6u);
}

TEST_F(FileOpTest, MoveSequentialMovesOneFilePerRun) {
  for (const char* n : {"b.edi", "a.edi", "c.edi"}) Put(n, n);
  FileOp op = Task(OpMoveSequential);
  for (const char* n : {"a.edi", "b.edi", "c.edi"}) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(op.Run({}, job_));
    EXPECT_EQ(ReadAll(Out(n)), n);
    EXPECT_FALSE(std::filesystem::exists(files::Path(In(n))));
  }
  EXPECT_FALSE(op.Run({}, job_));  // nothing left: not an error
  EXPECT_EQ(Rows(), (std::vector<Row>{{"move", In("a.edi"), Out("a.edi")},
                                      {"move", In("b.edi"), Out("b.edi")},
                                      {"move", In("c.edi"), Out("c.edi")}}));
}

TEST_F(FileOpTest, MoveReplacesTheDestinationAndDeletesTheSource) {
  Put("a.edi", "new");
  tmp_.Write("out/a.edi", "older and longer");
  FileOp op = Task(OpMove);
  ASSERT_FALSE(op.Run({}, job_));
  EXPECT_EQ(ReadAll(Out("a.edi")), "new");
  EXPECT_TRUE(Names(in_).empty());
  EXPECT_EQ(Names(out_), std::vector<std::string>{"a.edi"});
}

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
  op.DestDir = "";
  ASSERT_FALSE(op.Run({}, job_));
  // Names compare with case.
  EXPECT_EQ(Names(in_), (std::vector<std::string>{"b.EDI", "d.txt"}));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"delete", In("a.edi"), ""}, {"delete", In("c.edi"), ""}}));
}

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

TEST_F(FileOpTest, WatchReturnsAtOnceWhenAFileIsThere) {
  Put("a.edi");
  SetWatchTick(1h);
  FileOp op = Task(OpWatch);
  EXPECT_FALSE(op.Run({}, job_));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"file", In("a.edi"), ""}}));
}

TEST_F(FileOpTest, WatchWithoutChangeReturnsRestartAtTheTick) {
  SetWatchTick(50ms);
  FileOp op = Task(OpWatch);
  EXPECT_TRUE(base::Is(op.Run({}, job_), ErrJobRestart));
  EXPECT_TRUE(Rows().empty());
}

// Runs a watch on its own thread; the test bounds every wait for it so that a
// broken watch fails the test instead of hanging it.
class WatchRun {
 public:
  WatchRun(FileOp op, Job& job) : op_(std::move(op)) {
    result_ = std::async(std::launch::async, [this, &job] { return op_.Run(stop_.get_token(), job); });
  }
  ~WatchRun() {
    stop_.request_stop();
    if (result_.valid()) result_.wait();
  }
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
  SetWatchTick(1h);
  struct Case {
    const char* name;
    std::function<void()> change;
    bool found;
  };
  tmp_.Write("in/old.txt", "x");
  const Case cases[] = {
      {"matching file created", [&] { Put("new.edi"); }, true},
      {"other file written", [&] { tmp_.Write("in/old.txt", "more"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.ClearLog();
    std::error_code ec;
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
      EXPECT_TRUE(base::Is(*err, ErrJobRestart));
      EXPECT_TRUE(Rows().empty());
    }
  }
}

TEST_F(FileOpTest, AStopEndsAWatchAtOnce) {
  SetWatchTick(1h);
  WatchRun run(Task(OpWatch), job_);
  std::this_thread::sleep_for(50ms);
  run.Stop();
  auto err = run.Result(10s);
  ASSERT_TRUE(err) << "the watch did not end on the stop";
  EXPECT_TRUE(base::Is(*err, Canceled));
}

TEST_F(FileOpTest, AnActionOutsideTheTableIsACrash) {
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

TEST_F(FileOpTest, ThePassLoopEndsTheJobOnTheCrash) {
  testing::LogCapture log;
  auto op = std::make_shared<FileOp>(Task(Op{6}));
  job_.Tasks.push_back(op);
  base::Error err = job_.run({}, "crash.json", [] {}, 1ms);
  EXPECT_TRUE(base::Is(err, Canceled));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"ERROR FATAL", "unexpected file operation", ""}}));
  EXPECT_EQ(log.Count("(crash.json) FATAL unexpected file operation"), 1);
}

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
