// A copy of a few bytes without a call: the texts of segments and records
// are mostly that short.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Makes `s` hold `text` (not part of `s`), in the storage it has when that
// is large enough.
[[gnu::always_inline]] inline void AssignBytes(std::string* s, std::string_view text) {
  s->resize_and_overwrite(text.size(), [text](char* p, std::size_t) {
    CopyBytes(p, text.data(), text.size());
    return text.size();
  });
}

// Whether `a` and `b` hold the same bytes, compared without a call when
// they are at most 16 bytes long.
[[gnu::always_inline]] inline bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t len = a.size();
  if (len != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (len >= 8) {
    if (len > 16) return std::memcmp(x, y, len) == 0;
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, x, 8);
    std::memcpy(&a1, x + len - 8, 8);
    std::memcpy(&b0, y, 8);
    std::memcpy(&b1, y + len - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (len >= 4) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, x, 4);
    std::memcpy(&a1, x + len - 4, 4);
    std::memcpy(&b0, y, 4);
    std::memcpy(&b1, y + len - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return len == 0 || (x[0] == y[0] && x[len / 2] == y[len / 2] && x[len - 1] == y[len - 1]);
}

}  // namespace parser
