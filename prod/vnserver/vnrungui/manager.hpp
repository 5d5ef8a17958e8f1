// The desktop manager without its windows: the rows of the job, task and
// log lists, the enabled state of every command, the commands of the Job
// menu, the job-server events applied on the GUI thread and the checks of
// the job dialog. The windows code hands the manager its lists, menu items,
// buttons and message boxes through Screen and forwards each command, list
// click and wake-up to it.
//
// Threads: everything but the event queue's hook runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/fenra/list_rows.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runtime.hpp"
#include "prod/vnserver/vnrungui/event_queue.hpp"
#include "prod/vnserver/vnrungui/rows.hpp"

namespace vngui {

// Every command of the menus and the toolbar.
enum class Cmd {
  NewJob,
  EditJob,
  DelJob,
  RunJob,
  RunJobAll,
  RunJobTask,
  StopJob,
  StopJobAll,
  ClearLog,
  Close,
  NewTask,
  EditTask,
  DelTask,
  DownTask,
  UpTask,
  About,
};

// What the manager asks of one list view.
class ListPort {
 public:
  virtual ~ListPort() = default;
  // Refills go between these two: the list is drawn once, at the end.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void Clear() = 0;
  virtual void Add(fenra::RowPtr row) = 0;
  // Redraws the row of `row`.
  virtual void Update(const fenra::RowPtr& row) = 0;
  virtual int Count() = 0;
  // The lowest selected row, -1 when none.
  virtual int SelectedIndex() = 0;
  virtual fenra::RowPtr SelectedItem() = 0;
  virtual void Select(int index) = 0;
};

// What the manager asks of the main window.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual ListPort& Jobs() = 0;
  virtual ListPort& Tasks() = 0;
  virtual ListPort& Logs() = 0;
  // Enables or disables the command's menu item and toolbar button (those
  // it has).
  virtual void SetEnabled(Cmd cmd, bool on) = 0;
  // Redraws the main window without erasing it.
  virtual void Invalidate() = 0;
  // Message boxes over the main window, owned by the dialog open over it if
  // there is one: information, error, and OK or Cancel with a warning (true
  // for OK).
  virtual void Info(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  virtual bool OkCancel(const std::string& title, const std::string& text) = 0;
  // Opens the job dialog and returns at once.
  virtual void ShowJobDialog(const std::string& name, std::shared_ptr<serv::Job> job, bool edit) = 0;
  // Ends the message loop without saving the layout.
  virtual void Quit() = 0;
};

class Manager;

// The task commands of the Task menu, the toolbar and the task list's
// double click. The manager starts with one that does nothing; the program
// puts in the real one.
class TaskCommands {
 public:
  virtual ~TaskCommands() = default;
  virtual void newTask(Manager&) {}
  virtual void editTask(Manager&) {}
  virtual void delTask(Manager&) {}
  virtual void downTask(Manager&) {}
  virtual void upTask(Manager&) {}
};

// The fields of the job dialog.
struct JobFields {
  std::string name;
  bool verbose = false, stopOnError = false, emailOnError = false;
  std::string server, addr, password, to, subject, body;
};

// What the job dialog was opened for.
struct JobDialogFor {
  std::string name;  // as listed; empty for a new job
  std::shared_ptr<serv::Job> job;
  bool edit = false;
};

struct JobDialogResult {
  bool close = false;  // OK succeeded: the dialog closes
  std::string label;   // when not empty: the text for the message label
};

struct ManagerSettings {
  // Job file names that differ only in letter case name one file (Windows).
  bool caseInsensitiveNames = false;
};

class Manager {
 public:
  Manager(serv::Runtime& rt, EventQueue& events, Screen& screen, ManagerSettings settings = {});

  void SetTaskCommands(std::unique_ptr<TaskCommands> tasks) { tasks_ = std::move(tasks); }

  // Everything the windows code runs for the user goes through Within: the
  // job-server events wait while a command (or a message box inside it)
  // runs and are applied in order once the outermost one has returned.
  void Within(const std::function<void()>& f);
  // The GUI thread was woken: applies the pending events unless a command
  // is running.
  void Wake();
  // The command states and lists at start: nothing runs, row 0 selected.
  void Start();

  // The command, list and dialog handlers (each inside Within).
  void Command(Cmd cmd);
  void JobListClick();
  void JobListDoubleClick();
  void TaskListClick();
  void TaskListDoubleClick();
  JobDialogResult JobDialogOk(const JobDialogFor& dlg, const JobFields& fields);

  // Views.
  std::pair<std::string, std::shared_ptr<serv::Job>> selectedJob();
  std::shared_ptr<serv::Runner> selectedTask();
  void updateViews(bool running);
  void enableDisable();
  void refreshJobs(int index);
  void refreshTasks(int index);
  void refreshLogs();

  // The selected job and the place of the selected task in its task list,
  // the task found by identity; none without a job, a task, or when the job
  // does not hold the task.
  struct SelTask {
    std::string name;
    std::shared_ptr<serv::Job> job;
    int index = 0;
  };
  std::optional<SelTask> getSelTaskIndex();

  // The job dialog's checks of a name, each refusal with its message:
  // characters that job names may not hold, and a name another loaded job
  // has. Exposed for the dialog's tests.
  bool NameAllowed(const std::string& name) const;
  bool NameTaken(const std::string& name, const serv::Job* self) const;

  serv::Runtime& runtime() { return rt_; }
  Screen& screen() { return screen_; }
  std::mutex& gum() { return gum_; }
  const std::vector<std::shared_ptr<JobItem>>& jobs() const { return jobs_; }
  int depth() const { return depth_; }

  // The About text.
  static std::string AboutText();

 private:
  void apply(const PendingEvent& ev);
  void drain();
  bool sameName(const std::string& a, const std::string& b) const;
  void setGroup(std::initializer_list<Cmd> cmds, bool on);
  void newJob();
  void editJob();
  void delJob();
  void runJob();
  void runJobAll();
  void runJobTask();
  void stopJob();
  void clearLog();

  serv::Runtime& rt_;
  EventQueue& events_;
  Screen& screen_;
  ManagerSettings settings_;
  std::unique_ptr<TaskCommands> tasks_;
  std::vector<std::shared_ptr<JobItem>> jobs_;
  std::mutex gum_;
  int depth_ = 0;
};

}  // namespace vngui
