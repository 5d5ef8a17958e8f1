#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error ODBCExec::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string ODBCExec::String() const { return fmt::sprintf("%s", SQL); }

}  // namespace serv
