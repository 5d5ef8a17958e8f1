#include <pthread.h>
#include <signal.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <thread>

#include "lib/sys/console_stop.hpp"

namespace sys {

void OnConsoleStop(std::function<void()> on_stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The signals wait for this thread, which takes them one at a time: no
  // work is done in a signal handler.
  std::thread([set, on_stop = std::move(on_stop)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) return;
      if (on_stop) on_stop();
    }
  }).detach();
}

// Runs before the sanitizers' own start, so nothing in it is instrumented,
// and the mask is set with the system call itself, which no sanitizer
// intercepts.
__attribute__((no_sanitize("address", "thread", "undefined"))) void HoldConsoleStops() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
#ifdef __linux__
  // The kernel's signal set is the first 64 bits of the C library's.
  (void)::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &set, nullptr, 64 / 8);
#else
  (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
#endif
}

}  // namespace sys
