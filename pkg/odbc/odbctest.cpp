#include "pkg/odbc/odbctest.hpp"

#include <cstdlib>
#include <mutex>

#include "lib/base/testing.hpp"
#include "lib/sys/env.hpp"
#include "pkg/odbc/driver.hpp"

namespace odbc::testing {

std::string SysIniDir() { return VN_ODBC_SYSINI; }

std::string SQLiteMissing() {
  static std::once_flag once;
  static std::string* why = new std::string;
  std::call_once(once, [] {
    // Natively the variable reaches the driver manager from here; under
    // Wine the driver manager reads the host's environment, which ctest
    // sets (see CMakeLists.txt).
    if (sys::Getenv("ODBCSYSINI").value_or("").empty()) base::testing::SetEnv("ODBCSYSINI", VN_ODBC_SYSINI);
    if (base::Error err = Start()) {
      *why = "the ODBC driver cannot start: " + err.message();
    } else if (std::string(VN_ODBC_SQLITE).empty()) {
      *why = "the SQLite ODBC driver is not installed (package libsqliteodbc)";
    }
  });
  return *why;
}

std::string SQLiteConn(const std::string& path) { return "Driver=SQLite3;Database=" + HostPath(path); }

}  // namespace odbc::testing
