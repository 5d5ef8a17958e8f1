/*
 * Implements DataFile on Windows over a HANDLE. Each read and write carries its file offset in an
 * OVERLAPPED on a synchronous handle, so the calls are positioned and do not rely on where the
 * last call left off. Transfers are split into chunks of at most 1 GiB because the Win32 lengths
 * are DWORDs. Writes also keep to an emulated size limit that tests use to stand in for a full
 * disk.
 */
#include <windows.h>

#include <algorithm>

#include "lib/base/file.hpp"
#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "pkg/jsondb/data_file.hpp"

namespace jsondb {

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Splits the 64-bit offset into two 32-bit halves; for example, 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED At(uint64_t pos) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

}  // namespace

base::Result<std::unique_ptr<DataFile>> DataFile::Open(const std::string& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kReadOnly: break;
    // OPEN_ALWAYS opens the file or creates it, and CREATE_ALWAYS also empties a file that already
    // exists.
    case Mode::kReadWrite: access |= GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case Mode::kFresh: access |= GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
  }
  std::u16string w = base::Utf16(path);
  // The share flags let other handles read, write, delete or rename the file while it stays open
  // here.
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(w.c_str()), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(sys::OsPathError("open", path, static_cast<long>(GetLastError())));
  return std::unique_ptr<DataFile>(new DataFile(path, reinterpret_cast<intptr_t>(h)));
}

DataFile::~DataFile() {
  if (open_) CloseHandle(H(handle_));
}

base::Result<size_t> DataFile::ReadAt(char* buf, size_t n, uint64_t pos) {
  size_t got = 0;
  while (got < n) {
    // The cap keeps each chunk within a DWORD length.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
    OVERLAPPED ov = At(pos + got);
    DWORD r = 0;
    if (!ReadFile(H(handle_), buf + got, chunk, &r, &ov)) {
      DWORD e = GetLastError();
      // A synchronous read at or past the end fails with ERROR_HANDLE_EOF, which is treated as the
      // end of the file.
      if (e == ERROR_HANDLE_EOF) break;
      return base::Fail(sys::OsPathError("read", path_, static_cast<long>(e)));
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

base::Error DataFile::WriteAt(const char* buf, size_t n, uint64_t pos) {
  size_t done = 0;
  // Tests stand in for a full disk with a size limit (see
  // base::SetEmulatedFileSizeLimit).
  size_t allowed = n;
  if (uint64_t limit = base::EmulatedFileSizeLimit()) {
    // Example: with a limit of 100, pos 90 and n 20, allowed is 10, so 10 bytes are written and
    // the next pass fails as disk full; at pos 120, allowed is 0 and the call fails at once.
    allowed = pos >= limit ? 0 : static_cast<size_t>(std::min<uint64_t>(n, limit - pos));
  }
  while (done < n) {
    if (done >= allowed) return sys::OsPathError("write", path_, ERROR_DISK_FULL);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(allowed - done, 1u << 30));
    OVERLAPPED ov = At(pos + done);
    DWORD w = 0;
    if (!WriteFile(H(handle_), buf + done, chunk, &w, &ov)) {
      return sys::OsPathError("write", path_, static_cast<long>(GetLastError()));
    }
    done += w;
  }
  return {};
}

base::Result<uint64_t> DataFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(handle_), &size)) {
    return base::Fail(sys::OsPathError("stat", path_, static_cast<long>(GetLastError())));
  }
  return static_cast<uint64_t>(size.QuadPart);
}

base::Error DataFile::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Setting the end of file moves it to `size`, which either shrinks or grows the file.
  if (!SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return sys::OsPathError("truncate", path_, static_cast<long>(GetLastError()));
  }
  return {};
}

base::Error DataFile::Sync() {
  if (!FlushFileBuffers(H(handle_))) return sys::OsPathError("sync", path_, static_cast<long>(GetLastError()));
  return {};
}

base::Error DataFile::Close() {
  if (!open_) return {};
  // As on POSIX, the flag is cleared first so the destructor never closes the handle again.
  open_ = false;
  if (!CloseHandle(H(handle_))) return sys::OsPathError("close", path_, static_cast<long>(GetLastError()));
  return {};
}

}  // namespace jsondb
