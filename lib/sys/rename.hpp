// Renaming a file over another, the last step of replacing a file whole.
#pragma once

#include <string>

#include "lib/base/error.hpp"

namespace sys {

// Renames `from` to `to` (UTF-8 paths, same volume), replacing a file that
// `to` names; readers see either the old or the new file, never a mix. The
// rename is on the disk when the call returns: on POSIX the folder of `to` is
// flushed after the rename, on Windows the move is written through.
base::Error ReplaceRename(const std::string& from, const std::string& to);

}  // namespace sys
