/*
 * Runs a program to its end under a stop token and turns its output into a one-line excerpt beside
 * its exit status.
 */
#include "pkg/serv/program_start.hpp"

#include "lib/base/error.hpp"
#include "lib/sys/process.hpp"
#include "pkg/serv/runner.hpp"

namespace serv {

base::Result<ProgramRun> startProgram(std::stop_token stop, const std::string& cmd, std::vector<std::string> args) {
  auto r = sys::RunProcess(stop, sys::ProcessSpec{cmd, std::move(args), 200});
  // A program that cannot be started is passed on as the error.
  if (!r) return base::Fail(r.error());
  ProgramRun out;
  out.excerpt = r->output;
  // For example, "line1\r\nline2\n" becomes "line1  line2 ".
  for (char& c : out.excerpt) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  out.status = sys::StatusError(cmd, *r);
  return out;
}

}  // namespace serv
