/*
 * Builds n random bytes by filling a zeroed string through RandomFill, passing on its error.
 */
#include "lib/sys/random.hpp"

namespace sys {

base::Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (base::Error err = RandomFill(out.data(), n)) return base::Fail(err);
  return out;
}

}  // namespace sys
