#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/exepath.hpp"
#include "lib/sys/oserror.hpp"

namespace sys {

base::Result<std::string> ExecutablePath() {
  std::u16string buf(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buf.data()), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(base::Errorf("GetModuleFileName: %s", OsErrorText(LastOsError())));
    // A full buffer means the name was cut; try again with more room.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return base::Utf8(buf);
}

int64_t ProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

}  // namespace sys
