// Where the running program lives.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.hpp"

namespace sys {

// The absolute path of the running executable, UTF-8.
base::Result<std::string> ExecutablePath();

// The number of the running process, as the system's own tools show it.
int64_t ProcessId();

}  // namespace sys
