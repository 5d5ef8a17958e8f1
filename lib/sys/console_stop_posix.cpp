#include <pthread.h>
#include <signal.h>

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

}  // namespace sys
