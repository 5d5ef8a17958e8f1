// Unnamed files (O_TMPFILE) linked under their name when complete: no
// temporary name ever shows in the folder, and linkat never replaces. Where
// the file system has no unnamed files (or /proc, through which one gets its
// name, is missing) a named temporary takes its place and is renamed with
// RENAME_NOREPLACE, or linked and unlinked where the file system lacks that.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/sys/oserror.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/publish_posix.hpp"

namespace sys {

namespace {

std::string DirOrDot(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

// Whether the file system of `fd` is a local one whose close never reports
// a failed write (such errors come at fsync or syncfs). Others, network and
// user-space file systems among them, may report one at the close.
bool ClosesWithoutErrors(int fd) {
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS; }

// Renames without replacing; 0, or the errno of the rename.
int RenameExclusive(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // The file system cannot rename without replacing: a link refuses a
  // taken name just as well; the old name goes after it.
  if (::link(from, to) != 0) return errno;
  if (::unlink(from) != 0) {
    err = errno;
    (void)::unlink(to);
    return err;
  }
  return 0;
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<Impl> impl, std::string label)
    : impl_(std::move(impl)), label_(std::move(label)) {}

PendingFile::~PendingFile() { Discard(); }

base::Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& folder, TempNamer temp_name,
                                                               unsigned mode, std::string label) {
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->temp_name = temp_name;
  impl->mode = mode;
  int fd = ::open(DirOrDot(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    int err = errno;
    if (!NoUnnamedFiles(err)) return base::Fail(OsPathError("create", label, err));
    impl->temp = InFolder(folder, temp_name());
    fd = ::open(impl->temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) return base::Fail(base::Wrapf(ErrTempTaken, "create %s: temporary name taken", label));
      return base::Fail(OsPathError("create", label, err));
    }
  }
  impl->fd = fd;
  return std::unique_ptr<PendingFile>(new PendingFile(std::move(impl), std::move(label)));
}

base::Error PendingFile::Write(const char* p, size_t n) {
  if (impl_->finished || impl_->fd < 0) return base::Errorf("write %s: file already closed", label_);
  if (int err = WriteAll(impl_->fd, p, n)) return OsPathError("write", label_, err);
  return {};
}

base::Error PendingFile::Sync() {
  if (impl_->fd < 0) return base::Errorf("sync %s: file already closed", label_);
  if (::fsync(impl_->fd) != 0) return OsPathError("sync", label_, errno);
  impl_->synced = true;
  return {};
}

base::Error PendingFile::Finish() {
  if (impl_->finished) return {};
  impl_->finished = true;
  if (impl_->temp.empty()) {
    // An unnamed file stays open until it is linked. A file system that
    // reports a failed write only when the file is closed reports it on
    // closing any descriptor of it: a copy of the descriptor is closed,
    // except on the local file systems known to report write errors only
    // at a flush, never at a close (one look costs less than the two calls).
    if (ClosesWithoutErrors(impl_->fd)) return {};
    int probe = ::dup(impl_->fd);
    if (probe < 0) return OsPathError("close", label_, errno);
    if (::close(probe) != 0) return OsPathError("close", label_, errno);
    return {};
  }
  int fd = impl_->fd;
  impl_->fd = -1;
  if (::close(fd) != 0) return OsPathError("close", label_, errno);
  return {};
}

// The unnamed file cannot get a name here (no /proc): its bytes go to a
// named temporary, which takes its place.
static base::Error ToNamed(PendingFile::Impl& im, const std::string& label) {
  std::string temp = InFolder(im.folder, im.temp_name());
  int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, static_cast<mode_t>(im.mode));
  if (fd < 0) return OsPathError("create", label, errno);
  auto buf = std::make_unique<char[]>(1 << 20);
  int err = 0;
  for (off_t off = 0;;) {
    ssize_t n = ::pread(im.fd, buf.get(), 1 << 20, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = WriteAll(fd, buf.get(), static_cast<size_t>(n))) != 0) break;
    off += n;
  }
  if (err == 0 && im.synced && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    (void)::unlink(temp.c_str());
    return OsPathError("write", label, err);
  }
  ::close(im.fd);
  im.fd = -1;
  im.temp = temp;
  return {};
}

base::Result<bool> PendingFile::LinkAs(const std::string& path, bool sync) {
  Impl& im = *impl_;
  if (im.done) return base::Fail(base::Errorf("create %s: file already published or discarded", path));
  if (base::Error err = Finish()) return base::Fail(err);
  if (im.temp.empty()) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", im.fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int err = errno;
      if (err == EEXIST) return false;
      if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return base::Fail(OsPathError("create", path, err));
      if (base::Error e = ToNamed(im, label_)) return base::Fail(e);
      return LinkAs(path, sync);
    }
    ::close(im.fd);
    im.fd = -1;
  } else {
    if (int err = RenameExclusive(im.temp.c_str(), path.c_str())) {
      if (err == EEXIST) return false;
      return base::Fail(OsPathError("create", path, err));
    }
  }
  im.done = true;
  if (sync) {
    if (base::Error err = SyncFolder(FolderOf(path))) return base::Fail(err);
  }
  return true;
}

void PendingFile::Discard() {
  if (!impl_ || impl_->done) return;
  impl_->done = true;
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
  if (!impl_->temp.empty()) (void)::unlink(impl_->temp.c_str());
}

base::Result<bool> RenameNoReplace(const std::string& from, const std::string& to, bool sync) {
  if (int err = RenameExclusive(from.c_str(), to.c_str())) {
    if (err == EEXIST) return false;
    if (err == EXDEV) return base::Fail(base::Wrapf(ErrCrossVolume, "rename %s %s: %s", from, to, OsErrorText(err)));
    return base::Fail(base::Errorf("rename %s %s: %s", from, to, OsErrorText(err)));
  }
  if (sync) {
    if (base::Error err = SyncFolder(FolderOf(to))) return base::Fail(err);
  }
  return true;
}

base::Error SyncFolder(const std::string& folder) {
  int fd = ::open(DirOrDot(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OsPathError("sync folder", folder, errno);
  base::Error result;
  // File systems that cannot flush a folder say so with EINVAL.
  if (::fsync(fd) != 0 && errno != EINVAL) result = OsPathError("sync folder", folder, errno);
  ::close(fd);
  return result;
}

const bool kCanSyncFileSystem = true;

base::Error SyncFileSystem(const std::string& path) {
  int fd = ::open(DirOrDot(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OsPathError("sync", path, errno);
  base::Error result;
#ifdef __linux__
  if (::syncfs(fd) != 0) result = OsPathError("sync", path, errno);
#else
  ::sync();
#endif
  ::close(fd);
  return result;
}

}  // namespace sys
