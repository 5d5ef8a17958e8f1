#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Custom::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string Custom::String() const { return fmt::sprintf("%s %s %s", Cmd, Input, Output); }

}  // namespace serv
