#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Validator::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string Validator::String() const { return fmt::sprintf("%s [%s]", InputDir, FilePattern); }

}  // namespace serv
