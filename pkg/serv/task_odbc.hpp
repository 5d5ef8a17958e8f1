// The database tasks' shared parts, and the connection test of the desktop
// manager's database dialogs.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace serv {

// Opens the connection string with the ODBC driver and closes it again:
// none when it connects, else the driver's error. Not cancellable; the
// driver's login time-out bounds it.
base::Error TryODBCConn(const std::string& conn);

// A task's SQL as one line: each CR LF becomes a blank, except one that
// ends a line holding "--", which becomes a line feed so that the comment
// ends where it ended. A lone CR or LF stays.
std::string OneLineSQL(std::string_view sql);

}  // namespace serv
