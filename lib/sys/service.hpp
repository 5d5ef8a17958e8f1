// Running as a service: the interactive-logon test and the service control
// dispatcher. On Windows these are the service manager's; on POSIX a process
// whose standard input is not a terminal counts as a service, and SIGTERM and
// SIGINT are its stop and shutdown requests.
#pragma once

#include <functional>

#include "lib/base/error.hpp"

namespace sys {

// Whether the process was started by an interactive logon.
base::Result<bool> IsInteractiveLogon();

// Starts the service control dispatcher on a thread of its own. `on_stop`
// runs (on that thread) for each stop or shutdown request; `on_exit`, when
// set, runs after the dispatcher has returned. When the process was not
// started by the service manager the dispatcher fails at once and the
// process goes on as a plain program. Call before any other thread starts:
// on POSIX the stop signals are blocked in the calling thread, and every
// thread started after it inherits that.
void StartServiceDispatcher(std::function<void()> on_stop, std::function<void()> on_exit = {});

// Reports the service stopped, when it runs as one; the last thing the
// process does before it ends. An `exit_code` other than 0 is reported as a
// service-specific error, which the service manager treats as a failure.
// A process that ends before the service manager has reached its handler
// waits for it (a few seconds at most), so that the report is not lost.
void ReportServiceStopped(int exit_code = 0);

}  // namespace sys
