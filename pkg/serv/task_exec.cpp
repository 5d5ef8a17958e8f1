#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/program_start.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// The whole of Params is one argument, an empty one included; the working
// folder stays as it is.
base::Error Exec::Run(std::stop_token stop, Job& job) {
  job.Log(Name, Cmd, Params);
  auto run = startProgram(stop, Cmd, {Params});
  if (!run) return run.error();
  if (!run->excerpt.empty()) job.Log("exec result", run->excerpt, "");
  return run->status;
}

std::string Exec::String() const { return fmt::sprintf("%s %s", Cmd, Params); }

}  // namespace serv
