// The job server's runtime: the job folder, the loaded jobs, one worker per
// running job, each job's last error, and the notification hook.
//
// Settings for hosts and tests: RuntimeSettings holds the waits of the run
// loop (10 s each by default) and the mail sender. A test makes a runtime
// over its own folder with short waits and a fake sender:
//
//   serv::RuntimeSettings s;
//   s.pass_wait = s.error_wait = std::chrono::milliseconds(5);
//   s.mail = fake_sender;
//   serv::Runtime rt(folder, s);
//
// Threads: every operation is called from the host's one control thread.
// Each running job has a worker thread of its own that is handed its Job and
// never reads the table of loaded jobs. Notify is called on the control
// thread with the lock held for NotifyStarted (it must not call back into
// the runtime then), and on the job's worker for the other events.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/wait.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/mail.hpp"

namespace serv {

enum NotifyEvent : int {
  NotifyStarted = 0,       // count: running jobs, this one included
  NotifyStopped = 1,       // count: running jobs left
  NotifyProgress = 2,      // after a task that succeeded or failed; count 0
  NotifyErrorChanged = 3,  // count: running jobs (the job itself included)
};

using NotifyFunc = std::function<void(NotifyEvent event, const std::string& name, int count)>;

// One row of List.
struct ScriptJob {
  std::string Script;
  std::string LastError;
  bool Running = false;
  std::shared_ptr<serv::Job> Job;
};

struct RuntimeSettings {
  // The wait that closes each pass.
  base::Duration pass_wait = std::chrono::seconds(10);
  // The wait after a job error before the job tries again.
  base::Duration error_wait = std::chrono::seconds(10);
  // How long a watch task waits for its folder to change before it looks
  // again.
  base::Duration watch_tick = kWatchTick;
  // Given to every job the runtime starts that has no sender of its own;
  // null means DefaultMailSender().
  std::shared_ptr<MailSender> mail;
};

// The folder name inside "Documents".
inline constexpr std::string_view DefaultPath = "vnserver";

class Runtime {
 public:
  // A runtime over the job folder `config_path` (made absolute here: tasks
  // change the process's working folder).
  explicit Runtime(std::string config_path, RuntimeSettings settings = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Replace before any job starts; a job keeps the hook it started with.
  NotifyFunc Notify;

  std::string ConfigPath() const { return configPath_; }
  std::string FullPath(std::string_view name) const;
  // The loaded job, or null.
  std::shared_ptr<serv::Job> Get(const std::string& name) const;
  std::vector<ScriptJob> List() const;
  void Update(const std::string& old_name, const std::string& new_name, std::shared_ptr<serv::Job> job);
  base::Error Remove(const std::string& name);
  base::Error Preload();

  int RunningCount() const;
  bool IsRunning(const std::string& name) const;
  base::Error LastError(const std::string& name) const;

  // A job runs in one process of the machine at a time: while it runs, its
  // run lock (the job file's name and ".lock", beside it) is held, and Run
  // or RunTask of a job that another process runs is refused with an error
  // naming it.
  base::Error Run(const std::string& name);
  base::Error RunTask(const std::string& name, int index);
  base::Error RunAll();
  void Stop(const std::string& name);
  void StopAll();
  void SetErr(const std::string& name, base::Error err);

  const RuntimeSettings& Settings() const { return settings_; }

  // Internal.
  std::string jobPrefix(std::string_view name) const;
  std::vector<std::string> glob() const;

  // What the workers share with the runtime; outlives the runtime while a
  // worker still runs.
  struct Shared {
    mutable std::mutex mu;
    std::map<std::string, std::stop_source, std::less<>> jobs;
    std::map<std::string, base::Error, std::less<>> lastErr;
  };

 private:
  base::Error start(const std::string& name, bool single, int index);

  std::string configPath_;
  RuntimeSettings settings_;
  std::map<std::string, std::shared_ptr<serv::Job>, std::less<>> cache_;
  std::shared_ptr<Shared> shared_;
};

// A runtime over the job folder named by the environment: DODUDOVADER, else
// USERPROFILE, else HOME, joined with "Documents" and DefaultPath.
std::unique_ptr<Runtime> NewRuntime(RuntimeSettings settings = {});

// The job folder NewRuntime uses.
std::string JobFolderFromEnvironment();

}  // namespace serv
