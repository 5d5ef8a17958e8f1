// Short texts copied without a call: the values of a translation are mostly
// a few bytes long.
#pragma once

#include <string>
#include <string_view>

#include "lib/parser/short_copy.hpp"

namespace mapping::internal {

// Copies `text` to `dst`; returns the end of the copy.
[[gnu::always_inline]] inline char* Put(char* dst, std::string_view text) {
  parser::CopyBytes(dst, text.data(), text.size());
  return dst + text.size();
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
