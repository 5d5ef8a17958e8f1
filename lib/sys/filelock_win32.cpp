#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/oserror.hpp"

namespace sys::detail {

base::Result<intptr_t> OpenLockFile(const std::string& path) {
  std::u16string wpath = base::Utf16(path);
  // Shared for reading, writing and deleting: the file is only a lock, its
  // byte range lock is what excludes.
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wpath.c_str()), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(OsPathError("open", path, LastOsError()));
  return reinterpret_cast<intptr_t>(h);
}

base::Result<bool> LockHandle(intptr_t handle, const std::string& path, bool wait) {
  OVERLAPPED ov{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  // One byte at offset 0, which need not exist.
  if (LockFileEx(reinterpret_cast<HANDLE>(handle), flags, 0, 1, 0, &ov)) return true;
  long err = LastOsError();
  if (!wait && (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)) return false;
  return base::Fail(OsPathError("lock", path, err));
}

void CloseLockFile(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace sys::detail
