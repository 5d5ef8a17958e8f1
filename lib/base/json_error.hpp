// The JSON library's error texts for people: they begin with an identifier
// such as "[json.exception.parse_error.101] ", which says nothing to an
// operator and is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How deep JSON that the system reads may nest: settings, job and layout
// files nest a few levels; deeper input is refused while it is parsed, before
// it can take the memory or the stack of the code that builds and frees it.
inline constexpr std::size_t kMaxJsonDepth = 64;

inline std::string JsonErrorText(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace base
