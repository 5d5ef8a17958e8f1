#include <memory>
#include <optional>
#include <string>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/cron/cron.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_file.hpp"
#include "pkg/serv/schedule_times.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

// What each cron text of the task does when it fires, on the firing's own
// thread: hand one firing to the waiting task without waiting; a firing that
// finds one already there is dropped. It holds the run's queue itself, so a
// late firing of an ended run never touches the next run's.
void OnTime(const std::shared_ptr<base::OneSlot<base::Error>>& event) { event->TryPut(base::Error()); }

// The task as the job file's reader names it: its place in the job and its
// type.
std::string Where(const Runner* task, const Job& job) {
  for (size_t i = 0; i < job.Tasks.size(); ++i) {
    if (job.Tasks[i].get() == task) return fmt::sprintf("task %d (%s)", static_cast<int>(i + 1), task->TaskName());
  }
  return fmt::sprintf("the %s task", task->TaskName());
}

}  // namespace

base::Error Schedule::Run(std::stop_token stop, Job& job) {
  auto fired = std::make_shared<base::OneSlot<base::Error>>();
  event = fired;
  // Stopped (and its thread joined) on every way out.
  cron::Cron scheduler;
  for (const std::string& text : Cron) {
    if (base::Error err = scheduler.AddFunc(text, [fired] { OnTime(fired); })) {
      // The parser's text names neither the task nor the cron text it read.
      return base::Wrapf(err, "%s: cron text %s: %s (%s)", Where(this, job), base::QuoteClip(text), err.message(),
                         CronFieldsHint());
    }
  }
  // A firing that could not get its thread would be lost, and the task
  // would wait for it for ever: the task fails instead, and the job tries
  // again.
  scheduler.OnError([fired](const base::Error& err) { fired->TryPut(err); });
  if (base::Error err = scheduler.Start()) return err;
  // No texts: nothing fires, and the task waits for the stop.
  std::optional<base::Error> got = fired->Take(stop);
  scheduler.Stop();
  if (!got) return Canceled;
  if (*got) return *got;
  job.Log("schedule", "", "");
  return {};
}

std::string Schedule::String() const {
  if (Cron.empty()) return "No schedule";
  std::string out;
  for (size_t i = 0; i < Cron.size(); ++i) {
    if (i > 0) out += ", ";
    out += CronToTime(Cron[i]);
  }
  return out;
}

}  // namespace serv
