#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error VarnelLite::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string VarnelLite::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
