/*
 * Holds the validation's process-wide state in heap objects that are never destroyed: the
 * control-number and standards folders, the validation lock, a replaceable stop queue, the lock
 * wait and a step hook. Each folder is resolved on first use under one mutex unless a setter fixed
 * it first; both setters mark it ready, so later reads never replace it. FolderLockPath names a
 * lock file in the key folder's "locks" folder from the checked folder's volume and file id.
 */
#include "pkg/valid/state.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/exe/appdata.hpp"
#include "lib/files/path.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/copy.hpp"

namespace valid {

namespace {

// Created at first use and never destroyed: validation runs of job workers
// may outlive static destruction.
struct Folders {
  std::mutex mu;
  bool ctrl_ready = false;
  bool std_ready = false;
  std::string ctrl_dir;
  std::string std_dir;
};

Folders& F() {
  static auto* f = new Folders();
  return *f;
}

// Under the folders' mutex.
void ReadyCtrl(Folders& f) {
  if (f.ctrl_ready) return;
  // A folder that cannot be made leaves its path (or, without a settings
  // folder at all, the working folder) to the control-number file.
  f.ctrl_dir = exe::EnsureAppDataPath("quorvel", "corvane").first;
  f.ctrl_ready = true;
}

void ReadyStd(Folders& f) {
  if (f.std_ready) return;
  f.std_dir = files::ProgramsFolder();
  f.std_ready = true;
}

struct Sync {
  std::mutex lock;  // the validation's lock
  std::atomic<std::shared_ptr<StopQueue>> stop{std::make_shared<StopQueue>()};
};

Sync& Y() {
  static auto* y = new Sync();
  return *y;
}

}  // namespace

// Resolves both folders and creates the Sync object up front, so later calls find them made.
void Start() {
  Folders& f = F();
  std::lock_guard g(f.mu);
  ReadyCtrl(f);
  ReadyStd(f);
  Y();
}

std::string CtrlDir() {
  Folders& f = F();
  std::lock_guard g(f.mu);
  ReadyCtrl(f);
  return f.ctrl_dir;
}

std::string StdDir() {
  Folders& f = F();
  std::lock_guard g(f.mu);
  ReadyStd(f);
  return f.std_dir;
}

void SetCtrlDir(std::string dir) {
  Folders& f = F();
  std::lock_guard g(f.mu);
  // The runner's key stays beside the control numbers.
  seal::SetKeyFolder(dir);
  f.ctrl_dir = std::move(dir);
  f.ctrl_ready = true;
}

void SetStdDir(std::string dir) {
  Folders& f = F();
  std::lock_guard g(f.mu);
  f.std_dir = std::move(dir);
  f.std_ready = true;
}

// Lock files are named by volume and id, not path, so two paths to one folder share a lock; volume
// 0x2a with id 0x1f4 gives "valid-2a-1f4.lock".
base::Result<std::string> FolderLockPath(const std::string& folder) {
  auto info = sys::StatPath(folder);
  if (!info) return base::Fail(info.error());
  if (info->kind != sys::FileKind::kFolder) return base::Fail(base::Errorf("%s is not a folder", folder));
  const std::string dir = files::Join(seal::KeyFolder(), "locks");
  auto there = sys::StatPath(dir);
  if (!there) return base::Fail(there.error());
  // Only a missing entry that is not a link is created; a dangling link is refused by the check
  // after this block.
  if (there->kind == sys::FileKind::kMissing && !there->link) {
    std::error_code ec;
    if (std::filesystem::create_directory(files::Path(dir), ec)) {
      std::filesystem::permissions(files::Path(dir), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
    if (ec) return base::Fail(base::Errorf("create the folder of locks %s: %s", dir, ec.message()));
    // Stats again, because create_directory returns false without an error when something already
    // stands there, and that entry must still pass the check below.
    there = sys::StatPath(dir);
    if (!there) return base::Fail(there.error());
  }
  if (there->link || there->kind != sys::FileKind::kFolder) {
    return base::Fail(base::Errorf("%s is not a folder of locks", dir));
  }
  return files::Join(dir, fmt::format("valid-{:x}-{:x}.lock", info->volume, info->id));
}

namespace {
// One minute by default; atomic so it is read and set without a lock.
std::atomic<int64_t> lock_wait_ms{60000};
}  // namespace

std::chrono::milliseconds LockWait() { return std::chrono::milliseconds(lock_wait_ms.load()); }
void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

namespace {
struct Hook {
  std::mutex mu;
  std::atomic<bool> set{false};
  StepHook hook;
};
Hook& H() {
  static auto* h = new Hook();
  return *h;
}
}  // namespace

void SetStepHook(StepHook hook) {
  Hook& h = H();
  std::lock_guard g(h.mu);
  // The flag mirrors whether a hook is set, so AtStep skips the mutex when there is none.
  h.set.store(static_cast<bool>(hook));
  h.hook = std::move(hook);
}

bool AtStep(std::string_view step, const std::string& path) {
  Hook& h = H();
  if (!h.set.load(std::memory_order_relaxed)) return false;
  StepHook hook;
  {
    std::lock_guard g(h.mu);
    // The hook is copied under the lock and called outside it, so a hook may call SetStepHook and
    // a replacement cannot destroy the running one.
    hook = h.hook;
  }
  return hook && hook(step, path);
}

std::mutex& Lock() { return Y().lock; }

// Holds at most kPlaces pending requests, returning false when full; pending_ mirrors count_ so
// TryTake can check it without locking.
bool StopQueue::TryPut() {
  {
    std::lock_guard g(mu_);
    if (count_ >= kPlaces) return false;
    ++count_;
    pending_.store(count_, std::memory_order_release);
  }
  cv_.notify_all();
  return true;
}

bool StopQueue::TryTake() {
  if (pending_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard g(mu_);
  // Checked again under the lock: another taker may have emptied the queue after the unlocked
  // look.
  if (count_ == 0) return false;
  --count_;
  pending_.store(count_, std::memory_order_release);
  return true;
}

bool StopQueue::Take(std::stop_token st) {
  std::unique_lock l(mu_);
  // The wait on a stop_token ends with the predicate's value, so a queued request wins even if the
  // token was stopped too; false means the token stopped with nothing queued.
  if (!cv_.wait(l, st, [&] { return count_ > 0; })) return false;
  --count_;
  pending_.store(count_, std::memory_order_release);
  return true;
}

std::shared_ptr<StopQueue> StopSignal() { return Y().stop.load(); }

// Callers that already hold the old queue keep it alive and keep using it; only later StopSignal
// calls see the fresh, empty one.
std::shared_ptr<StopQueue> ReplaceStopSignal() {
  auto fresh = std::make_shared<StopQueue>();
  Y().stop.store(fresh);
  return fresh;
}

}  // namespace valid
