#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "lib/sys/oserror.hpp"
#include "lib/sys/process_lock.hpp"

namespace sys {

ProcessLock::~ProcessLock() { ::close(static_cast<int>(handle_)); }

base::Result<std::unique_ptr<ProcessLock>> ProcessLock::TryLock(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  // A lock file that is there but may not be written (a folder made
  // read-only after it) still locks: a lock needs no write.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    int e = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = e;
  }
  if (fd < 0) return base::Fail(OsPathError("open", path, errno));
  // A lock of the open file (not of the process, as record locks are): a
  // second open of the same file in this process is another holder, and
  // closing some other descriptor of the file does not drop it.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unique_ptr<ProcessLock>();
    return base::Fail(OsPathError("lock", path, e));
  }
  return std::unique_ptr<ProcessLock>(new ProcessLock(fd));
}

}  // namespace sys
