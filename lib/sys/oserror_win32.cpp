/*
 * Error helpers over GetLastError and FormatMessageW, trying US English text, then the default
 * language, then a number.
 */
#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"

namespace sys {

long LastOsError() { return static_cast<long>(GetLastError()); }

std::string OsErrorText(long code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text; LocalFree below releases it.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buf), 0,
      nullptr);
  if (n == 0 || buf == nullptr) {
    // No English text on this system: the system's own language, then the number.
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  }
  if (n == 0 || buf == nullptr) return base::Errorf("Windows error %d", code).message();
  // n counts wide characters without the terminator.
  std::u16string w(reinterpret_cast<const char16_t*>(buf), n);
  LocalFree(buf);
  while (!w.empty() && (w.back() == u'\r' || w.back() == u'\n' || w.back() == u' ')) w.pop_back();
  return base::Utf8(w);
}

}  // namespace sys
