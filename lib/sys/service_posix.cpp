/*
 * Whether standard input is a terminal decides interactive logon. The dispatcher blocks SIGTERM
 * and SIGINT, and a detached thread takes them with sigwait, calling on_stop for each one.
 * Reporting stopped does nothing.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "lib/sys/service.hpp"

namespace sys {

base::Result<bool> IsInteractiveLogon() { return isatty(STDIN_FILENO) == 1; }

void StartServiceDispatcher(std::function<void()> on_stop, std::function<void()> on_exit) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_stop = std::move(on_stop), on_exit = std::move(on_exit)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) break;
      if (on_stop) on_stop();
    }
    if (on_exit) on_exit();
  }).detach();
}

void ReportServiceStopped(int) {}

}  // namespace sys
