#include <fmt/format.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Schedule::Run(std::stop_token, Job&) { return NotAvailable(Name); }

// Until the preset table is here the cron texts stand for their display
// texts.
std::string Schedule::String() const {
  if (Cron.empty()) return "No schedule";
  return fmt::format("{}", fmt::join(Cron, ", "));
}

}  // namespace serv
