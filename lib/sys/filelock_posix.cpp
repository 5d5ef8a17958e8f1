#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "lib/sys/filelock.hpp"
#include "lib/sys/oserror.hpp"

namespace sys::detail {

// A symbolic link under the lock file's name is not followed: lock files
// stand in folders that others may write to, and a link there would make
// this process create or open a file wherever it leads.
base::Result<intptr_t> OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(OsPathError("open", path, errno));
  return static_cast<intptr_t>(fd);
}

// flock belongs to the open file, not to the process (as fcntl's locks do),
// so two opens in one process exclude each other too.
base::Result<bool> LockHandle(intptr_t handle, const std::string& path, bool wait) {
  int fd = static_cast<int>(handle);
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return base::Fail(OsPathError("lock", path, errno));
  }
}

void CloseLockFile(intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace sys::detail
