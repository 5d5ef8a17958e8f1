// The system's data protection with machine scope: any account on this
// machine can read the value back, no other machine can.
#include <windows.h>

#include <dpapi.h>

#include "lib/sys/oserror.hpp"
#include "lib/sys/protect.hpp"

namespace sys {

namespace {

// Copies the system-allocated output blob into a string, then wipes and frees the system's buffer
// so the bytes do not linger in that memory; `out` must come from a successful CryptProtectData or
// CryptUnprotectData call.
base::Result<std::string> Take(DATA_BLOB* out) {
  std::string bytes(reinterpret_cast<const char*>(out->pbData), out->cbData);
  SecureZeroMemory(out->pbData, out->cbData);
  LocalFree(out->pbData);
  return bytes;
}

}  // namespace

std::string MachineKeyPath() { return {}; }

base::Result<std::string> Protect(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // CRYPTPROTECT_LOCAL_MACHINE gives the machine scope, and CRYPTPROTECT_UI_FORBIDDEN makes the
  // call fail rather than show a prompt.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return base::Fail(base::Errorf("data protection: %s", OsErrorText(static_cast<long>(GetLastError()))));
  }
  return Take(&out);
}

base::Result<std::string> Unprotect(std::string_view blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  // Reading back takes no scope flag, and a prompt is again forbidden, so the call fails instead.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return base::Fail(base::Errorf(
        "protected value cannot be read on this machine (protected on another machine, or damaged): %s",
        OsErrorText(static_cast<long>(GetLastError()))));
  }
  return Take(&out);
}

}  // namespace sys
