#include "prod/vnserver/vnrungui/manager.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/publish.hpp"
#include "prod/vnserver/vnrungui/log_tail.hpp"

namespace vngui {

namespace {

constexpr char kVersion[] = "2.2";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Device names that Windows keeps for itself, with or without an extension.
bool ReservedDeviceName(const std::string& name) {
  std::string stem = Lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char* const kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* n : kNames) {
    if (stem == n) return true;
  }
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9') {
    return true;
  }
  return false;
}

// The events whose only effect is to reread the log of their job.
bool Rereads(const PendingEvent& ev) {
  return ev.event != serv::NotifyStarted && ev.event != serv::NotifyStopped && ev.event != serv::NotifyErrorChanged;
}

}  // namespace

Manager::Manager(serv::Runtime& rt, EventQueue& events, Screen& screen, ManagerSettings settings)
    : rt_(rt), events_(events), screen_(screen), settings_(settings), tasks_(std::make_unique<TaskCommands>()) {}

std::string Manager::AboutText() { return fmt::sprintf("VN Server version %s", kVersion); }

// Commands and events.

void Manager::Within(const std::function<void()>& f) {
  ++depth_;
  try {
    f();
  } catch (...) {
    --depth_;
    throw;
  }
  if (--depth_ == 0) drain();
}

void Manager::Wake() {
  if (depth_ == 0) drain();
}

void Manager::drain() {
  // Applying an event touches only the lists and command states; it is
  // itself a step no other event may interrupt.
  ++depth_;
  for (;;) {
    auto pending = events_.Take();
    if (pending.empty()) break;
    for (size_t i = 0; i < pending.size(); ++i) {
      // A job's progress only rereads its log: when the same job reports
      // progress again later in this batch, that later reread shows the
      // same rows, so this one is left out. A job of many quick tasks would
      // otherwise keep the window busy rereading one log.
      if (Rereads(pending[i]) && std::any_of(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end(),
                                              [&](const PendingEvent& later) {
                                                return Rereads(later) && later.name == pending[i].name;
                                              })) {
        continue;
      }
      apply(pending[i]);
    }
  }
  --depth_;
}

void Manager::apply(const PendingEvent& ev) {
  switch (ev.event) {
    case serv::NotifyStarted:
    case serv::NotifyStopped: {
      bool started = ev.event == serv::NotifyStarted;
      updateViews(ev.count > 0);
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& row) { return row->name == ev.name; });
      if (it == jobs_.end()) return;
      (*it)->image = started ? 1 : 0;
      screen_.Jobs().Update(*it);
      // The run and stop commands follow the event's job, whatever row is
      // selected, until the next click on the job list.
      setGroup({Cmd::RunJob, Cmd::RunJobAll, Cmd::RunJobTask}, !started);
      setGroup({Cmd::StopJob}, started);
      return;
    }
    case serv::NotifyErrorChanged:
      refreshJobs(screen_.Jobs().SelectedIndex());
      return;
    case serv::NotifyProgress:
    default:
      if (selectedJob().first == ev.name && !ev.name.empty()) refreshLogs();
      return;
  }
}

void Manager::Start() {
  Within([&] {
    updateViews(false);
    refreshJobs(0);
    enableDisable();
  });
}

void Manager::Command(Cmd cmd) {
  Within([&] {
    switch (cmd) {
      case Cmd::NewJob: newJob(); break;
      case Cmd::EditJob: editJob(); break;
      case Cmd::DelJob: delJob(); break;
      case Cmd::RunJob: runJob(); break;
      case Cmd::RunJobAll: runJobAll(); break;
      case Cmd::RunJobTask: runJobTask(); break;
      case Cmd::StopJob: stopJob(); break;
      case Cmd::StopJobAll: rt_.StopAll(); break;
      case Cmd::ClearLog: clearLog(); break;
      case Cmd::Close: screen_.Quit(); break;
      case Cmd::NewTask: tasks_->newTask(*this); break;
      case Cmd::EditTask: tasks_->editTask(*this); break;
      case Cmd::DelTask: tasks_->delTask(*this); break;
      case Cmd::DownTask: tasks_->downTask(*this); break;
      case Cmd::UpTask: tasks_->upTask(*this); break;
      case Cmd::About: screen_.Info(AboutText()); break;
    }
  });
}

void Manager::JobListClick() {
  Within([&] {
    refreshTasks(screen_.Tasks().SelectedIndex());
    refreshLogs();
    enableDisable();
  });
}

void Manager::JobListDoubleClick() {
  Within([&] {
    if (rt_.RunningCount() > 0) return;
    auto [name, job] = selectedJob();
    if (job == nullptr) return;
    screen_.ShowJobDialog(name, job, true);
  });
}

void Manager::TaskListClick() {
  Within([&] { enableDisable(); });
}

void Manager::TaskListDoubleClick() {
  Within([&] {
    if (rt_.RunningCount() == 0) tasks_->editTask(*this);
  });
}

