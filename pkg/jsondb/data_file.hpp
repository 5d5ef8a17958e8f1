// The open store file: positioned reads and writes, so that a value costs one
// read and an append one write, whatever the handle did before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.hpp"

namespace jsondb {

class DataFile {
 public:
  enum class Mode {
    kReadOnly,   // must exist
    kReadWrite,  // created when missing
    kFresh,      // created when missing, emptied when present
  };

  // Opens `path` (UTF-8). New files get the process's default permissions
  // for data (read and write, less the umask), never writable by others.
  static base::Result<std::unique_ptr<DataFile>> Open(const std::string& path, Mode mode);

  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile();

  // Reads up to `n` bytes at `pos`; fewer only at the end of the file.
  base::Result<size_t> ReadAt(char* buf, size_t n, uint64_t pos);
  // Writes all `n` bytes at `pos` with one write call where the system
  // allows it (it may take more for very large buffers).
  base::Error WriteAt(const char* buf, size_t n, uint64_t pos);
  base::Result<uint64_t> Size();
  base::Error Truncate(uint64_t size);
  // Forces the data to stable storage.
  base::Error Sync();
  base::Error Close();

  const std::string& path() const { return path_; }

 private:
  DataFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows
  bool open_ = true;
};

}  // namespace jsondb
