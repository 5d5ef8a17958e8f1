#include <windows.h>

#include <cstdlib>

#include "lib/base/utf.hpp"
#include "lib/net/testpeer.hpp"
#include "lib/sys/oserror.hpp"

namespace net::testing {

// Under Wine a Linux program starts like any other: the tests' peers run
// natively beside the program under test.
base::Error Spawn(const std::string& program, const std::string& arg1, const std::string& arg2,
                  const std::string& arg3) {
  std::u16string cmd = base::Utf16(program + " " + arg1 + " " + arg2 + " " + arg3);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return base::Error(sys::OsErrorText(static_cast<long>(GetLastError())));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

void SetEnv(const std::string& name, const std::string& value) {
  std::u16string n = base::Utf16(name), v = base::Utf16(value);
  _wputenv_s(reinterpret_cast<const wchar_t*>(n.c_str()), reinterpret_cast<const wchar_t*>(v.c_str()));
}

}  // namespace net::testing
