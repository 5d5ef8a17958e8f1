#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/base/file.hpp"

namespace base {

namespace {

Error PathError(const char* op, const std::string& path, int code) {
  return Errorf("%s %s: %s", op, path, std::generic_category().message(code ? code : EIO));
}

// Opens without waiting (a FIFO in a file's place would hold the open for
// ever) and keeps only regular files: a FIFO, a device or a socket under a
// log's or a job file's name would hang the job or never end.
Result<int> OpenRegular(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    // A FIFO without a reader refuses a writer that will not wait.
    int e = errno;
    if (e == ELOOP && (flags & O_NOFOLLOW)) {
      return Fail(Errorf("open %s: a symbolic link, not a file of its own", path));
    }
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Fail(Errorf("open %s: not a regular file", path));
    }
    return Fail(PathError("open", path, e));
  }
  if (::fstat(fd, &st) != 0) {
    Error err = PathError("open", path, errno);
    ::close(fd);
    return Fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Errorf("open %s: not a regular file", path));
  }
  // O_NONBLOCK stays: reads and writes of a regular file never wait for it,
  // and a job-log row costs two system calls less.
  return fd;
}

}  // namespace

Result<AppendFile> AppendFile::Open(const std::string& utf8_path) {
  Result<int> fd = OpenRegular(utf8_path, O_WRONLY | O_APPEND | O_CREAT, static_cast<mode_t>(kLogFileMode));
  if (!fd) return Fail(fd.error());
  return AppendFile(utf8_path, *fd);
}

Result<AppendFile> AppendFile::OpenOwn(const std::string& utf8_path) {
  Result<int> fd =
      OpenRegular(utf8_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(kLogFileMode));
  if (!fd) return Fail(fd.error());
  return AppendFile(utf8_path, *fd);
}

Error AppendFile::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    if (n == 0) return PathError("write", path_, ENOSPC);
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<uint64_t> AppendFile::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(PathError("stat", path_, errno));
  return static_cast<uint64_t>(st.st_size);
}

Error AppendFile::Truncate(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return PathError("truncate", path_, errno);
  return {};
}

void AppendFile::Close() {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

Result<intptr_t> OpenForReading(const std::string& utf8_path) {
  Result<int> fd = OpenRegular(utf8_path, O_RDONLY, 0);
  if (!fd) return Fail(fd.error());
  return intptr_t{*fd};
}

Result<size_t> ReadSome(intptr_t handle, const std::string& path, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(PathError("read", path, errno));
  }
}

void CloseForReading(intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace base
