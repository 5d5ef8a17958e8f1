// Reading sources and the copy: large buffered reads and writes. The
// system's own file copy is not used: it would carry the source's times and
// attributes (a read-only source would give a read-only copy).
#include <windows.h>

#include <memory>

#include "lib/base/utf.hpp"
#include "lib/base/wait.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/publish_win32.hpp"

namespace sys {

namespace {

// One mebibyte (1 << 20 = 1,048,576 bytes): the copy buffer's size and the cap on any single read,
// which keeps each request within a DWORD.
constexpr DWORD kBuffer = DWORD{1} << 20;
// Lets other processes read, write, delete or rename a file while it is open here, so a stat or a
// copy does not hold them up.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Widens the DWORD from GetLastError to the long that OsPathError takes.
base::Error PathError(const char* op, const std::string& path, DWORD code) {
  return OsPathError(op, path, static_cast<long>(code));
}

// Closes its handle when it leaves scope, so every return in StatPath after the open releases it.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The directory attribute is tested before the handle's file type, so a folder is a folder
// whatever type its handle reports.
FileInfo InfoOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& bi) {
  FileInfo info;
  DWORD type = GetFileType(h);
  if (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::kFolder;
  } else if (type == FILE_TYPE_DISK) {
    info.kind = FileKind::kRegular;
  } else if (type == FILE_TYPE_PIPE) {
    info.kind = FileKind::kPipe;
  } else if (type == FILE_TYPE_CHAR) {
    info.kind = FileKind::kDevice;
  } else {
    info.kind = FileKind::kOther;
  }
  info.volume = bi.dwVolumeSerialNumber;
  // The volume serial and this 64-bit index, joined from two 32-bit halves, together tell one file
  // from another.
  info.id = (uint64_t{bi.nFileIndexHigh} << 32) | bi.nFileIndexLow;
  info.size = (uint64_t{bi.nFileSizeHigh} << 32) | bi.nFileSizeLow;
  // FILETIME counts 100-nanosecond units, so times 100 gives nanoseconds.
  uint64_t t = (uint64_t{bi.ftLastWriteTime.dwHighDateTime} << 32) | bi.ftLastWriteTime.dwLowDateTime;
  info.mtime_ns = static_cast<int64_t>(t * 100);  // wraps, as every reading does
  // The change time is kept apart from the modification time, which any
  // writer may set; where the file system keeps none it stays 0.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic))) {
    // Multiplied as unsigned so that an overflow wraps instead of being undefined.
    info.ctime_ns = static_cast<int64_t>(static_cast<uint64_t>(basic.ChangeTime.QuadPart) * 100);
  }
  return info;
}

// A missing file and a missing folder on the way both count as absent.
bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

// wchar_t is 16 bits on Windows, so each UTF-16 unit copies across unchanged.
std::wstring WidePath(const std::string& utf8) {
  std::u16string s = base::Utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

base::Result<FileInfo> StatPath(const std::string& path) {
  std::wstring w = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = GetLastError();
    // A missing path is not an error: it gives a default FileInfo.
    if (Missing(err)) return FileInfo{};
    return base::Fail(PathError("stat", path, err));
  }
  // Read from the name itself, since the handle below is opened through a link and describes its
  // target.
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Backup semantics lets a folder be opened; only attributes are asked for, so no read access is
  // needed.
  Handle f{CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // The name exists but what it leads to does not, as with a dangling link: only the link flag
    // is set.
    if (Missing(err)) {
      FileInfo info;
      info.link = link;
      return info;
    }
    return base::Fail(PathError("stat", path, err));
  }
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(f.h, &bi)) return base::Fail(PathError("stat", path, GetLastError()));
  FileInfo info = InfoOf(f.h, bi);
  info.link = link;
  return info;
}

base::Result<std::string> ResolveFolder(const std::string& path) {
  std::wstring w = WidePath(path);
  // With no buffer the call returns the size needed, terminator included; the second call returns
  // the length without it, which is why full is resized down. A result not below the buffer size
  // means the path no longer fit.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return base::Fail(PathError("resolve", path, GetLastError()));
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return base::Fail(PathError("resolve", path, GetLastError()));
  full.resize(n);
  return base::Utf8(std::u16string(full.begin(), full.end()));
}

SourceFile::SourceFile(std::string path, std::unique_ptr<Impl> impl) : path_(std::move(path)), impl_(std::move(impl)) {}

SourceFile::~SourceFile() {
  // impl_ owns the handle, so a SourceFile that Open gives up on after building it still closes it
  // here.
  if (impl_ && impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
}

base::Result<std::unique_ptr<SourceFile>> SourceFile::Open(const std::string& path) {
  std::wstring w = WidePath(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A folder cannot be opened as a file: say what it is.
    DWORD attrs = GetFileAttributesW(w.c_str());
    // When the path is a folder, ERROR_DIRECTORY replaces whatever error the open gave, so the
    // message names the cause.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) err = ERROR_DIRECTORY;
    return base::Fail(PathError("open", path, err));
  }
  auto impl = std::make_unique<Impl>();
  impl->h = h;
  // Built before the checks below so that any failing return closes the handle through the
  // destructor.
  std::unique_ptr<SourceFile> f(new SourceFile(path, std::move(impl)));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    // Anything not a disk file or a pipe is named a device.
    FileKind kind = GetFileType(h) == FILE_TYPE_PIPE ? FileKind::kPipe : FileKind::kDevice;
    return base::Fail(base::Wrapf(ErrNotRegular, "read %s: not a regular file (%s)", path, FileKindName(kind)));
  }
  auto info = f->Info();
  if (!info) return base::Fail(info.error());
  // The state at open is kept; CopyInto takes its size as the length to copy.
  f->impl_->opened = *info;
  return f;
}

const FileInfo& SourceFile::opened() const { return impl_->opened; }

base::Result<FileInfo> SourceFile::Info() const {
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(impl_->h, &bi)) return base::Fail(PathError("stat", path_, GetLastError()));
  return InfoOf(impl_->h, bi);
}

base::Result<size_t> SourceFile::ReadAt(uint64_t offset, char* buf, size_t n) {
  OVERLAPPED ov{};
  // The offset travels in OVERLAPPED, so each read starts at the asked position wherever the file
  // pointer is.
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = n > kBuffer ? kBuffer : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(impl_->h, buf, want, &got, &ov)) {
    DWORD err = GetLastError();
    // A read at or past the end reports ERROR_HANDLE_EOF; it becomes 0 bytes, the end of the data.
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return base::Fail(PathError("read", path_, err));
  }
  return static_cast<size_t>(got);
}

base::Error CopyInto(SourceFile& src, PendingFile& dst, std::stop_token stop) {
  // 0 means no size was known at open; reading then goes on until a read gives 0 bytes.
  const uint64_t size = src.opened().size;
  auto buf = std::make_unique<char[]>(kBuffer);
  uint64_t total = 0;
  for (;;) {
    // The stop is checked before each read, so a cancel takes effect within one buffer.
    if (stop.stop_requested()) return base::ErrContextCanceled();
    // Example: a 2.5 MiB file takes reads of 1, 1 and 0.5 MiB; total then equals size and no
    // fourth read is made.
    if (size > 0 && total >= size) return {};
    auto n = src.ReadAt(total, buf.get(), kBuffer);
    if (!n) return base::Errorf("copy %s to %s: %s", src.path(), dst.label(), n.error().message());
    // A file that shrank since it was opened ends here, with what was read.
    if (*n == 0) return {};
    if (base::Error err = dst.Write(buf.get(), *n)) return err;
    total += *n;
  }
}

}  // namespace sys
