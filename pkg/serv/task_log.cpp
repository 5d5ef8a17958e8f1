/*
 * The log task writes its text both as a job-log row and to the process log, and always succeeds.
 */
#include "lib/base/log.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Log::Run(std::stop_token, Job& job) {
  job.Log("log", Text, "");
  base::LogLine(Text);
  return {};
}

std::string Log::String() const { return Text; }

}  // namespace serv
