// What a run trusts of the entries of its input folders: an outcome only
// while it is the very file that was checked, no link, no stage folder of
// another run, a lock that only the runner's account can hold, and what it
// cannot trust told of once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "lib/base/quote.hpp"
#include "lib/sys/filelock.hpp"
#include "pkg/valid/run_testing.hpp"

namespace valid {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;
using testing::kGood;

class Claims : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    v.SuccessDir = dir.Mkdir("ok");
    v.FailDir = dir.Mkdir("bad");
    v.SetOutputFormat("997");
  }

  // The entries of the input folder whose names begin with `start`.
  Strings Entries(std::string_view start) const {
    Strings out;
    for (const std::string& n : Reserved("in")) {
      if (n.starts_with(start)) out.push_back(n);
    }
    return out;
  }

  // Bytes of `size` that are no X12, with the modification time of `like`.
  void Impostor(const std::string& path, size_t size, const std::string& like) {
    std::string bytes = "NOT X12 ";
    bytes.resize(size, '.');
    const std::string tmp = Path("impostor");
    std::ofstream(files::Path(tmp), std::ios::binary) << bytes;
    fs::last_write_time(files::Path(tmp), fs::last_write_time(files::Path(like)));
    fs::rename(files::Path(tmp), files::Path(path));
  }

  // Every file under `sub` holding `bytes`.
  Strings Holding(std::string_view sub, const std::string& bytes) const {
    Strings out;
    for (const std::string& n : Names(sub)) {
      if (Read(sub, n) == bytes) out.push_back(n);
    }
    return out;
  }

  std::string NotX12(size_t size) const {
    std::string bytes = "NOT X12 ";
    bytes.resize(size, '.');
    return bytes;
  }
};

// Other bytes of the same size and modification time renamed over the
// outcome while its acknowledgement is published never reach the success
// folder; nor do other bytes given an outcome's name (and its record) seen
// once.
TEST_F(Claims, AnOutcomeMovesOnlyTheFileThatWasChecked) {
  // Renamed over it while the 997 is published.
  Input("a.edi", kGood);
  SetStepHook([&](std::string_view step, const std::string&) {
    if (step != "publishing") return false;
    for (const std::string& e : Entries(".vnpub-pass-")) Impostor(Path("in/" + e), kGood.size(), Path("in/" + e));
    return false;
  });
  auto [stats, err] = Execute();
  SetStepHook(nullptr);
  EXPECT_EQ(Holding("ok", NotX12(kGood.size())), Strings{});
  EXPECT_EQ(Holding("in", NotX12(kGood.size())), Strings{"a.edi"});
  ASSERT_EQ(v.skipped.size(), 1u);
  EXPECT_EQ(v.skipped[0].path, Path("in/a.edi"));
  // At the next run it is checked as any input is (it is no X12).
  (void)Execute();
  EXPECT_EQ(Holding("bad", NotX12(kGood.size())), Strings{"a.edi"});
  EXPECT_EQ(Names("ok"), Strings{});
}

TEST_F(Claims, AnOutcomeSeenOnceIsNotTrustedLater) {
  // Its names and records, seen while it is published, given to other
  // bytes of the same size and modification time once it went.
  std::map<std::string, std::string> seen;
  Input("b.edi", kGood);
  SetStepHook([&](std::string_view step, const std::string&) {
    if (step != "publishing") return false;
    for (const std::string& e : Reserved("in")) {
      if (!e.starts_with(".vnpub-valid-")) seen[e] = Read("in", e);
    }
    return false;
  });
  ASSERT_FALSE(Execute().second);
  SetStepHook(nullptr);
  ASSERT_EQ(Names("ok"), Strings{"b.edi"});
  ASSERT_FALSE(seen.empty());
  for (const auto& [name, bytes] : seen) {
    if (bytes == kGood) Impostor(Path("in/" + name), kGood.size(), Path("ok/b.edi"));
    else dir.Write("in/" + name, bytes);
  }
  (void)Execute();
  EXPECT_EQ(Names("ok"), Strings{"b.edi"});
  EXPECT_EQ(Read("ok", "b.edi"), kGood);
}

