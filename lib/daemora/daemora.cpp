#include "lib/daemora/daemora.hpp"

#include <atomic>

#include "lib/base/log.hpp"
#include "lib/sys/console_stop.hpp"
#include "lib/sys/service.hpp"

namespace daemora {

namespace {
std::atomic<bool> g_interactive{true};
}  // namespace

bool Interactive() { return g_interactive.load(); }

runner& service() {
  static auto* r = new runner;
  return *r;
}

base::Error Start(std::function<void()> on_stop) {
  auto interactive = sys::IsInteractiveLogon();
  if (!interactive) return interactive.error();
  g_interactive = *interactive;
  if (*interactive) {
    // At a console, Ctrl-C (and SIGTERM, where there are signals) is a stop
    // request as a service stop is: the jobs end their work, the runner
    // waits for them. Ending at once would leave work half done, to be done
    // again by the next run.
    sys::OnConsoleStop(std::move(on_stop));
  } else {
    sys::StartServiceDispatcher(std::move(on_stop), [] {
      runner& r = service();
      r.Lock();
      auto on_exit = r.onExit;
      r.Unlock();
      if (on_exit) on_exit();
    });
  }
  return {};
}

base::Error RedirectLog(const std::string& path) { return base::SetLogFile(path); }

void Finish(int status) { sys::ReportServiceStopped(status); }

}  // namespace daemora
