/*
 * std::remove deletes a file or an empty folder, and its failure becomes a "remove <path>" error.
 */
#include <cstdio>

#include "lib/sys/oserror.hpp"
#include "lib/sys/remove.hpp"

namespace sys {

base::Error RemovePath(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return OsPathError("remove", path, LastOsError());
  return {};
}

}  // namespace sys
