// A job: its options and ordered tasks, its job file, its CSV log.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/wait.hpp"
#include "pkg/serv/mail.hpp"
#include "pkg/serv/record.hpp"
#include "pkg/serv/runner.hpp"

namespace serv {

struct Options {
  bool Verbose = false;
  bool StopOnError = false;
  bool EmailOnError = false;
  std::string Server;
  std::string Addr;
  std::string Password;
  std::string To;
  std::string Subject;
  std::string Body;
  std::vector<std::string> TaskTypes;

  // The members in job-file order.
  static std::span<const Field> Fields();
};

// How long a job's pass loop waits after a pass before the next one.
inline constexpr base::Duration kPassWait = std::chrono::seconds(10);
// How long a watch waits for its folder to change before it looks again.
inline constexpr base::Duration kWatchTick = std::chrono::seconds(120);

class Job {
 public:
  serv::Options Options;
  std::vector<std::shared_ptr<Runner>> Tasks;
  // The job folder joined with the job-file name less its extension; the log
  // is prefix + ".csv", the crash trace prefix + "_fatal.trace".
  std::string prefix;
  // Hour of the day (local) of the last error mail; -1 for none yet.
  int lastEmailHour = -1;
  // The mail sender of sendErr and the e-mail task; null means
  // DefaultMailSender().
  std::shared_ptr<MailSender> mail;
  // The period of this job's watch tasks; the runtime sets it from its
  // settings when it starts the job.
  base::Duration watchTick = kWatchTick;

  // Writes the job file's bytes to `w`. Rebuilds Options.TaskTypes from the
  // tasks first. Fails when a secret cannot be protected (it is never
  // written in clear) or a task is not a record.
  base::Error Save(std::ostream& w);
  // Writes the job file: the old file stays whole when this fails.
  base::Error SaveFile(const std::string& path);

  // Appends a row to the job log; a failure goes to the process log.
  void Log(std::string_view message, std::string_view file, std::string_view file2) const;
  // Deletes the job log.
  void ClearLog() const;
  // The last n rows of the job log, newest first; nothing when the log
  // cannot be read.
  std::vector<std::vector<std::string>> LogView(int n) const;

  // The sender to use: `mail`, or the default.
  std::shared_ptr<MailSender> Mailer() const;

  // Internal to the job server (the worker and its tests).
  //
  // The pass loop: runs the tasks pass after pass, `pass_wait` apart, until
  // a task ends the job; returns only with an error (Canceled after a stop
  // or a caught crash).
  base::Error run(std::stop_token stop, const std::string& name, const std::function<void()>& progress,
                  base::Duration pass_wait = kPassWait);
  // Runs the task at `index` once.
  base::Error runTask(std::stop_token stop, const std::string& name, int index, const std::function<void()>& progress);
  // The error mail, at most once per hour of the day (mail_send_err.cpp).
  void sendErr(const base::Error& err);
};

// Reads a job file.
base::Result<Job> LoadFile(const std::string& path);
// Reads a job file's bytes.
base::Result<Job> Load(std::string_view bytes);

}  // namespace serv
