// Where the running program lives.
#pragma once

#include <string>

#include "lib/base/error.hpp"

namespace sys {

// The absolute path of the running executable, UTF-8.
base::Result<std::string> ExecutablePath();

}  // namespace sys
