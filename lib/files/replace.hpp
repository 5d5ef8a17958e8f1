// Replacing a file whole.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace files {

// File modes for ReplaceFile on POSIX (less the umask); Windows files take
// the access rules of their folder.
inline constexpr unsigned kModeShared = 0666;
inline constexpr unsigned kModeOwnerOnly = 0600;  // files that hold secrets

// Writes `bytes` as the whole new content of the file `path` (UTF-8): a
// temporary file in the same folder is written and flushed to the disk, then
// renamed over `path`. Readers see the old file or the new one; a failure at
// any step leaves the old file as it was (or no file, when there was none)
// and removes the temporary file.
base::Error ReplaceFile(std::string_view path, std::string_view bytes, unsigned mode = kModeShared);

}  // namespace files
