// Texts of the operating system's error codes, for the error values of the
// platform layer and of the packages above it.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace sys {

// The calling thread's last system error code: errno on POSIX, GetLastError()
// on Windows. Read it right after the failing call.
long LastOsError();

// The system's text for a code of LastOsError(), on one line, without a
// final full stop or line break on POSIX ("no such file or directory"), as
// the system words it on Windows.
std::string OsErrorText(long code);

// "<op> <path>: <text of code>", the usual form of a failed file operation
// ("open /a/b.json: no such file or directory").
base::Error OsPathError(std::string_view op, std::string_view path, long code);

}  // namespace sys