void Manager::newJob() {
  // The state of a job just loaded from a file: no tasks, StopOnError set,
  // no error mail sent yet.
  auto job = std::make_shared<serv::Job>();
  job->Options.StopOnError = true;
  job->lastEmailHour = -1;
  screen_.ShowJobDialog("", job, false);
}

void Manager::editJob() {
  auto [name, job] = selectedJob();
  if (job != nullptr) screen_.ShowJobDialog(name, job, true);
}

void Manager::delJob() {
  auto [name, job] = selectedJob();
  if (job == nullptr) return;
  if (!screen_.OkCancel("Confirm", "Do you want to delete selected job?")) return;
  if (base::Error err = rt_.Remove(name)) screen_.Error(err.message());
  refreshJobs(-1);
  enableDisable();
}

void Manager::runJob() {
  auto [name, job] = selectedJob();
  if (job == nullptr) return;
  if (base::Error err = rt_.Run(name)) screen_.Info(err.message());
}

void Manager::runJobAll() {
  if (base::Error err = rt_.RunAll()) screen_.Info(err.message());
}

void Manager::runJobTask() {
  auto sel = getSelTaskIndex();
  if (!sel) {
    screen_.Info("No task selected. Select task you want to run and click this again");
    return;
  }
  if (base::Error err = rt_.RunTask(sel->name, sel->index)) screen_.Info(err.message());
}

void Manager::stopJob() {
  auto [name, job] = selectedJob();
  if (job != nullptr) rt_.Stop(name);
}

void Manager::clearLog() {
  {
    std::lock_guard lock(gum_);
    auto [name, job] = selectedJob();
    if (job != nullptr) job->ClearLog();
  }
  refreshLogs();
}

// Views.

std::pair<std::string, std::shared_ptr<serv::Job>> Manager::selectedJob() {
  auto row = std::dynamic_pointer_cast<JobItem>(screen_.Jobs().SelectedItem());
  if (row == nullptr) return {"", nullptr};
  return {row->name, row->job};
}

std::shared_ptr<serv::Runner> Manager::selectedTask() {
  auto row = std::dynamic_pointer_cast<TaskItem>(screen_.Tasks().SelectedItem());
  return row == nullptr ? nullptr : row->task;
}

void Manager::setGroup(std::initializer_list<Cmd> cmds, bool on) {
  for (Cmd c : cmds) screen_.SetEnabled(c, on);
}

void Manager::updateViews(bool running) {
  bool job = selectedJob().second != nullptr;
  bool task = selectedTask() != nullptr;
  setGroup({Cmd::EditJob, Cmd::DelJob, Cmd::NewTask}, !running && job);
  setGroup({Cmd::EditTask, Cmd::DelTask, Cmd::DownTask, Cmd::UpTask}, !running && task);
  setGroup({Cmd::StopJobAll}, running);
  screen_.Invalidate();
}

void Manager::enableDisable() {
  updateViews(rt_.RunningCount() > 0);
  auto [name, job] = selectedJob();
  bool runs = job != nullptr && rt_.IsRunning(name);
  setGroup({Cmd::RunJob, Cmd::RunJobAll, Cmd::RunJobTask}, job != nullptr && !runs);
  setGroup({Cmd::StopJob}, job != nullptr && runs);
}

void Manager::refreshJobs(int index) {
  ListPort& list = screen_.Jobs();
  list.BeginUpdate();
  list.Clear();
  jobs_.clear();
  for (const serv::ScriptJob& entry : rt_.List()) {
    auto row = std::make_shared<JobItem>(entry.Script, entry.LastError, entry.Job,
                                         entry.Running ? 1 : 0);
    jobs_.push_back(row);
    list.Add(row);
  }
  list.EndUpdate();
  if (index >= static_cast<int>(jobs_.size())) return;
  list.Select(index == -1 ? static_cast<int>(jobs_.size()) - 1 : index);
  refreshTasks(screen_.Tasks().SelectedIndex());
  refreshLogs();
}

void Manager::refreshTasks(int index) {
  ListPort& list = screen_.Tasks();
  list.BeginUpdate();
  list.Clear();
  int count = 0;
  if (auto job = selectedJob().second) {
    for (const auto& task : job->Tasks) {
      if (task == nullptr) continue;
      list.Add(std::make_shared<TaskItem>(task));
      ++count;
    }
  }
  list.EndUpdate();
  if (index >= count) return;
  list.Select(index == -1 ? count - 1 : index);
}

void Manager::refreshLogs() {
  auto job = selectedJob().second;
  if (job == nullptr) return;
  std::lock_guard lock(gum_);
  ListPort& list = screen_.Logs();
  // The rows LogView gives, read from the end of the file and keeping a
  // damaged row with too few fields.
  auto rows = ReadLogTail(job->prefix + ".csv", 500);
  list.BeginUpdate();
  list.Clear();
  for (const auto& row : rows) list.Add(std::make_shared<LogItem>(row));
  list.EndUpdate();
}