// A symbolic link in the input folder is passed over with a row naming it,
// also one put in an input's place after it was taken: the file it leads
// to is neither answered nor moved, and the link stays.
TEST_F(Claims, LinksAreNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need rights that tests do not have here";
#else
  // An interchange of its own numbers, which no answer may echo.
  std::string secret = kGood;
  for (size_t at; (at = secret.find("000000101")) != std::string::npos;) secret.replace(at, 9, "000000777");
  const std::string target = dir.Write("private/secret.edi", secret);
  dir.Mkdir("in");
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "moves" : "moves nothing");
    v.SuccessDir = moves ? Path("ok") : "";
    v.FailDir = moves ? Path("bad") : "";
    fs::create_symlink(files::Path(target), files::Path(Path("in/l.edi")));
    ASSERT_FALSE(Execute().second);
    ASSERT_EQ(v.skipped.size(), 1u);
    EXPECT_EQ(v.skipped[0].path, Path("in/l.edi"));
    EXPECT_EQ(v.skipped[0].why, "not a regular file (symbolic link to a regular file)");
    EXPECT_EQ(Names("out"), Strings{});
    EXPECT_TRUE(fs::is_symlink(files::Path(Path("in/l.edi"))));
    EXPECT_EQ(Names("ok"), Strings{});
    fs::remove(files::Path(Path("in/l.edi")));
  }
  // Swapped for a link once it was taken: the check reads what the link
  // leads to, but nothing answers it.
  v.SuccessDir = Path("ok");
  v.FailDir = Path("bad");
  Input("a.edi", kGood);
  SetStepHook([&](std::string_view step, const std::string& path) {
    if (step != "taken") return false;
    fs::create_symlink(files::Path(target), files::Path(Path("link")));
    fs::rename(files::Path(Path("link")), files::Path(path));
    return false;
  });
  (void)Execute();
  SetStepHook(nullptr);
  EXPECT_EQ(Names("out"), Strings{});
  EXPECT_EQ(Names("ok"), Strings{});
  EXPECT_EQ(Read("private", "secret.edi"), secret);
#endif
}

// A run cut off once an outcome was taken finds its staged outputs in its
// own output folder, or checks the input again: it never moves without
// them.
TEST_F(Claims, AnOutcomeWhoseOutputsCannotBeFoundIsCheckedAgain) {
  const std::string ack = "a_20261214040509_out.997";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string out;  // where the 997 ends
  } cases[] = {
      {"another output folder", [&] { v.OutputDir = dir.Mkdir("out2"); }, "out2"},
      {"the stage folder removed",
       [&] {
         for (const std::string& r : Reserved("out")) fs::remove_all(files::Path(Path("out/" + r)));
       },
       "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.OutputDir = Path("out");
    Input("a.edi", kGood);
    SetStepHook([](std::string_view step, const std::string&) { return step == "marked"; });
    (void)Execute();
    SetStepHook(nullptr);
    ASSERT_EQ(Names("ok"), Strings{});
    c.change();
    auto [stats, err] = Execute();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(Names("ok"), Strings{"a.edi"});
    EXPECT_EQ(Names(c.out), Strings{ack});
    EXPECT_EQ(Reserved("out"), Strings{});
    EXPECT_EQ(Reserved("out2"), Strings{});
    for (const char* sub : {"ok", "out", "out2"}) fs::remove_all(files::Path(Path(sub)));
    fs::create_directories(files::Path(Path("ok")));
    fs::create_directories(files::Path(Path("out")));
  }
}

