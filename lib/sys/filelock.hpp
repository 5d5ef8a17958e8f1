// An exclusive lock between processes, taken on a file that serves only as
// the lock. The lock file is created when missing and never removed or
// replaced: a lock on a file that a rename swaps out would exclude nobody.
// The operating system releases the lock when the holder closes it or dies,
// so a killed process never leaves it taken. On POSIX a symbolic link in
// the lock file's place is refused, not followed.
//
// Every FileLock excludes every other, also two in one process (each holds
// its own open file), so threads of one process may use it too.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

class FileLock {
 public:
  // Holds nothing.
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Unlock(); }

  bool Held() const { return handle_ != kNone; }
  // Releases the lock and closes the lock file; nothing when none is held.
  void Unlock();

 private:
  friend base::Result<FileLock> LockFile(const std::string& path, std::stop_token stop);
  friend base::Result<FileLock> TryLockFile(const std::string& path);
  static constexpr intptr_t kNone = -1;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;  // a file descriptor, or a Windows file handle
};

// Opens the lock file `path` (UTF-8) and takes its lock, waiting while
// another holder has it. A stop of `stop` ends the wait with
// base::ErrContextCanceled(). Errors of opening or locking name the path.
// On POSIX a symbolic link under the name is not followed: it fails.
base::Result<FileLock> LockFile(const std::string& path, std::stop_token stop = {});

// Takes the lock only when it is free: a FileLock that holds nothing when
// another holder has it.
base::Result<FileLock> TryLockFile(const std::string& path);

}  // namespace sys
