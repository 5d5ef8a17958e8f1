#include <filesystem>
#include <system_error>

#include <fmt/printf.h>

#include "lib/files/path.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/program_start.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

base::Error Custom::Run(std::stop_token stop, Job& job) {
  // The program finds its files beside the programs. The working folder is
  // the whole process's, so every later relative path of any job resolves
  // there too; a failure leaves it as it was.
  if (std::string dir = files::ProgramsFolder(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::current_path(files::Path(dir), ec);
  }
  job.Log(Name, Cmd, fmt::sprintf("-input %s -output %s", Input, Output));
  auto run = startProgram(stop, Cmd, {"-input", Input, "-output", Output});
  if (!run) return run.error();
  if (!run->excerpt.empty()) {
    job.Log("custom task result", run->excerpt, "");
    // Such programs report failure in their text, whatever their status.
    if (run->excerpt.find("error") != std::string::npos) {
      return base::Errorf("Failed task %s. Error: %s", Name, run->excerpt);
    }
  }
  return run->status;
}

std::string Custom::String() const { return fmt::sprintf("%s %s %s", Cmd, Input, Output); }

}  // namespace serv
