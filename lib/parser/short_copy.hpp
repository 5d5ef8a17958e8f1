// A copy of a few bytes without a call: the texts of segments and records
// are mostly that short.
#pragma once

#include <cstdint>
#include <cstring>

namespace parser {

// Copies `len` bytes to `dst` in at most two overlapping loads and stores
// when there are at most 16.
[[gnu::always_inline]] inline void CopyBytes(char* dst, const char* src, std::size_t len) {
  if (len >= 8) {
    if (len > 16) {
      std::memcpy(dst, src, len);
      return;
    }
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + len - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + len - 8, &b, 8);
  } else if (len >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + len - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + len - 4, &b, 4);
  } else if (len > 0) {
    dst[0] = src[0];
    dst[len / 2] = src[len / 2];
    dst[len - 1] = src[len - 1];
  }
}

}  // namespace parser
