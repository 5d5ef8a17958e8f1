/*
 * Natively the driver manager sees our paths as they are, so each path is returned unchanged.
 */
#include "pkg/odbc/odbctest.hpp"

namespace odbc::testing {

std::string HostPath(const std::string& path) { return path; }

}  // namespace odbc::testing
