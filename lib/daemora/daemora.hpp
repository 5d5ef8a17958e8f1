// The job runner's service wrapper: whether the process was started by an
// interactive logon, the service handler, and the service log.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/base/error.hpp"

namespace daemora {

// Whether the process was started by an interactive logon; true until
// Start has run.
bool Interactive();

// The start-up test: reads the interactive-logon test and, when the process
// is not interactive, hands the service handler to the dispatcher on a
// thread of its own. `on_stop` runs for every stop or shutdown request: the
// service manager's, or when interactive the console's (Ctrl-C, SIGTERM).
// An error means the test itself failed and the program must end.
base::Error Start(std::function<void()> on_stop);

// Sends the process log to `path`, opened once for appending (created when
// missing) and kept open for the life of the process. On failure nothing
// changes.
base::Error RedirectLog(const std::string& path);

// Reports the service stopped; the last step before the process ends. A
// `status` other than 0 (a runner that failed at start) goes to the service
// manager as a service-specific exit code, so that its recovery actions for
// a failed service apply.
void Finish(int status = 0);

// The service handler's state: its lock guards `onExit`, an optional
// callback run after the dispatcher has returned.
struct runner {
  void Lock() { mu.lock(); }
  void Unlock() { mu.unlock(); }
  std::mutex mu;
  std::function<void()> onExit;
};

runner& service();

}  // namespace daemora
