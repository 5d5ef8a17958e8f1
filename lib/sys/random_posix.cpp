// getrandom(2), which blocks only until the kernel's pool has been seeded
// once after boot; /dev/urandom where the kernel has no getrandom.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "lib/sys/oserror.hpp"
#include "lib/sys/random.hpp"

namespace sys {

namespace {

base::Error FillFromDevice(unsigned char* p, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsPathError("open", "/dev/urandom", errno);
  base::Error err;
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err = OsPathError("read", "/dev/urandom", got < 0 ? errno : EIO);
      break;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return err;
}

}  // namespace

base::Error RandomFill(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return FillFromDevice(p, n);
      return base::Errorf("getrandom: %s", OsErrorText(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace sys
