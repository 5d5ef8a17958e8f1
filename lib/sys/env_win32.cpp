#include <windows.h>

#include "lib/base/utf.hpp"
#include "lib/sys/env.hpp"

namespace sys {

std::optional<std::string> Getenv(std::string_view name) {
  std::u16string wide = base::Utf16(name);
  const auto* wname = reinterpret_cast<const wchar_t*>(wide.c_str());
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(NO_ERROR);
    DWORD n = GetEnvironmentVariableW(wname, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A value that did not fit gives the size it needs, its terminator
    // included; one that fits gives its length.
    if (n < value.size()) {
      value.resize(n);
      return base::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
    }
    value.assign(n, L'\0');
  }
}

}  // namespace sys
