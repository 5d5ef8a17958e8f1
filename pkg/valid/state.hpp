// The process-wide state of the validation: the settings folder that holds
// the control-number file, the programs' folder that holds the standards
// databases, the one lock of the package and the stop queue of the runs.
//
// The lock guards the schema cache (kept beside the schema loader, for the
// life of the process) and the read-modify-write of the control-number
// file; nothing else of the package takes a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace valid {

// Sets up the state: the settings folder "quorvel/corvane" is created (a
// failure leaves the control-number file in the working folder) and the
// programs' folder noted. Runs once; every accessor below runs it first, so
// calling it at program start only fixes the moment.
void Start();

// The folder of "controlnum.json"; empty means the working folder.
std::string CtrlDir();
// The folder of the standards databases (the running program's).
std::string StdDir();
// Replace the folders (tests, and hosts that keep them elsewhere).
void SetCtrlDir(std::string dir);
void SetStdDir(std::string dir);

// The file of the lock that runs hold on the input folder `folder`: in
// "locks" of the key's folder (lib/seal), which only the runner's account
// can open, named after the folder's identity (volume and file number), so
// that every name of one folder has one lock and no other account can hold
// it or take it away. The folder "locks" is made when missing.
base::Result<std::string> FolderLockPath(const std::string& folder);

// How long a run waits for the lock of an input folder that another run
// holds before it passes the folder by (a row says so); a minute unless set.
std::chrono::milliseconds LockWait();
void SetLockWait(std::chrono::milliseconds wait);

// For tests of runs cut off: `hook` is called at each step of an input's
// claim ("taken", "checked", "staged", "marked", "publishing" after each
// output) with the path of the claim (of the output for "publishing"); when
// it returns true the run ends there at once, leaving everything as a kill
// would. An empty hook removes it.
using StepHook = std::function<bool(std::string_view step, const std::string& path)>;
void SetStepHook(StepHook hook);
// Whether the run ends at this step.
bool AtStep(std::string_view step, const std::string& path);

// The validation's own lock, one per process.
std::mutex& Lock();

// A queue of stop requests with a fixed number of places. A run looks into
// it before every segment, and the schema loader waits on it; a request
// found there stops the run. The system itself never puts one: a host that
// wants a run stopped calls StopSignal()->TryPut().
class StopQueue {
 public:
  static constexpr size_t kPlaces = 5;
  // Adds a request; false (and nothing added) when every place is taken.
  bool TryPut();
  // Takes a request without waiting; false when there is none.
  bool TryTake();
  // Waits for a request and takes it (true), or returns false as soon as
  // `st` is stopped.
  bool Take(std::stop_token st);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  size_t count_ = 0;
  // count_ as the runs look at it before every segment, without the lock.
  std::atomic<size_t> pending_{0};
};

// The queue of the current run.
std::shared_ptr<StopQueue> StopSignal();
// Puts a fresh, empty queue in place (each run does at its start) and
// returns it.
std::shared_ptr<StopQueue> ReplaceStopSignal();

}  // namespace valid
