#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/sys/oserror.hpp"
#include "lib/sys/rename.hpp"

namespace sys {

namespace {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

base::Error ReplaceRename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    return base::Errorf("rename %s %s: %s", from, to, OsErrorText(err));
  }
  // The new name lives in the folder's entries: flush the folder so a crash
  // right after does not bring the old file back. The rename itself has
  // happened, so only a failed write-out counts; file systems that cannot
  // flush folders say so with EINVAL.
  std::string dir = FolderOf(to);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  base::Error result;
  if (::fsync(fd) != 0 && errno == EIO) result = OsPathError("fsync", dir, errno);
  ::close(fd);
  return result;
}

}  // namespace sys
