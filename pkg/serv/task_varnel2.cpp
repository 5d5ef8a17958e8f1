#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Varnel1::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string Varnel1::String() const { return fmt::sprintf("%s %s", MapFile, Input); }

}  // namespace serv
