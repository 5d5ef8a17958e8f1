// The system's preferred generator through BCryptGenRandom.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "lib/sys/random.hpp"

namespace sys {

base::Error RandomFill(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // The length is a ULONG: large requests go in pieces.
    ULONG part = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    NTSTATUS st = BCryptGenRandom(nullptr, p, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return base::Errorf("BCryptGenRandom: status 0x%08x", static_cast<unsigned long>(st));
    p += part;
    n -= part;
  }
  return {};
}

}  // namespace sys
