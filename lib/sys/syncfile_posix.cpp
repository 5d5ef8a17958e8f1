/*
 * O_EXCL makes open fail on an existing file. The loop retries interrupted and short writes until
 * every byte is written. fsync runs before close, so the bytes are on the disk when this returns.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/sys/oserror.hpp"
#include "lib/sys/syncfile.hpp"

namespace sys {

base::Error WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return OsPathError("open", path, errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as EIO.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return OsPathError("write", path, err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return OsPathError("fsync", path, err);
  }
  if (::close(fd) != 0) return OsPathError("close", path, errno);
  return {};
}

}  // namespace sys
