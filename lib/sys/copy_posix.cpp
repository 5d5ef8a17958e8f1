// The in-kernel copy: copy_file_range where the file systems allow it (it
// may share blocks or copy on the server), sendfile where they do not, and
// plain reads and writes as the last resort.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "lib/sys/copy.hpp"
#include "lib/sys/oserror.hpp"

namespace sys {

namespace {

constexpr size_t kChunk = size_t{1} << 30;
constexpr size_t kBuffer = size_t{1} << 20;

base::Error PathError(const char* op, const std::string& path, int err) { return OsPathError(op, path, err); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Copies everything from `in` (at its start) to `out`; returns errno or 0.
// `size` is what the source's status says it holds: once that much is
// copied the copy ends without asking for more (a file that grows meanwhile
// is copied as it was when the copy began).
int CopyAll(int in, int out, off_t size) {
  enum { kRange, kSendfile, kReadWrite } how = kRange;
  std::unique_ptr<char[]> buf;
  bool any = false;
  off_t total = 0;
  for (;;) {
    if (size > 0 && total >= size) return 0;
    ssize_t n = 0;
    if (how == kRange) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM ||
                    errno == ETXTBSY)) {
        how = kSendfile;
        continue;
      }
    } else if (how == kSendfile) {
      n = ::sendfile(out, in, nullptr, kChunk);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        how = kReadWrite;
        continue;
      }
    } else {
      if (!buf) buf = std::make_unique<char[]>(kBuffer);
      n = ::read(in, buf.get(), kBuffer);
      if (n > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(out, buf.get() + done, static_cast<size_t>(n - done));
          if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          done += w;
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      // Files that claim no size but have contents (those of /proc) give
      // nothing to the in-kernel copies; a read tells them apart.
      if (!any && how != kReadWrite) {
        how = kReadWrite;
        continue;
      }
      return 0;
    }
    any = true;
    total += n;
  }
}

#ifdef O_TMPFILE
// The copy to a destination that does not exist yet: the bytes go to an
// unnamed file in the destination's folder, which gets its name only once it
// is complete. No temporary name ever shows in the folder (a job polling it
// for "*" would take one), and linkat never replaces, so no rename is needed.
// Gives nullopt, with nothing left behind, when this way is closed: a file
// system without unnamed files, no /proc to name the file through, or a
// destination that appeared meanwhile; the caller then copies through a
// named temporary as everywhere else.
std::optional<base::Error> CopyUnnamed(int in, off_t size, const std::string& src, const std::string& dst,
                                       const std::string& dir, CopyOptions options) {
  Fd out{::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
  if (out.fd < 0) return std::nullopt;
  if (int err = CopyAll(in, out.fd, size)) return base::Errorf("copy %s to %s: %s", src, dst, OsErrorText(err));
  if (options.sync && ::fsync(out.fd) != 0) return PathError("sync", dst, errno);
  // A file system that reports a failed write only when the file is closed
  // reports it on closing any descriptor of it: a copy of the descriptor is
  // closed before the name is given, so that a failed copy never shows.
  int probe = ::dup(out.fd);
  if (probe < 0) return std::nullopt;
  if (::close(probe) != 0) return PathError("close", dst, errno);
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW) != 0) return std::nullopt;
  // The bytes were pushed out by the close above; what this close could
  // still say comes too late to take the name back.
  (void)::close(out.Release());
  if (options.sync) {
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) return PathError("sync folder of", dst, errno);
  }
  return base::Error{};
}
#endif

}  // namespace

base::Error CopyReplace(const std::string& src, const std::string& dst, CopyOptions options) {
  Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return PathError("open", src, errno);
  struct stat sst;
  if (::fstat(in.fd, &sst) != 0) return PathError("stat", src, errno);
  if (S_ISDIR(sst.st_mode)) return PathError("read", src, EISDIR);

  struct stat dst_st;
  bool dst_exists = ::stat(dst.c_str(), &dst_st) == 0;
  if (dst_exists && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) {
    return base::Wrapf(ErrSameFile, "copy %s to %s: source and destination are the same file", src, dst);
  }

  size_t slash = dst.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : dst.substr(0, slash + 1);
#ifdef O_TMPFILE
  if (!dst_exists && S_ISREG(sst.st_mode)) {
    if (auto done = CopyUnnamed(in.fd, sst.st_size, src, dst, dir, options)) return *std::move(done);
    // The named way starts the copy again from the source's start.
    if (::lseek(in.fd, 0, SEEK_SET) != 0) return PathError("read", src, errno);
  }
#endif
  std::string base_name = slash == std::string::npos ? dst : dst.substr(slash + 1);
  std::string tmp;
  Fd out;
  for (int attempt = 0; out.fd < 0; ++attempt) {
    tmp = dir + CopyTempName(base_name);
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0 && (errno != EEXIST || attempt >= 100)) return PathError("create", dst, errno);
  }
  // Replacing a file must not widen who may read it.
  if (dst_exists && S_ISREG(dst_st.st_mode)) (void)::fchmod(out.fd, dst_st.st_mode & 07777);

  auto fail = [&](base::Error err) {
    if (out.fd >= 0) ::close(out.Release());
    ::unlink(tmp.c_str());
    return err;
  };
  if (int err = CopyAll(in.fd, out.fd, S_ISREG(sst.st_mode) ? sst.st_size : 0)) {
    return fail(base::Errorf("copy %s to %s: %s", src, dst, OsErrorText(err)));
  }
  if (options.sync && ::fsync(out.fd) != 0) return fail(PathError("sync", dst, errno));
  // Some file systems (NFS) report a failed write only when it is closed.
  if (::close(out.Release()) != 0) return fail(PathError("close", dst, errno));
  if (::rename(tmp.c_str(), dst.c_str()) != 0) return fail(PathError("replace", dst, errno));
  if (options.sync) {
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) return PathError("sync folder of", dst, errno);
  }
  return {};
}

}  // namespace sys
