// The platform's part of publishing a file: a file written where no listing
// shows it, then given a name that it never takes from another file. The
// rules of the names (the reserved form of temporaries, the "_2" series) are
// files::PublishWriter's (lib/files/publish.hpp); use that, not this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

// The identity of the error PendingFile::Create returns when the temporary
// name it was given is taken (the caller tries another).
extern const base::Error ErrTempTaken;
// The identity of the error RenameNoReplace returns when `from` and `to` are
// on different volumes (the caller copies instead).
extern const base::Error ErrCrossVolume;

// Makes a fresh temporary name (without folder), asked only when a file
// must stand in its folder under a name while it is written.
using TempNamer = std::string (*)();

// A new file being written in a folder, not yet under its name.
class PendingFile {
 public:
  // Creates it in `folder` (UTF-8; "" is the working folder). Where the
  // platform has unnamed files (Linux, O_TMPFILE) it has no name at all;
  // elsewhere it is a name made by `temp_name` in `folder`, which must not
  // exist (ErrTempTaken when it does). On POSIX the file gets `mode` less the
  // umask. `label` is the name that error texts give the file (the name it
  // is meant to get).
  static base::Result<std::unique_ptr<PendingFile>> Create(const std::string& folder, TempNamer temp_name,
                                                           unsigned mode, std::string label);
  // Discards the file unless it got its name.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes all of `n` bytes at the end.
  base::Error Write(const char* p, size_t n);
  // Forces the bytes to the disk.
  base::Error Sync();
  // Ends the writing: the last chance for the file system to report a failed
  // write (some report it only when the file is closed). No more writes.
  base::Error Finish();
  // Gives the finished file the name `path` (in its folder) unless that
  // name exists: true when named, false when the name is taken. Never
  // replaces a file. After true the file is published and no longer this
  // object's; `sync` also forces the folder's new entry to the disk.
  base::Result<bool> LinkAs(const std::string& path, bool sync);
  // Removes the file (its temporary name, if it has one). Harmless twice.
  void Discard();

  // The name error texts give the file.
  const std::string& label() const { return label_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  PendingFile(std::unique_ptr<Impl> impl, std::string label);
  std::unique_ptr<Impl> impl_;
  std::string label_;
};

// Renames `from` to `to` (same volume) unless `to` exists: true when
// renamed, false when `to` is taken, ErrCrossVolume (wrapped) when the two
// are on different volumes. Never replaces a file. `sync` forces the new
// entry to the disk.
base::Result<bool> RenameNoReplace(const std::string& from, const std::string& to, bool sync);

// Forces the entries of `folder` to the disk.
base::Error SyncFolder(const std::string& folder);

// Whether SyncFileSystem can force a whole file system to the disk here
// (without rights the job server does not have).
extern const bool kCanSyncFileSystem;
// Forces everything written to the file system that holds `path` (a folder)
// to the disk, reporting a write that failed on the way.
base::Error SyncFileSystem(const std::string& path);

}  // namespace sys
