#include <windows.h>

#include <mutex>

#include "lib/sys/console_stop.hpp"

namespace sys {

namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::function<void()>& OnStop() {
  static auto* f = new std::function<void()>;
  return *f;
}

// Runs on a thread that the system starts for each event.
BOOL WINAPI Handler(DWORD event) {
  std::function<void()> on_stop;
  {
    std::lock_guard lock(Mu());
    on_stop = OnStop();
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (on_stop) on_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (on_stop) on_stop();
      // The process ends as soon as this returns: it waits instead, so the
      // program ends its work itself, or the system ends it after its grace.
      for (;;) Sleep(INFINITE);
    default:
      return FALSE;
  }
}

}  // namespace

void OnConsoleStop(std::function<void()> on_stop) {
  {
    std::lock_guard lock(Mu());
    OnStop() = std::move(on_stop);
  }
  SetConsoleCtrlHandler(Handler, TRUE);
}

void HoldConsoleStops() {}

}  // namespace sys
