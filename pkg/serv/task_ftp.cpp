#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error FTPOp::Run(std::stop_token, Job&) { return NotAvailable(Name); }

std::string FTPOp::String() const { return fmt::sprintf("%s %s [%s] %s", Host, Dir, FilePattern, RemoteDir); }

}  // namespace serv
