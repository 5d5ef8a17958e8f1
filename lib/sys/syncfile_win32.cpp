/*
 * CREATE_NEW fails on an existing file, and share mode 0 keeps other handles out while the file is
 * written. FlushFileBuffers puts the bytes on the disk before the handle is closed.
 */
#include <windows.h>

#include <algorithm>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/syncfile.hpp"

namespace sys {

base::Error WriteNewFile(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  std::u16string wpath = base::Utf16(path);
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wpath.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsPathError("open", path, LastOsError());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a DWORD count, so writes go in parts of at most 1 GiB; for example, 2.5 GiB
    // goes as 1, 1 and 0.5 GiB.
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, p, part, &done, nullptr) || done == 0) {
      long err = LastOsError();
      CloseHandle(h);
      return OsPathError("write", path, err);
    }
    p += done;
    left -= done;
  }
  if (!FlushFileBuffers(h)) {
    long err = LastOsError();
    CloseHandle(h);
    return OsPathError("flush", path, err);
  }
  if (!CloseHandle(h)) return OsPathError("close", path, LastOsError());
  return {};
}

}  // namespace sys
