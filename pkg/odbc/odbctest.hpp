// Test support: the real ODBC drivers the tests use, registered in a driver
// list of the tests' own, so no machine-wide registration is needed.
#pragma once

#include <string>

namespace odbc::testing {

// Starts the driver once and points the driver manager at the tests' driver
// list. Empty when the SQLite ODBC driver is there; else why not (the test
// skips).
std::string SQLiteMissing();
// A connection string for a SQLite database file (made when missing).
std::string SQLiteConn(const std::string& path);

// The folder of the tests' driver list ("odbcinst.ini").
std::string SysIniDir();

// The path the driver manager's side sees for a path of ours: the same
// natively, the host's path under Wine (whose drivers are the host's).
std::string HostPath(const std::string& path);

}  // namespace odbc::testing
