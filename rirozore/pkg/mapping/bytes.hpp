// Short texts copied without a call: the values of a translation are mostly
// a few bytes long.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mapping::internal {

// Copies `text` to `dst` in at most two overlapping loads and stores when
// it is short; returns the end of the copy.
[[gnu::always_inline]] inline char* Put(char* dst, std::string_view text) {
  const char* src = text.data();
  const std::size_t len = text.size();
  if (len > 16) {
    std::memcpy(dst, src, len);
  } else if (len >= 8) {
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
  return dst + len;
}

// Makes `s` hold `text`, in the storage it has when that is large enough.
// `text` must not lie in `s`.
[[gnu::always_inline]] inline void Assign(std::string* s, std::string_view text) {
  s->resize_and_overwrite(text.size(), [text](char* p, std::size_t) {
    Put(p, text);
    return text.size();
  });
}

}  // namespace mapping::internal
