// Cryptographically strong random bytes from the operating system.
#pragma once

#include <cstddef>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

// Fills buf[0..n) with random bytes. Fails only when the system cannot give
// any (then the buffer's contents are unspecified).
base::Error RandomFill(void* buf, std::size_t n);

// n random bytes.
base::Result<std::string> RandomBytes(std::size_t n);

}  // namespace sys
