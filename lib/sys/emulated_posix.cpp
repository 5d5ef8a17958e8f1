#include "lib/sys/emulated.hpp"

namespace sys {

bool UnderWine() { return false; }

}  // namespace sys
