/*
 * Copies the name for its terminator, and the value, which a later setenv may invalidate.
 */
#include <cstdlib>

#include "lib/sys/env.hpp"

namespace sys {

std::optional<std::string> Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace sys
