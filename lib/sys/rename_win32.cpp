/*
 * Replaces `to` with `from` in one MoveFileExW call: REPLACE_EXISTING overwrites a target that
 * exists, WRITE_THROUGH returns only after the move reaches the disk, and a failure names both
 * paths.
 */
#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/rename.hpp"

namespace sys {

base::Error ReplaceRename(const std::string& from, const std::string& to) {
  std::u16string wfrom = base::Utf16(from);
  std::u16string wto = base::Utf16(to);
  if (!MoveFileExW(reinterpret_cast<const wchar_t*>(wfrom.c_str()), reinterpret_cast<const wchar_t*>(wto.c_str()),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    long err = LastOsError();
    return base::Errorf("rename %s %s: %s", from, to, OsErrorText(err));
  }
  return {};
}

}  // namespace sys