std::optional<Manager::SelTask> Manager::getSelTaskIndex() {
  auto [name, job] = selectedJob();
  auto task = selectedTask();
  if (job == nullptr || task == nullptr) return std::nullopt;
  auto it = std::find(job->Tasks.begin(), job->Tasks.end(), task);
  if (it == job->Tasks.end()) return std::nullopt;
  return SelTask{name, job, static_cast<int>(it - job->Tasks.begin())};
}

// Job dialog.

bool Manager::sameName(const std::string& a, const std::string& b) const {
  return settings_.caseInsensitiveNames ? Lower(a) == Lower(b) : a == b;
}

bool Manager::NameAllowed(const std::string& name) const {
  // A job name is one file name in the job folder: nothing that leads out
  // of it, nothing Windows refuses in a file name.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view(":,?#<>\"/\\|*").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  if (name.find("..") != std::string::npos) return false;
  if (ReservedDeviceName(name)) return false;
  return true;
}

bool Manager::NameTaken(const std::string& name, const serv::Job* self) const {
  for (const serv::ScriptJob& entry : rt_.List()) {
    if (entry.Job.get() != self && sameName(entry.Script, name)) return true;
  }
  return false;
}

JobDialogResult Manager::JobDialogOk(const JobDialogFor& dlg, const JobFields& f) {
  JobDialogResult result;
  Within([&] {
    std::string name = f.name;
    if (name.empty()) {
      screen_.Info("Missing job name");
      return;
    }
    if (!NameAllowed(name)) {
      screen_.Info(fmt::sprintf("Not allowed characters %s in job name", base::Quote(":,.?")));
      return;
    }
    if (!EndsWith(name, ".json")) name += ".json";
    bool renamed = dlg.edit && name != dlg.name;
    bool is_new_name = !dlg.edit || renamed;
    // Filing the job under a name another job has would replace that job in
    // the job server while its worker may still run it; a file of that name
    // that is not loaded (one that failed to load) would be overwritten.
    bool case_only = renamed && sameName(name, dlg.name);
    if (is_new_name && !case_only) {
      std::error_code ec;
      if (NameTaken(name, dlg.job.get()) || std::filesystem::exists(files::Path(rt_.FullPath(name)), ec)) {
        screen_.Info(fmt::sprintf("A job named %s already exists", base::Quote(name)));
        return;
      }
    }
    if (f.emailOnError) {
      if (f.server.empty()) {
        result.label = "Server can not be blank.";
      } else if (f.addr.empty()) {
        result.label = "Your email can not be blank.";
      } else if (f.password.empty()) {
        result.label = "Password can not be blank.";
      } else if (f.to.empty()) {
        result.label = "Email to address can not be blank.";
      }
      if (!result.label.empty()) return;
    }

    serv::Options& o = dlg.job->Options;
    o.Verbose = f.verbose;
    o.StopOnError = f.stopOnError;
    o.EmailOnError = f.emailOnError;
    o.Server = f.server;
    o.Addr = f.addr;
    o.Password = f.password;
    o.To = f.to;
    o.Subject = f.subject;
    o.Body = f.body;

    std::string path = rt_.FullPath(name);
    if (case_only) {
      // The old and the new name are one file here: it is written under its
      // old name and then renamed in place (deleting "the old file" would
      // delete the new one).
      std::string old_path = rt_.FullPath(dlg.name);
      if (base::Error err = dlg.job->SaveFile(old_path)) {
        screen_.Info(fmt::sprintf("Can not save job. %s", err.message()));
        return;
      }
      // Through a name of its own (of the reserved form no listing takes):
      // some file systems take a rename to the same name in another case for
      // no change at all. Neither step replaces a file that stands there.
      std::string step = files::Join(files::Dir(path), files::PublishTempName());
      base::Error err;
      auto away = sys::RenameNoReplace(old_path, step, false);
      if (!away) {
        err = away.error();
      } else if (!*away) {
        err = base::Errorf("rename %s: %s is taken", old_path, step);
      } else {
        auto in = sys::RenameNoReplace(step, path, true);
        if (!in || !*in) {
          err = in ? base::Errorf("rename %s: %s is taken", old_path, path) : in.error();
          (void)sys::RenameNoReplace(step, old_path, true);
        }
      }
      if (err) {
        screen_.Info(fmt::sprintf("Can not save job. %s", err.message()));
        return;
      }
    } else {
      // The new file first: a failed save leaves the job its old file.
      if (base::Error err = dlg.job->SaveFile(path)) {
        screen_.Info(fmt::sprintf("Can not save job. %s", err.message()));
        return;
      }
      if (renamed) {
        std::error_code ec;
        if (!std::filesystem::remove(files::Path(rt_.FullPath(dlg.name)), ec) || ec) {
          std::string why = ec ? ec.message() : std::string("no such file or directory");
          screen_.Info(fmt::sprintf("Can not remove old job. %s", why));
        }
      }
    }
    base::Logf("job %s saved\n", name);
    result.close = true;
    rt_.Update(dlg.edit ? dlg.name : std::string(), name, dlg.job);
    refreshJobs(screen_.Jobs().SelectedIndex());
  });
  return result;
}

}  // namespace vngui
