// The pass loop, the single-task run, and the crash catch around both.
#include <exception>

#include "lib/base/clock.hpp"
#include "lib/base/crash.hpp"
#include "lib/base/file.hpp"
#include "lib/base/log.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_log.hpp"

namespace serv {

namespace {

// A task crashed: the process log, the job log and the crash trace learn of
// it; the job then ends as on a stop.
void ReportCrash(const Job& job, const std::string& name, const std::string& value, const std::string& trace) {
  base::Logf("(%s) FATAL %s\n", name, value);
  job.Log("ERROR FATAL", value, "");
  // No trace rather than a second failure when the file cannot be written.
  (void)base::AppendWhole(job.prefix + "_fatal.trace", LogTime(base::Now()) + "\n" + value + "\n" + trace + "\n");
}

template <typename F>
base::Error WithCrashCatch(const Job& job, const std::string& name, F&& body) {
  try {
    return body();
  } catch (const base::Crash& c) {
    ReportCrash(job, name, c.what(), c.Trace());
  } catch (const std::exception& e) {
    // Only a Crash remembers where it was thrown; for others the worker's
    // stack at the catch is the best there is.
    ReportCrash(job, name, e.what(), base::FormatStack(base::CaptureStack()));
  } catch (...) {
    ReportCrash(job, name, "unknown exception", base::FormatStack(base::CaptureStack()));
  }
  return Canceled;
}

void LogNoTasks(const Job& job, const std::string& name) {
  if (job.Tasks.empty()) base::Logf("(%s) Job has no tasks to run, empty task list\n", name);
}

void LogVerbose(const Job& job, const std::string& name, const Runner& task) {
  if (!job.Options.Verbose) return;
  base::Logf("(%s) Started: %s\n", name, task.TaskName());
  base::Logf("(%s) %s\n", name, task.String());
}

}  // namespace

base::Error Job::run(std::stop_token stop, const std::string& name, const std::function<void()>& progress,
                     base::Duration pass_wait) {
  LogNoTasks(*this, name);
  return WithCrashCatch(*this, name, [&]() -> base::Error {
    for (;;) {
      // A stop ends the job at the end of the task under way: the tasks
      // after it in the pass are not begun, so a pass whose tasks each
      // finish what they take (split, then move the inputs) repeats nothing
      // when it is stopped between two of them.
      for (size_t i = 0; i < Tasks.size(); ++i) {
        Runner& task = *Tasks[i];
        LogVerbose(*this, name, task);
        base::Error err = task.Run(stop, *this);
        if (!err) {
          progress();
          if (stop.stop_requested()) return Canceled;
          continue;
        }
        if (IsCanceled(err)) return err;
        if (base::Is(err, ErrJobRestart)) break;
        base::Logf("(%s) %s\n", name, err.message());
        Log("ERROR", err.message(), "");
        progress();
        return err;
      }
      if (!base::SleepFor(stop, pass_wait)) return Canceled;
    }
  });
}

base::Error Job::runTask(std::stop_token stop, const std::string& name, int index,
                         const std::function<void()>& progress) {
  LogNoTasks(*this, name);
  return WithCrashCatch(*this, name, [&]() -> base::Error {
    if (index < 0 || static_cast<size_t>(index) >= Tasks.size()) return {};
    Runner& task = *Tasks[static_cast<size_t>(index)];
    LogVerbose(*this, name, task);
    base::Error err = task.Run(stop, *this);
    if (!err) {
      progress();
      return {};
    }
    if (IsCanceled(err)) return err;
    if (base::Is(err, ErrJobRestart)) return {};
    base::Logf("(%s) %s\n", name, err.message());
    Log("ERROR", err.message(), "");
    progress();
    return err;
  });
}

std::shared_ptr<MailSender> Job::Mailer() const { return mail ? mail : DefaultMailSender(); }

}  // namespace serv
