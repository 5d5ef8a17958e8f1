/*
 * Implements DataFile on POSIX over a plain descriptor. Reads and writes use pread and pwrite with
 * an explicit offset, so no call depends on or moves a shared file position. Open maps each Mode
 * to open flags, and Close records that the descriptor is gone so the destructor does not close it
 * a second time.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/sys/oserror.hpp"
#include "pkg/jsondb/data_file.hpp"

namespace jsondb {

base::Result<std::unique_ptr<DataFile>> DataFile::Open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kReadOnly: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::kFresh: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // The mode 0664 only matters when the file is created, and the umask is taken off it.
  int fd = ::open(path.c_str(), flags, 0664);
  if (fd < 0) return base::Fail(sys::OsPathError("open", path, errno));
  return std::unique_ptr<DataFile>(new DataFile(path, fd));
}

DataFile::~DataFile() {
  if (open_) ::close(static_cast<int>(handle_));
}

base::Result<size_t> DataFile::ReadAt(char* buf, size_t n, uint64_t pos) {
  size_t got = 0;
  // Short reads and interrupted calls are retried until `n` bytes arrive or the file ends.
  while (got < n) {
    ssize_t r = ::pread(static_cast<int>(handle_), buf + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sys::OsPathError("read", path_, errno));
    }
    // A zero return means end of file, so fewer than `n` bytes come back.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

base::Error DataFile::WriteAt(const char* buf, size_t n, uint64_t pos) {
  size_t done = 0;
  // pwrite may write only part of the buffer, so the loop advances by what it reports until all
  // `n` bytes are written.
  while (done < n) {
    ssize_t r = ::pwrite(static_cast<int>(handle_), buf + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return sys::OsPathError("write", path_, errno);
    }
    done += static_cast<size_t>(r);
  }
  return {};
}

base::Result<uint64_t> DataFile::Size() {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return base::Fail(sys::OsPathError("stat", path_, errno));
  return static_cast<uint64_t>(st.st_size);
}

base::Error DataFile::Truncate(uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
    return sys::OsPathError("truncate", path_, errno);
  }
  return {};
}

base::Error DataFile::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return sys::OsPathError("sync", path_, errno);
  return {};
}

base::Error DataFile::Close() {
  if (!open_) return {};
  // The flag is cleared before closing, so a close that fails is not tried again by the
  // destructor.
  open_ = false;
  if (::close(static_cast<int>(handle_)) != 0) return sys::OsPathError("close", path_, errno);
  return {};
}

}  // namespace jsondb
