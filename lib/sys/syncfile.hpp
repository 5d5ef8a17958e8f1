// Writing a new file whose bytes are on the disk before it is closed: the
// first step of replacing a file whole (write a new file, then rename it over
// the old one).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace sys {

// Creates the file `path` (UTF-8), which must not exist yet, writes `bytes`,
// flushes them to the disk and closes it. On POSIX the file gets `mode`
// (less the umask; 0600 for files that hold secrets); on Windows the file
// takes the folder's access rules and `mode` is not used. On a failure the
// file may be left behind, part written: the caller removes it.
base::Error WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode = 0666);

}  // namespace sys