#ifndef _WIN32
// Who may only read the input folder cannot keep runs out of it: the lock
// lies where only the runner's account can open it. A lock held by another
// run says who holds it.
TEST_F(Claims, TheFolderLockIsTheRunnersOwn) {
  Input("a.edi", kGood);
  const int fd = ::open(Path("in/.vnpub-valid-lock.tmp").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto wait = LockWait();
  SetLockWait(std::chrono::milliseconds(30));
  auto [stats, err] = Execute();
  ::close(fd);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_TRUE(v.skipped.empty());
  struct stat st;
  ASSERT_EQ(::stat(Path("ctrl/locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another run holds it: the row names that run.
  Input("b.edi", kGood);
  Validation other = v;
  testing::KeepNotes other_notes;
  std::promise<void> holding, done;
  std::shared_future<void> done_f = done.get_future().share();
  std::atomic<std::thread::id> holder_thread;
  SetStepHook([&](std::string_view step, const std::string&) {
    if (step == "taken" && std::this_thread::get_id() == holder_thread.load()) {
      holding.set_value();
      done_f.wait();
    }
    return false;
  });
  std::jthread held([&] {
    holder_thread.store(std::this_thread::get_id());
    (void)other.Execute(other_notes);
  });
  holding.get_future().wait();
  Input("c.edi", kGood);
  auto [stats2, err2] = Execute();
  done.set_value();
  held.join();
  SetStepHook(nullptr);
  SetLockWait(wait);
  ASSERT_FALSE(err2) << err2.message();
  ASSERT_EQ(v.skipped.size(), 1u);
  EXPECT_EQ(v.skipped[0].path, Path("in"));
  EXPECT_NE(v.skipped[0].why.find(fmt::format("another run holds the folder (process {} ", ::getpid())),
            std::string::npos)
      << v.skipped[0].why;
  EXPECT_NE(v.skipped[0].why.find("a run over " + v.InputGlob), std::string::npos) << v.skipped[0].why;
}
#endif

// With the folder's lock file removed while a run works, a second run that
// comes in takes the first one's claim over under a token of its own: it
// never drops the first one's staged outputs while that one goes on, and
// the input lands in the success folder once, with one 997.
TEST_F(Claims, AStageFolderBelongsToOneRun) {
  Input("a.edi", kGood);
  Validation second = v;
  testing::KeepNotes second_notes;
  std::promise<void> second_checked, first_done;
  std::shared_future<void> first_done_f = first_done.get_future().share();
  std::thread::id first_id = std::this_thread::get_id();
  std::pair<Stats, base::Error> second_got;
  std::jthread second_run;
  bool lock_stays = false;
  SetStepHook([&](std::string_view step, const std::string&) {
    if (std::this_thread::get_id() == first_id && step == "staged") {
      // The lock files go, wherever they are.
      std::error_code ec;
      Strings locks;
      if (fs::exists(files::Path(Path("in/.vnpub-valid-lock.tmp")), ec)) locks.push_back(Path("in/.vnpub-valid-lock.tmp"));
      for (const auto& e : fs::directory_iterator(files::Path(Path("ctrl/locks")), ec)) {
        if (e.path().extension() == ".lock") locks.push_back(files::Utf8(e.path()));
      }
      for (const std::string& l : locks) fs::remove(files::Path(l), ec);
      // Where a file that is open cannot lose its name (Windows), there is
      // nothing to try.
      for (const std::string& l : locks) {
        auto probe = sys::TryLockFile(l);
        lock_stays = lock_stays || !probe || !probe->Held();
      }
      if (lock_stays) return false;
      second_run = std::jthread([&] {
        second_got = second.Execute(second_notes);
      });
      // On until the second run has checked the file again.
      EXPECT_EQ(second_checked.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
    } else if (std::this_thread::get_id() != first_id && step == "checked") {
      second_checked.set_value();
      first_done_f.wait_for(std::chrono::minutes(2));
    }
    return false;
  });
  auto [stats, err] = Execute();
  first_done.set_value();
  if (second_run.joinable()) second_run.join();
  SetStepHook(nullptr);
  if (lock_stays) GTEST_SKIP() << "a lock file that is held keeps its name here";
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(second_got.second) << second_got.second.message();
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
  EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
  EXPECT_EQ(Reserved("out"), Strings{});
  EXPECT_EQ(stats.FileCounts().first + second_got.first.FileCounts().first, 1);
}

// With the key lost, the outcome a run left (and its staged 997) is told of
// once while it stays, also when the folder holds nothing else; a folder
// that cannot be locked is told of once while that lasts, not at every
// pass.
TEST_F(Claims, ALostKeysOutcomeIsToldOnceWhileItStays) {
  Input("a.edi", kGood);
  SetStepHook([](std::string_view step, const std::string&) { return step == "marked"; });
  (void)Execute();
  SetStepHook(nullptr);
  SetCtrlDir(dir.Mkdir("new-ctrl"));
  ASSERT_FALSE(Execute().second);
  const Strings outcome = Entries(".vnpub-pass-");
  ASSERT_EQ(outcome.size(), 1u);
  ASSERT_EQ(v.skipped.size(), 1u);
  EXPECT_EQ(v.skipped[0].path, Path("in/" + outcome[0]));
  EXPECT_NE(v.skipped[0].why.find(Path("out/.vnpub-stage-")), std::string::npos) << v.skipped[0].why;
  ASSERT_FALSE(Execute().second);
  EXPECT_TRUE(v.skipped.empty());
  EXPECT_EQ(Names("ok"), Strings{});
  // Gone and back: told again.
  fs::rename(files::Path(Path("in/" + outcome[0])), files::Path(Path("away")));
  ASSERT_FALSE(Execute().second);
  fs::rename(files::Path(Path("away")), files::Path(Path("in/" + outcome[0])));
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(v.skipped.size(), 1u);
  SetCtrlDir(Path("ctrl"));
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), Strings{"a.edi"});
}

TEST_F(Claims, AFolderThatCannotBeLockedIsToldOnceWhileItLasts) {
  // No lock to be had: a folder in the lock file's place, wherever it is.
  Input("b.edi", kGood);
  auto block = [&] {
    fs::create_directories(files::Path(Path("in/.vnpub-valid-lock.tmp")));
    std::error_code ec;
    fs::remove_all(files::Path(Path("ctrl/locks")), ec);
    dir.Write("ctrl/locks", "");
  };
  auto unblock = [&] {
    fs::remove_all(files::Path(Path("in/.vnpub-valid-lock.tmp")));
    fs::remove(files::Path(Path("ctrl/locks")));
  };
  block();
  auto [stats, err] = Execute();
  EXPECT_TRUE(err.message().starts_with("lock the input folder " + Path("in"))) << err.message();
  ASSERT_EQ(v.skipped.size(), 1u);
  EXPECT_EQ(v.skipped[0].path, Path("in"));
  for (int pass = 0; pass < 2; ++pass) {
    auto [again, err2] = Execute();
    EXPECT_FALSE(err2) << err2.message();
    EXPECT_TRUE(v.skipped.empty());
  }
  EXPECT_EQ(Names("in"), Strings{"b.edi"});
  unblock();
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("ok"), Strings{"b.edi"});
  Input("c.edi", kGood);
  block();
  EXPECT_TRUE(Execute().second);
  unblock();
}

// A standards database that cannot be opened is the run's error, naming the
// file it looked for; the input keeps its name, unanswered and unmoved, and
// the next run (with the database in place) answers it.
TEST_F(Claims, AMissingStandardsDatabaseLeavesTheInput) {
  // A set no other test loads, so that no schema of it is kept.
  const std::string order = kGood.substr(0, kGood.find("GS*")) +
                            "GS*PR*BUYERID*SELLERID*20260314*1200*101*X*004010~ST*855*0001~"
                            "BAK*00*AD*PO-1*20260314~SE*3*0001~GE*1*101~IEA*1*000000101~";
  const std::string a = Input("a.edi", order);
  files::testing::TempDir empty;
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "moves" : "moves nothing");
    v.SuccessDir = moves ? Path("ok") : "";
    v.FailDir = moves ? Path("bad") : "";
    SetStdDir(empty.path());
    auto [stats, err] = Execute();
    EXPECT_TRUE(err.message().starts_with(a + ": unable to load EDI standard for this transaction set, contact support: "))
        << err.message();
    EXPECT_NE(err.message().find(files::Join(empty.path(), "x12_4010.jdb")), std::string::npos) << err.message();
    EXPECT_EQ(Names("in"), Strings{"a.edi"});
    EXPECT_EQ(Reserved("in"), Strings{});
    EXPECT_EQ(Names("out"), Strings{});
    EXPECT_EQ(Names("ok"), Strings{});
    EXPECT_EQ(Names("bad"), Strings{});
  }
  SetStdDir(VN_X12_DIR);
  v.SuccessDir = Path("ok");
  v.FailDir = Path("bad");
  ASSERT_FALSE(Execute().second);
  EXPECT_EQ(Names("out"), Strings{"a_20261214040509_out.997"});
  EXPECT_EQ(Names("in"), Strings{});
}

}  // namespace
}  // namespace valid
