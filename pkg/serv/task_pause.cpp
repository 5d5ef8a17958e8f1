#include <algorithm>
#include <chrono>

#include <fmt/printf.h>

#include "lib/base/wait.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Pause::Run(std::stop_token stop, Job&) {
  if (Seconds <= 0) return {};
  // A wait of centuries is a wait without end; cap it where the clock's
  // nanoseconds still hold it.
  constexpr int64_t kMaxSeconds = int64_t{100} * 365 * 24 * 3600;
  if (!base::SleepFor(stop, std::chrono::seconds(std::min(Seconds, kMaxSeconds)))) return Canceled;
  return {};
}

std::string Pause::String() const { return fmt::sprintf("%d sec.", Seconds); }

}  // namespace serv
