// A lock that one holder at a time has on a lock file, across the processes
// of the machine: taken without waiting, given back when it is released or
// when its process ends, however it ends (the system drops it with the
// process). Two holders in one process exclude each other too.
//
// The lock file is created when missing and is never replaced or removed
// here: a lock on a file that was swapped for another would exclude nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

class ProcessLock {
 public:
  ~ProcessLock();  // releases the lock
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Takes the lock on `path` (UTF-8). When another holder has it: null and
  // no error. An error when the lock file cannot be opened or locked.
  static base::Result<std::unique_ptr<ProcessLock>> TryLock(const std::string& path);

 private:
  explicit ProcessLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
};

}  // namespace sys
