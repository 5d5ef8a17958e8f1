/*
 * Implements the file functions on Windows. Paths go from UTF-8 to wide strings, system codes
 * become message text, and each open refuses handles that are not disk files. Appends use an
 * end-of-file offset, so each chunk lands after whatever others wrote. The emulated size limit
 * cuts a write short to imitate a full disk.
 */
#include <windows.h>

#include <algorithm>

#include "lib/base/file.hpp"
#include "lib/base/utf.hpp"

namespace base {

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Copies the UTF-16 code units into a wstring, whose wchar_t is 16 bits on Windows.
std::wstring W(const std::string& utf8) {
  std::u16string w = Utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    out = Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    // Strips trailing newlines, carriage returns, spaces and periods so the text fits after a
    // colon. When no text is left, the result is "error <code>".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
      out.pop_back();
    }
  }
  // The buffer is allocated by FormatMessageW and is freed here even when its text was not kept.
  if (text) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

Error PathError(const char* op, const std::string& path, DWORD code) {
  return Errorf("%s %s: %s", op, path, SystemText(code));
}

// Only files on a disk: a pipe or a device under a log's or a job file's
// name would hang the job or never end.
Result<HANDLE> OnlyDiskFile(HANDLE h, const std::string& path) {
  // Closes the handle on refusal, so callers must not close it again after an error.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Fail(Errorf("open %s: not a regular file", path));
  }
  return h;
}

}  // namespace

Result<AppendFile> AppendFile::Open(const std::string& utf8_path) {
  // Not inheritable (no security attributes), and open to readers, writers
  // and deletion by others, as a log must be.
  HANDLE h = CreateFileW(W(utf8_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS creates the file when it is missing and opens it when it is present.
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", utf8_path, GetLastError()));
  Result<HANDLE> disk = OnlyDiskFile(h, utf8_path);
  if (!disk) return Fail(disk.error());
  return AppendFile(utf8_path, reinterpret_cast<intptr_t>(*disk));
}

Result<AppendFile> AppendFile::OpenOwn(const std::string& utf8_path) {
  // The link itself is opened, and then refused.
  HANDLE h = CreateFileW(W(utf8_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", utf8_path, GetLastError()));
  // With FILE_FLAG_OPEN_REPARSE_POINT the handle is to the link itself, so its attributes show
  // whether the path is a reparse point.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    Error err = PathError("open", utf8_path, GetLastError());
    CloseHandle(h);
    return Fail(err);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(h);
    return Fail(Errorf("open %s: a symbolic link, not a file of its own", utf8_path));
  }
  Result<HANDLE> disk = OnlyDiskFile(h, utf8_path);
  if (!disk) return Fail(disk.error());
  return AppendFile(utf8_path, reinterpret_cast<intptr_t>(*disk));
}

Error AppendFile::Write(std::string_view bytes) {
  size_t done = 0;
  // Tests stand in for a full disk with a size limit (see
  // SetEmulatedFileSizeLimit).
  size_t allowed = bytes.size();
  // A limit of 0 means none. For example, with limit 1000, size 990 and 50 bytes, allowed is 10:
  // ten bytes are written and the next loop turn fails as a full disk.
  if (uint64_t limit = EmulatedFileSizeLimit()) {
    auto size = Size();
    if (!size) return size.error();
    allowed = *size >= limit ? 0 : static_cast<size_t>(std::min<uint64_t>(allowed, limit - *size));
  }
  while (done < bytes.size()) {
    // Reaching the allowed count before all bytes are done reports ERROR_DISK_FULL and leaves the
    // part written in the file.
    if (done >= allowed) return PathError("write", path_, ERROR_DISK_FULL);
    // Each WriteFile call takes at most 1 GiB, which fits its DWORD length.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(allowed - done, 1u << 30));
    // An offset of all ones writes at the end of the file, wherever other
    // writers have taken it.
    OVERLAPPED ov{};
    ov.Offset = 0xFFFFFFFF;
    ov.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    if (!WriteFile(H(handle_), bytes.data() + done, chunk, &n, &ov)) return PathError("write", path_, GetLastError());
    // A write that takes no bytes counts as a full disk, which also keeps the loop from spinning.
    if (n == 0) return PathError("write", path_, ERROR_DISK_FULL);
    done += n;
  }
  return {};
}

Result<uint64_t> AppendFile::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(handle_), &size)) return Fail(PathError("stat", path_, GetLastError()));
  return static_cast<uint64_t>(size.QuadPart);
}

Error AppendFile::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return PathError("truncate", path_, GetLastError());
  }
  return {};
}

void AppendFile::Close() {
  if (handle_ == kClosed) return;
  CloseHandle(H(handle_));
  handle_ = kClosed;
}

Result<intptr_t> OpenForReading(const std::string& utf8_path) {
  HANDLE h = CreateFileW(W(utf8_path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", utf8_path, GetLastError()));
  Result<HANDLE> disk = OnlyDiskFile(h, utf8_path);
  if (!disk) return Fail(disk.error());
  return reinterpret_cast<intptr_t>(*disk);
}

Result<size_t> ReadSome(intptr_t handle, const std::string& path, char* buf, size_t n) {
  DWORD got = 0;
  // Caps each read at 1 GiB to fit the DWORD count. A shorter read is returned as it is.
  if (!ReadFile(H(handle), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) {
    DWORD e = GetLastError();
    // End of file and a broken pipe come back as a read of zero bytes, which callers take as the
    // end.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return Fail(PathError("read", path, e));
  }
  return size_t{got};
}

void CloseForReading(intptr_t handle) { CloseHandle(H(handle)); }

}  // namespace base
