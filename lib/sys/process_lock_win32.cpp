#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/process_lock.hpp"

namespace sys {

ProcessLock::~ProcessLock() {
  // Closing the handle gives the lock back.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<std::unique_ptr<ProcessLock>> ProcessLock::TryLock(const std::string& path) {
  std::u16string w = base::Utf16(path);
  // Not inheritable: a program a task starts must not keep the lock alive.
  const auto* name = reinterpret_cast<const wchar_t*>(w.c_str());
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // A lock file that is there but may not be written still locks: a lock
  // needs no write.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(name, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) SetLastError(ERROR_ACCESS_DENIED);
  }
  if (h == INVALID_HANDLE_VALUE) return base::Fail(OsPathError("open", path, static_cast<long>(GetLastError())));
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return std::unique_ptr<ProcessLock>();
    return base::Fail(OsPathError("lock", path, static_cast<long>(e)));
  }
  return std::unique_ptr<ProcessLock>(new ProcessLock(reinterpret_cast<intptr_t>(h)));
}

}  // namespace sys
