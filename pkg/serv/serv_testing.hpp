// Helpers of the job server's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/log.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runner.hpp"
#include "lib/base/testing.hpp"

namespace serv::testing {

using base::testing::PinTZ;
using base::testing::SetEnv;

// The machine key of every test lives in a folder of its own.
class KeyFolder {
 public:
  // Points the machine-key environment variable at a path inside this folder, so each test's key
  // file stays within its own temporary folder for as long as the object lives.
  KeyFolder() { SetEnv("VNSERVER_MACHINE_KEY", dir_.At("keys/machine.key")); }
  const files::testing::TempDir& dir() const { return dir_; }

 private:
  files::testing::TempDir dir_{"vn_key_"};
};

// Collects process-log lines while it lives.
class LogCapture {
 public:
  // The sink stays installed for the capture's lifetime; the destructor sets the global sink to
  // none, not back to whatever sink was set before.
  LogCapture() : sink_(std::make_shared<Sink>()) { base::SetLogSink(sink_); }
  ~LogCapture() { base::SetLogSink(nullptr); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  // Lines that contain `part`.
  int Count(std::string_view part) const {
    int n = 0;
    // Counts lines, not occurrences: a line that holds `part` twice adds one.
    for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  struct Sink : base::LogSink {
    void Write(std::string_view line) override {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    }
    // Mutable so that the const Lines can lock it; log writes may come from other threads while a
    // test reads.
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

// Waits until `pred` holds, for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // A deadline on the steady clock, so a change of the wall clock neither shortens nor stretches
  // the wait.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    // The predicate is always tried at least once, so a zero limit still returns true when it
    // already holds.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A task whose Run is a script of the test.
class FakeTask : public Runner {
 public:
  using Script = std::function<base::Error(std::stop_token, Job&)>;
  FakeTask(std::string name, Script script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string ID() const override { return "id-" + name_; }
  base::Error Run(std::stop_token st, Job& job) override {
    {
      std::lock_guard lock(mu_);
      ++runs_;
      // One entry per run, taken before the script starts, telling whether the stop was already
      // requested.
      stopped_at_start_.push_back(st.stop_requested());
    }
    // The script runs outside the lock, so a blocking script does not hold up runs() or
    // stopped_at_start().
    return script_(st, job);
  }
  std::string String() const override { return "does " + name_; }
  std::string TaskName() const override { return name_; }

  int runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<bool> stopped_at_start() const {
    std::lock_guard lock(mu_);
    return stopped_at_start_;
  }

 private:
  std::string name_;
  Script script_;
  mutable std::mutex mu_;
  int runs_ = 0;
  std::vector<bool> stopped_at_start_;
};

inline FakeTask::Script Succeed() {
  return [](std::stop_token, Job&) { return base::Error(); };
}
inline FakeTask::Script FailWith(std::string text) {
  return [text](std::stop_token, Job&) { return base::Error(text); };
}
inline FakeTask::Script Restart() {
  return [](std::stop_token, Job&) { return ErrJobRestart; };
}
// Waits until the job is stopped, like a task that waits for something.
inline FakeTask::Script BlockUntilStopped() {
  return [](std::stop_token st, Job&) {
    // Whatever ends the sleep, the script reports Canceled.
    base::SleepFor(st, std::chrono::hours(1));
    return Canceled;
  };
}

}  // namespace serv::testing
