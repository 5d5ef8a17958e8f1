// Deleting one file (or an empty folder) by name.
#pragma once

#include <string>

#include "lib/base/error.hpp"

namespace sys {

// Deletes the file or empty folder `path` (UTF-8). On Windows a read-only
// file is deleted too (its read-only mark is cleared first), as it is on
// POSIX, where the mark of the folder decides. The error reads
// "remove <path>: <system text>".
base::Error RemovePath(const std::string& path);

}  // namespace sys
