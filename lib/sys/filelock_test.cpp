#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/base/wait.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/random.hpp"

namespace sys {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fresh folder of its own, removed at the end.
class Dir {
 public:
  Dir() {
    std::string name = "filelock_test_";
    for (unsigned char c : RandomBytes(6).value_or("")) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
    path_ = fs::temp_directory_path() / name;
    fs::create_directories(path_);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string At(const std::string& name) const {
    std::u8string u = (path_ / name).u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  fs::path path_;
};

TEST(FileLock, ExcludesOtherHoldersUntilReleased) {
  Dir dir;
  std::string path = dir.At("x.lock");
  auto first = LockFile(path);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->Held());

  // A second open of the same file, in the same process, is refused.
  auto second = TryLockFile(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Held());

  // A waiter gets it once the holder lets go, not before.
  std::atomic<bool> got{false};
  std::jthread waiter([&] {
    auto l = LockFile(path);
    got = l && l->Held();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);
  first->Unlock();
  EXPECT_FALSE(first->Held());
  waiter.join();
  EXPECT_TRUE(got);

  auto third = TryLockFile(path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Held());
  // Moving hands the lock over; the moved-from object holds nothing.
  FileLock moved = std::move(*third);
  EXPECT_TRUE(moved.Held());
  EXPECT_FALSE(third->Held());
  EXPECT_FALSE(TryLockFile(path)->Held());
}

TEST(FileLock, StopEndsTheWait) {
  Dir dir;
  std::string path = dir.At("x.lock");
  auto held = LockFile(path);
  ASSERT_TRUE(held);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto waited = LockFile(path, stop.get_token());
  ASSERT_FALSE(waited);
  EXPECT_TRUE(base::Is(waited.error(), base::ErrContextCanceled()));
}

TEST(FileLock, FailuresNameThePath) {
  Dir dir;
  std::string path = dir.At("no/such/folder/x.lock");
  auto l = LockFile(path);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().message().find(path), std::string::npos) << l.error().message();
  EXPECT_FALSE(TryLockFile(path));
}

#ifndef _WIN32
// A lock file is the folder's own: a link planted under its name (in a
// folder that others may write to) neither makes nor opens a file where it
// leads.
TEST(FileLock, LinkUnderTheNameIsNotFollowed) {
  Dir dir, elsewhere;
  std::string target = elsewhere.At("made-through-the-link");
  fs::create_symlink(target, dir.At("x.lock"));
  auto l = LockFile(dir.At("x.lock"));
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().message().find(dir.At("x.lock")), std::string::npos) << l.error().message();
  EXPECT_FALSE(fs::exists(target));
}
#endif

}  // namespace
}  // namespace sys
