// Copying one file so that the destination's name never shows a partial
// copy: the bytes go to a temporary file in the destination's folder, which
// replaces the destination only once it is complete. Other jobs pick files
// up from these folders and would take a half-written file for a whole one.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace sys {

struct CopyOptions {
  // Also force the copy to the disk before it takes the destination's name
  // (and the folder entry after): for a copy whose source is about to be
  // deleted, so that a power loss cannot leave neither.
  bool sync = false;
};

// The identity of the error CopyReplace returns when the destination is the
// source itself (the same name, or another name of the same file).
extern const base::Error ErrSameFile;

// Copies the bytes of file `src` to `dst` (UTF-8 paths), replacing `dst`
// when it exists. Times and attributes are not copied; a replaced
// destination keeps its permission bits where the platform has them. On
// failure `dst` is as it was and no temporary file is left. Uses the
// platform's in-kernel copy where it can.
base::Error CopyReplace(const std::string& src, const std::string& dst, CopyOptions options = {});

// The name of a fresh temporary file for a copy to the file named `base`
// (a name without folder): hidden where the platform hides dot names, ending
// in ".tmp" so that patterns for the real files do not take it, and unique
// enough that a retry on a clash is rare.
std::string CopyTempName(std::string_view base);

}  // namespace sys
