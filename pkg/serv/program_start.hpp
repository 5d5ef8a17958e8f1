// Starting a program for the custom and exec tasks.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace serv {

struct ProgramRun {
  // The output excerpt: the first 200 bytes of standard output and standard
  // error together, CR and LF as blanks.
  std::string excerpt;
  // None when the program exited with status 0; else the error naming it
  // and its status.
  base::Error status;
};

// Starts `cmd` with `args` and waits for it, bound to the job's stop token:
// a token already stopped gives ErrContextCanceled; a stop while it runs
// kills it (and everything it started) and its status is the result. A
// program that cannot be started is an error naming it.
base::Result<ProgramRun> startProgram(std::stop_token stop, const std::string& cmd, std::vector<std::string> args);

}  // namespace serv
