/*
 * Tests the Watcher against a fresh folder under the system temp folder. The tests cover events
 * reaching the queue and waking the signal, each kind of change arriving in order, non-ASCII
 * names, Add's failures, silence after Close, and watchers closed while files change. Collect
 * waits at most 30 s for each event and skips events that are not wanted.
 */
#include "lib/sys/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string Str(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vn-watch-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Write(const std::string& name, const std::string& bytes) {
    // Append mode makes a second Write to the same name add bytes, which shows up as a write
    // rather than a new file.
    std::ofstream f(dir_ / U8(name), std::ios::binary | std::ios::app);
    f << bytes;
  }

  // Collects events until `want` appear in that order (other events may come
  // between them) or half a minute passes without a new one: only a broken
  // watch waits that long, however busy the machine.
  std::vector<WatchEvent> Collect(Watcher& w, const std::vector<WatchEvent>& want) {
    std::vector<WatchEvent> got;
    size_t next = 0;
    while (next < want.size()) {
      // A default stop_token never stops, so only the 30 s timeout ends a wait.
      auto ev = w.Events().Take(std::stop_token{}, 30s);
      if (!ev) break;
      got.push_back(*ev);
      // Only an exact match of op and name moves on to the next wanted event; for example, create
      // a, write x, write a against {create a, write a} ends with next at 2.
      if (ev->op == want[next].op && ev->name == want[next].name) ++next;
    }
    return got;
  }

  static std::string Show(const std::vector<WatchEvent>& evs) {
    std::string s;
    for (auto& e : evs) s += std::string(WatchOpName(e.op)) + " " + e.name + "; ";
    return s;
  }

  fs::path dir_;
};

TEST_F(WatchTest, CreationWakesTheSignal) {
  base::Signal sig;
  auto w = Watcher::New(&sig);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_FALSE((*w)->Add(Str(dir_)));
  Write("a.edi", "ISA");
  // The wait is bounded only so that a broken watch fails instead of hanging.
  ASSERT_TRUE(sig.Wait(std::stop_token{}, 30s));
  auto ev = (*w)->Events().TryTake();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->op, WatchOp::kCreate);
  EXPECT_EQ(ev->name, "a.edi");
  EXPECT_FALSE((*w)->Errors().TryTake());
}

TEST_F(WatchTest, ReportsEachKindOfChangeInOrder) {
  auto w = Watcher::New();
  ASSERT_TRUE(w);
  ASSERT_FALSE((*w)->Add(Str(dir_)));
  Write("a.txt", "");
  auto created = Collect(**w, {{WatchOp::kCreate, "a.txt"}});
  ASSERT_FALSE(created.empty());
  Write("a.txt", "more");
  // A rename within the folder should give kRename for the old name and kCreate for the new one.
  fs::rename(dir_ / "a.txt", dir_ / "b.txt");
  fs::remove(dir_ / "b.txt");
  fs::create_directory(dir_ / "sub");
  std::vector<WatchEvent> want = {{WatchOp::kWrite, "a.txt"},
                                  {WatchOp::kRename, "a.txt"},
                                  {WatchOp::kCreate, "b.txt"},
                                  {WatchOp::kRemove, "b.txt"},
                                  {WatchOp::kCreate, "sub"}};
  auto got = Collect(**w, want);
  size_t next = 0;
  // Collect also returns early on a timeout, so the wanted sequence is counted again here, and
  // every event is printed on failure.
  for (auto& e : got) {
    if (next < want.size() && e.op == want[next].op && e.name == want[next].name) ++next;
  }
  EXPECT_EQ(next, want.size()) << Show(got);
}

TEST_F(WatchTest, NonAsciiNames) {
  auto w = Watcher::New();
  ASSERT_TRUE(w);
  // The watched folder's own name is non-ASCII, so Add's path handling is tested as well as the
  // event names.
  fs::create_directory(dir_ / U8("Eingang-\xc3\xa4\xc3\xb6"));
  std::string sub = Str(dir_ / U8("Eingang-\xc3\xa4\xc3\xb6"));
  ASSERT_FALSE((*w)->Add(sub)) << sub;
  std::string name = "r\xc3\xa9sum\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.x12";
  { std::ofstream f(U8(sub) / U8(name), std::ios::binary); }
  auto got = Collect(**w, {{WatchOp::kCreate, name}});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().name, name) << Show(got);
}

TEST_F(WatchTest, AddFailsForAMissingFolderAndForASecondFolder) {
  auto w = Watcher::New();
  ASSERT_TRUE(w);
  base::Error err = (*w)->Add(Str(dir_ / "missing"));
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find("missing"), std::string::npos) << err.message();
  ASSERT_FALSE((*w)->Add(Str(dir_)));
  // The first Add has succeeded, so a second Add must fail.
  EXPECT_TRUE((*w)->Add(Str(dir_)));
}

TEST_F(WatchTest, NothingArrivesAfterClose) {
  base::Signal sig;
  auto w = Watcher::New(&sig);
  ASSERT_TRUE(w);
  ASSERT_FALSE((*w)->Add(Str(dir_)));
  (*w)->Close();
  (*w)->Close();
  // After Close, Add fails.
  EXPECT_TRUE((*w)->Add(Str(dir_)));
  Write("late.txt", "x");
  // Going 200 ms without a wake is taken to mean that nothing arrives.
  EXPECT_FALSE(sig.Wait(std::stop_token{}, 200ms));
  EXPECT_FALSE((*w)->Events().TryTake());
}

TEST_F(WatchTest, ClosingWithoutAFolderAndWhileBusy) {
  { auto idle = Watcher::New(); ASSERT_TRUE(idle); }
  // Many watchers opened and closed while files change under them: each
  // close must end its reader and free the platform's handle.
  for (int i = 0; i < 20; ++i) {
    // Each watcher is destroyed at the end of its iteration, so Close runs while its write may
    // still be reported.
    auto w = Watcher::New();
    ASSERT_TRUE(w);
    ASSERT_FALSE((*w)->Add(Str(dir_)));
    Write("busy.txt", "x");
  }
}

}  // namespace
}  // namespace sys
