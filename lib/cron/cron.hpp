// Cron texts and the scheduler that runs actions at their times.
//
// A cron text has six fields, seconds first ("0 */5 * * * *"); a five-field
// text gets "*" as its day of week, so it still begins with seconds. Named
// descriptors ("@daily", "@every 90s") stand for whole texts. Times are
// local civil time of the process's time zone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/error.hpp"

namespace cron {

using base::TimePoint;

// "Never": the zero time.
inline constexpr TimePoint kZeroTime{};
inline bool IsZero(TimePoint t) { return t == kZeroTime; }

// When something happens next.
class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first activation strictly after `t`, or the zero time for never.
  virtual TimePoint Next(TimePoint t) const = 0;
};

// Bit v of a field is set when value v is allowed; the star mark says the
// field was written as "*" or "?", which changes how the two day fields
// combine.
inline constexpr uint64_t kStarBit = uint64_t{1} << 63;

class SpecSchedule : public Schedule {
 public:
  uint64_t Second = 0;
  uint64_t Minute = 0;
  uint64_t Hour = 0;
  uint64_t Dom = 0;    // day of month, 1..31
  uint64_t Month = 0;  // 1..12
  uint64_t Dow = 0;    // day of week, 0 Sunday .. 6 Saturday

  // Searches at most five years past `t`. A time that a daylight-saving
  // change skips does not fire; one that occurs twice fires once.
  TimePoint Next(TimePoint t) const override;
};

class ConstantDelaySchedule : public Schedule {
 public:
  explicit ConstantDelaySchedule(std::chrono::seconds delay) : Delay(delay) {}
  std::chrono::seconds Delay;  // whole seconds, at least one

  TimePoint Next(TimePoint t) const override;
};

// Reads a cron text. Every malformed text gives an error value whose text
// says what is wrong; the quoted reasons are also written to the process log.
base::Result<std::shared_ptr<const Schedule>> Parse(std::string_view spec);

// An action that the scheduler runs, each time on a thread of its own.
class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
};

class FuncJob : public Job {
 public:
  explicit FuncJob(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

struct Entry {
  std::shared_ptr<const cron::Schedule> Schedule;
  TimePoint Next{};  // next activation; zero when never
  TimePoint Prev{};  // last activation; zero before the first
  std::shared_ptr<cron::Job> Job;
};

// How the scheduler gets its threads: starts `body` on a new thread, or says
// why the system would not give one. Tests put in one that fails.
using ThreadMaker = base::Result<std::thread> (*)(std::function<void()> body);
// Replaces the maker for every scheduler started from now on; null goes
// back to the plain one.
void SetThreadMaker(ThreadMaker maker);

// The scheduler: one thread that sleeps on one timer armed for the earliest
// entry. Made stopped; runs from Start to Stop and is not restarted.
class Cron {
 public:
  Cron() = default;
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Parses `spec` and adds an entry for `job`; a bad text adds nothing.
  base::Error AddJob(std::string_view spec, std::shared_ptr<cron::Job> job);
  base::Error AddFunc(std::string_view spec, std::function<void()> fn);
  void Schedule(std::shared_ptr<const cron::Schedule> schedule, std::shared_ptr<cron::Job> job);

  // Copies of the entries as they stand.
  std::vector<Entry> Entries();

  // Starts the loop on a thread of its own; the error when no thread can be
  // had (the scheduler then stays stopped).
  base::Error Start();
  // Ends the loop and waits for its thread. Actions already started run on
  // to their end on their own threads.
  void Stop();

  // Called, on the loop's thread, when an action could not get a thread of
  // its own and so did not run; set before Start. Without it the failure
  // is logged.
  void OnError(std::function<void(const base::Error&)> handler) { on_error_ = std::move(handler); }

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  // Only the loop touches entries_ while it runs; the hand-overs below are
  // how other threads reach it, each waiting until the loop has taken it.
  std::vector<Entry> entries_;
  std::vector<Entry> add_;
  bool snapshot_asked_ = false;
  bool snapshot_ready_ = false;
  std::vector<Entry> snapshot_;
  bool stop_asked_ = false;
  bool running_ = false;
  std::thread thread_;
  std::function<void(const base::Error&)> on_error_;
};

}  // namespace cron
