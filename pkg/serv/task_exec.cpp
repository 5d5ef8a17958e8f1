#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Exec::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string Exec::String() const { return fmt::sprintf("%s %s", Cmd, Params); }

}  // namespace serv
