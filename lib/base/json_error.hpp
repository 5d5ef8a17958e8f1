// The JSON library's error texts for people: they begin with an identifier
// such as "[json.exception.parse_error.101] ", which says nothing to an
// operator and is dropped.
#pragma once

#include <string>
#include <string_view>

namespace base {

inline std::string JsonErrorText(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace base
