// Starting a program and waiting for it, bound to a stop token.
//
// The program gets its arguments as separate arguments, no console window,
// an empty standard input, and one pipe for its standard output and standard
// error together. Only the first bytes of that output are kept; the rest is
// read and dropped, so a program that writes without end cannot grow the
// caller's memory. A stop kills the program's whole tree (its process group;
// on Windows its job object), so a child that the program started and that
// holds the pipe cannot keep the wait from ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/wait.hpp"

namespace sys {

// What RunProcess reports when its stop token is already stopped when it is
// called ("context canceled"); the program is then not started.
inline const base::Error& ErrProcessCanceled = base::ErrContextCanceled();

struct ProcessSpec {
  // A path, or a bare name looked up by FindProgram.
  std::string program;
  // The arguments after the program name, each passed as one argument.
  std::vector<std::string> args;
  // Bytes of output kept.
  std::size_t keep = 200;
};

struct ProcessStatus {
  // The first `keep` bytes the program wrote to standard output and
  // standard error, in the order written.
  std::string output;
  // All bytes read, the dropped ones included.
  uint64_t output_size = 0;
  // The exit status; on Windows also the code given to a killed program.
  int exit_code = 0;
  // POSIX: the signal that ended the program, else 0.
  int signal = 0;
  // The program was killed because the stop token was stopped.
  bool killed = false;

  bool ok() const { return exit_code == 0 && signal == 0; }
};

// Finds the program to start. A name with a folder part is taken as it is
// (relative to the working folder). A bare name is looked for in the
// programs' folder (the folder of the running executable), then in the
// folders of the search path (PATH) in order, never in the working folder:
// a folder that anyone can write to must not be able to plant a program
// under a name a job uses. Windows adds the extensions of PATHEXT to a name
// that has none. The result must be an existing, executable file.
base::Result<std::string> FindProgram(std::string_view program);

// Starts the program and waits until it has ended; its output is read until
// it ends (a child that outlives it and keeps the pipe does not hold the
// wait). A failure to start is an error naming the program; an already
// stopped token gives ErrProcessCanceled. A program that ran, however it
// ended, gives its status.
base::Result<ProcessStatus> RunProcess(std::stop_token stop, const ProcessSpec& spec);

// None for a program that exited with status 0; otherwise the error naming
// `program` and how it ended ("<program>: exit status 3",
// "<program>: killed by signal 9").
base::Error StatusError(std::string_view program, const ProcessStatus& status);

// The Windows command line of an argument list: each argument quoted when
// it is empty or holds a blank, a tab or a double quote, with the
// backslashes and double quotes inside escaped so that the program's
// argument parser gives back exactly the argument. Used by the Windows
// half; available everywhere so that its rules are tested everywhere.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace sys
