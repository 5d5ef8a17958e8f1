#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// The job ends as on a stop: no error, no mail.
base::Error Exit::Run(std::stop_token, Job&) { return Canceled; }

std::string Exit::String() const { return "exit"; }

}  // namespace serv
