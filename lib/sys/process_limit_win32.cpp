/*
 * Windows has no such limits: the size goes to lib/base's emulation.
 */
#include "lib/base/file.hpp"
#include "lib/sys/process_limit.hpp"

namespace sys {

base::Error LimitFileSize(uint64_t bytes) {
  base::SetEmulatedFileSizeLimit(bytes);
  return {};
}

unsigned SetFileCreationMask(unsigned) { return 0; }

}  // namespace sys
