#include "lib/sys/filelock.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "lib/base/wait.hpp"

namespace sys {

namespace detail {
// Platform halves (filelock_*.cpp).
base::Result<intptr_t> OpenLockFile(const std::string& path);
// Takes the lock; with `wait` false it returns false at once when another
// holder has it.
base::Result<bool> LockHandle(intptr_t handle, const std::string& path, bool wait);
void CloseLockFile(intptr_t handle);
}  // namespace detail

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

void FileLock::Unlock() {
  if (handle_ == kNone) return;
  // Closing the last handle of the file releases its lock.
  detail::CloseLockFile(std::exchange(handle_, kNone));
}

base::Result<FileLock> LockFile(const std::string& path, std::stop_token stop) {
  if (stop.stop_requested()) return base::Fail(base::ErrContextCanceled());
  auto handle = detail::OpenLockFile(path);
  if (!handle) return base::Fail(handle.error());
  FileLock lock(*handle);
  if (!stop.stop_possible()) {
    auto got = detail::LockHandle(*handle, path, true);
    if (!got) return base::Fail(got.error());
    return lock;
  }
  // The system's blocking wait cannot be woken by a stop: ask again and
  // again, less often the longer the wait lasts.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto got = detail::LockHandle(*handle, path, false);
    if (!got) return base::Fail(got.error());
    if (*got) return lock;
    if (!base::SleepFor(stop, pause)) return base::Fail(base::ErrContextCanceled());
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

base::Result<FileLock> TryLockFile(const std::string& path) {
  auto handle = detail::OpenLockFile(path);
  if (!handle) return base::Fail(handle.error());
  FileLock lock(*handle);
  auto got = detail::LockHandle(*handle, path, false);
  if (!got) return base::Fail(got.error());
  if (!*got) return FileLock();
  return lock;
}

}  // namespace sys
