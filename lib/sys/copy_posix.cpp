// Reading sources and the in-kernel copy: copy_file_range where the file
// systems allow it (it may share blocks or copy on the server), sendfile
// where they do not, and plain reads and writes as the last resort.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "lib/base/wait.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/publish_posix.hpp"

namespace sys {

namespace {

// The stop token is looked at between chunks: a chunk takes a moment even on
// a slow disk.
constexpr size_t kChunk = size_t{8} << 20;
constexpr size_t kBuffer = size_t{1} << 20;

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISFIFO(mode)) return FileKind::kPipe;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = KindOf(st.st_mode);
  info.volume = static_cast<uint64_t>(st.st_dev);
  info.id = static_cast<uint64_t>(st.st_ino);
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return info;
}

// Writes all of `n` bytes to `fd`; errno or 0.
int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

base::Result<FileInfo> StatPath(const std::string& path) {
  struct stat lst;
  if (::lstat(path.c_str(), &lst) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return FileInfo{};
    return base::Fail(OsPathError("stat", path, err));
  }
  if (!S_ISLNK(lst.st_mode)) return InfoOf(lst);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT && err != ENOTDIR && err != ELOOP) return base::Fail(OsPathError("stat", path, err));
    FileInfo info;
    info.link = true;
    return info;
  }
  FileInfo info = InfoOf(st);
  info.link = true;
  return info;
}

base::Result<std::string> ResolveFolder(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return base::Fail(OsPathError("resolve", path, errno));
  return std::string(real.get());
}

SourceFile::SourceFile(std::string path, std::unique_ptr<Impl> impl) : path_(std::move(path)), impl_(std::move(impl)) {}

SourceFile::~SourceFile() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

base::Result<std::unique_ptr<SourceFile>> SourceFile::Open(const std::string& path) {
  // O_NONBLOCK: the open of a named pipe must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail(OsPathError("open", path, errno));
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  Impl& im = *impl;
  std::unique_ptr<SourceFile> f(new SourceFile(path, std::move(impl)));
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(OsPathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(OsPathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return base::Fail(base::Wrapf(ErrNotRegular, "read %s: not a regular file (%s)", path, FileKindName(KindOf(st.st_mode))));
  }
  // O_NONBLOCK stays: reads of a regular file never wait for it (the flag
  // only keeps a pipe's open from waiting), and one system call less counts
  // when thousands of small files are copied.
  im.opened = InfoOf(st);
  return f;
}

const FileInfo& SourceFile::opened() const { return impl_->opened; }

base::Result<FileInfo> SourceFile::Info() const {
  struct stat st;
  if (::fstat(impl_->fd, &st) != 0) return base::Fail(OsPathError("stat", path_, errno));
  return InfoOf(st);
}

base::Result<size_t> SourceFile::ReadAt(uint64_t offset, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::pread(impl_->fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return base::Fail(OsPathError("read", path_, errno));
  }
}

base::Error CopyInto(SourceFile& src, PendingFile& dst, std::stop_token stop) {
  const int in = src.impl_->fd;
  const int out = dst.impl().fd;
  const auto size = static_cast<off_t>(src.impl_->opened.size);
  auto fail = [&](int err) { return base::Errorf("copy %s to %s: %s", src.path(), dst.label(), OsErrorText(err)); };

  enum { kRange, kSendfile, kReadWrite } how = kRange;
  std::unique_ptr<char[]> buf;
  off_t total = 0;
  for (;;) {
    if (stop.stop_requested()) return base::ErrContextCanceled();
    // A file that grows meanwhile is copied as it was when the copy began.
    if (size > 0 && total >= size) return {};
    ssize_t n = 0;
    if (how == kRange) {
      loff_t off = total;
      n = ::copy_file_range(in, &off, out, nullptr, kChunk, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM ||
                    errno == ETXTBSY || errno == EBADF)) {
        how = kSendfile;
        continue;
      }
    } else if (how == kSendfile) {
      off_t off = total;
      n = ::sendfile(out, in, &off, kChunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        how = kReadWrite;
        continue;
      }
    } else {
      if (!buf) buf = std::make_unique<char[]>(kBuffer);
      n = ::pread(in, buf.get(), kBuffer, total);
      if (n > 0) {
        if (int err = WriteAll(out, buf.get(), static_cast<size_t>(n))) return fail(err);
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) {
      // Files that claim no size but have contents (those of /proc) give
      // nothing to the in-kernel copies; a read tells them apart.
      if (total == 0 && how != kReadWrite) {
        how = kReadWrite;
        continue;
      }
      return {};
    }
    total += n;
  }
}

}  // namespace sys
