// Files the system appends to and keeps for people to read: job logs, crash
// traces and the service log.
//
// Every file opened here is closed to the programs that tasks start (it is
// never inherited), and a new one is created readable by all on POSIX: these
// files hold no secrets (the job files, which do, are written elsewhere,
// owner-only). Only regular files are opened: a FIFO or a device in a file's
// place is refused ("open <path>: not a regular file") rather than waited on.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace base {

// The mode of a new log or trace on POSIX (less the umask).
inline constexpr unsigned kLogFileMode = 0644;

// A file open for appending.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens `utf8_path` for appending, creating it (kLogFileMode) when it is
  // missing. Errors read "open <path>: <reason>".
  static Result<AppendFile> Open(const std::string& utf8_path);
  // The same for a file of the system's own in a folder that others write
  // to: a symbolic link in its place is refused ("open <path>: a symbolic
  // link, not a file of its own"), never followed to what it leads to.
  static Result<AppendFile> OpenOwn(const std::string& utf8_path);

  bool is_open() const { return handle_ != kClosed; }
  const std::string& path() const { return path_; }
  // The descriptor (POSIX) or HANDLE (Windows).
  intptr_t native() const { return handle_; }

  // Writes all of `bytes` at the end of the file, however far other writers
  // have taken it. An error ("write <path>: <reason>") may leave part of
  // them written.
  Error Write(std::string_view bytes);
  Result<uint64_t> Size();
  Error Truncate(uint64_t size);
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  AppendFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_ = kClosed;
};

// Appends `bytes` to the file at `utf8_path` (created when missing), whole or
// not at all: a write that fails part of the way, on a full disk for one, is
// cut off again, so the file never ends in half a record that would spoil
// everything written after it.
Error AppendWhole(const std::string& utf8_path, std::string_view bytes);

// A file open for reading, read as a stream.
class InputFile {
 public:
  // Errors read "open <path>: <reason>".
  static Result<std::unique_ptr<InputFile>> Open(const std::string& utf8_path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Ends at the end of the file, or at a read that failed: ask error().
  std::istream& stream() { return stream_; }
  // "read <path>: <reason>" of the read that failed, else none.
  const Error& error() const;

 private:
  class Buf;
  explicit InputFile(std::unique_ptr<Buf> buf);
  std::unique_ptr<Buf> buf_;
  std::istream stream_;
};

// The whole content of a file.
Result<std::string> ReadWholeFile(const std::string& utf8_path);

// For tests on Windows, which has no per-process file size limit: once a
// file written through AppendFile (or the store's data file) would grow past
// `bytes`, a write goes only up to there and then fails as on a full disk.
// 0 lifts it. Tests call sys::LimitFileSize, which uses the system's own
// limit on POSIX and this one on Windows.
void SetEmulatedFileSizeLimit(uint64_t bytes);
uint64_t EmulatedFileSizeLimit();

}  // namespace base
