// Reading a file that is to be copied or moved, and copying its bytes.
//
// Only regular files are read: a named pipe would hang the reader beyond any
// stop, a device such as /dev/zero would fill the disk. SourceFile opens
// without waiting (a pipe's open does not block) and refuses anything that is
// not a regular file once it is open, so a name swapped for a pipe between a
// listing and the open is refused too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

// The identity of the error for an entry that is not a regular file (a
// named pipe, a device, a socket, or a link to one).
extern const base::Error ErrNotRegular;
// The identity of the error for a destination that is the source itself (the
// same name, or another name of the same file).
extern const base::Error ErrSameFile;

enum class FileKind { kMissing, kRegular, kFolder, kPipe, kDevice, kSocket, kOther };

// "named pipe", "device", "socket", ... : what a skipped entry is, for rows.
const char* FileKindName(FileKind kind);

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  bool link = false;  // the name itself is a symbolic link (StatPath only)
  // Which file this is: equal for two names of one file.
  uint64_t volume = 0, id = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // last modification, nanoseconds of the platform's clock
  // Last change of the file or its entry (its bytes, its times, a rename):
  // unlike the modification time, no writer can set it back.
  int64_t ctime_ns = 0;

  bool SameFile(const FileInfo& o) const {
    return kind != FileKind::kMissing && o.kind != FileKind::kMissing && volume == o.volume && id == o.id;
  }
  // Same file, same size, same modification time.
  bool Unchanged(const FileInfo& o) const { return SameFile(o) && size == o.size && mtime_ns == o.mtime_ns; }
};

// What `path` (UTF-8) names, following symbolic links; `link` tells whether
// the name itself is one. A name that does not exist (or a link that leads
// nowhere) is kMissing with no error; other failures are errors.
base::Result<FileInfo> StatPath(const std::string& path);

// The folder `path` names, resolved once, so that a listing and the actions
// on what it listed go to the same place: on POSIX the real path (symbolic
// links followed, then ".." elements, as the system reads them); on Windows,
// where the system takes ".." before it looks at links, the full path.
base::Result<std::string> ResolveFolder(const std::string& path);

class PendingFile;

// A regular file open for reading.
class SourceFile {
 public:
  // Opens `path`; ErrNotRegular (wrapped, naming the path and what it is)
  // for anything but a regular file, an error naming the path otherwise.
  static base::Result<std::unique_ptr<SourceFile>> Open(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::string& path() const { return path_; }
  // The file's state now (asked of the open file, not of its name).
  base::Result<FileInfo> Info() const;
  // Its state when it was opened.
  const FileInfo& opened() const;
  // Reads up to `n` bytes at `offset`; 0 at the end of the file.
  base::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n);

  struct Impl;

 private:
  SourceFile(std::string path, std::unique_ptr<Impl> impl);
  std::string path_;
  std::unique_ptr<Impl> impl_;
  friend base::Error CopyInto(SourceFile& in, PendingFile& out, std::stop_token stop);
};

// Copies all bytes of `in` (from its start) to the end of `out`, in chunks,
// looking at `stop` between them (then base::ErrContextCanceled()). A file
// that grows meanwhile is copied as far as its size when it was opened; one
// that claims no size but has contents (those of /proc) is copied whole.
// Uses the platform's in-kernel copy where it can.
base::Error CopyInto(SourceFile& in, PendingFile& out, std::stop_token stop = {});

}  // namespace sys
