/*
 * Joins an operation, a path and the system's text for a code.
 */
#include "lib/sys/oserror.hpp"

namespace sys {

base::Error OsPathError(std::string_view op, std::string_view path, long code) {
  return base::Errorf("%s %s: %s", op, path, OsErrorText(code));
}

}  // namespace sys
