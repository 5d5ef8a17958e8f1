#include <windows.h>

#include "lib/base/utf.hpp"
#include "pkg/odbc/odbctest.hpp"

namespace odbc::testing {

// Wine's own conversion of a Windows path to the host's; on Windows itself
// the path stays.
std::string HostPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return path;
  std::u16string w = base::Utf16(path);
  char* unix_path = to_unix(reinterpret_cast<const wchar_t*>(w.c_str()));
  if (!unix_path) return path;
  std::string out(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

}  // namespace odbc::testing
