// The task contract every task type implements, and the errors with a fixed
// meaning that tasks return to steer their job.
#pragma once

#include <stop_token>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/wait.hpp"

namespace serv {

class Job;

// The job is to end (stopped, an exit task, a caught crash): no error row,
// no mail, the last error cleared. Compared by identity ("canceled").
extern const base::Error Canceled;
// Nothing to do now: the rest of the pass is skipped and the job waits for
// its next pass. Compared by identity ("restart").
extern const base::Error ErrJobRestart;
// What a wait or a program start reports when the job's stop token is
// already stopped ("context canceled"); handled exactly like Canceled.
inline const base::Error& ErrContextCanceled = base::ErrContextCanceled();

// True for Canceled and for the cancellation error of a stopped token (also
// when wrapped).
bool IsCanceled(const base::Error& err);

class Runner {
 public:
  virtual ~Runner() = default;
  // The task's UID.
  virtual std::string ID() const = 0;
  // Performs the task once. `stop` is the job's stop token; `job` is the job
  // that runs the task (its log, its mail settings).
  virtual base::Error Run(std::stop_token stop, Job& job) = 0;
  // One line describing the task's settings.
  virtual std::string String() const = 0;
  // The task-type key the task holds in its Name.
  virtual std::string TaskName() const = 0;
};

}  // namespace serv
