/*
 * Deletes a name as a file, then as a folder. When both attempts fail with different codes, the
 * attributes pick the error that belongs to what the name is, and a read-only file gets its mark
 * cleared and is deleted again.
 */
#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/remove.hpp"

namespace sys {

base::Error RemovePath(const std::string& path) {
  std::u16string w16 = base::Utf16(path);
  std::wstring w(w16.begin(), w16.end());
  if (DeleteFileW(w.c_str())) return {};
  DWORD err = GetLastError();
  if (RemoveDirectoryW(w.c_str())) return {};
  DWORD dir_err = GetLastError();
  // Both failed: report the error that belongs to what the name is.
  if (dir_err != err) {
    DWORD attrs = GetFileAttributesW(w.c_str());
    // A name whose attributes cannot be read reports that lookup's own error.
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      err = GetLastError();
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      err = dir_err;
    } else if (attrs & FILE_ATTRIBUTE_READONLY) {
      if (SetFileAttributesW(w.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        if (DeleteFileW(w.c_str())) return {};
        err = GetLastError();
        // The delete still failed, so the read-only mark is put back.
        SetFileAttributesW(w.c_str(), attrs);
      }
    }
  }
  return OsPathError("remove", path, static_cast<long>(err));
}

}  // namespace sys
