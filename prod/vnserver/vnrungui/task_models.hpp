// The task dialogs without their windows: the catalogue of task types the
// manager creates, each dialog's form (title, size, controls and the record
// members they show), its checks with their messages, what OK writes into
// the record, and the task commands of the Task menu (add, edit, delete,
// down, up) with the saving after every change.
//
// A dialog is described once, as data: the windows code builds its controls
// from the form and hands the values back at OK; the tests drive the same
// forms without windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/serv/record.hpp"
#include "pkg/serv/runner.hpp"
#include "prod/vnserver/vnrungui/manager.hpp"

namespace vngui {

enum class CtlKind {
  Label,         // static text
  Edit,          // one-line edit of a text or number member
  Password,      // one-line edit shown hidden
  MultiEdit,     // multi-line edit
  Check,         // check box of a boolean member
  Combo,         // drop-down list; bound to a boolean member: row 0 true
  Message,       // the message label of refused checks (and test results)
  ShowPassword,  // check box that shows the password field in plain
  Browse,        // "..." button: a picker fills the edit of `field`
  Test,          // database connection test
  Events,        // the schedule's list view of preset texts
  Add,           // the schedule's "Add"
  Delete,        // the schedule's "Delete"
  Ok,
  Cancel,
};

enum class Picker { None, Folder, OpenFile };

struct TaskCtl {
  CtlKind kind = CtlKind::Label;
  int x = 0, y = 0, w = 0, h = 22;
  std::string text;                // label and check text, caption, first message
  std::string field;               // the record member shown (or filled, for Browse)
  std::vector<std::string> items;  // drop-down entries
  Picker picker = Picker::None;
  std::string pickTitle, filter;
};

struct TaskCheck {
  enum Kind { NotEmpty, Number, NotBoth };
  Kind kind = NotEmpty;
  std::string field, field2;
  std::string message;
};

// One dialog's form.
struct TaskForm {
  std::string title;
  int width = 0, height = 0;
  std::vector<TaskCtl> ctls;
  std::vector<TaskCheck> checks;
  // A refused check shows its message in the message label; else in an
  // information box owned by the dialog.
  bool messageInLabel = true;
  // The member whose field takes the input focus.
  std::string focus;
};

// What the dialog's controls hold: texts of the edits (numbers as decimal
// texts), states of the check boxes and boolean drop-downs, the schedule's
// rows (display texts) and the drop-down row of the schedule's presets.
struct TaskValues {
  std::map<std::string, std::string> text;
  std::map<std::string, bool> flag;
  std::vector<std::string> events;
  int preset = 0;
};

struct TaskDialogResult {
  bool close = false;  // OK succeeded: the dialog closes
  std::string label;   // when not empty: the new text of the message label
};

// What a task dialog was opened for: the job (by its listed name) and, when
// it edits one, the task. OK writes there, whatever is selected by then.
struct TaskTarget {
  std::string name;
  std::shared_ptr<serv::Job> job;
  std::shared_ptr<serv::Runner> task;  // none for a new task
};

// The selected job with `task`.
TaskTarget SelectedTarget(Manager& mgr, std::shared_ptr<serv::Runner> task);

// One open task dialog: its form and the record it edits (a new record,
// which only the dialog holds until OK, or the job's live record).
class TaskDialog {
 public:
  TaskDialog(TaskForm form, std::shared_ptr<serv::Record> record, bool is_new)
      : form_(std::move(form)), record_(std::move(record)), isNew_(is_new) {}

  const TaskForm& form() const { return form_; }
  const std::shared_ptr<serv::Record>& record() const { return record_; }
  bool isNew() const { return isNew_; }
  bool isSchedule() const;
  const TaskTarget& target() const { return target_; }
  void OpenFor(TaskTarget target) { target_ = std::move(target); }

  // The controls' values as the dialog opens.
  TaskValues Values() const;
  // The first failing check's message; empty when every check passes.
  std::string Check(const TaskValues& v) const;
  // Writes the values of every bound control into the record.
  void Write(const TaskValues& v) const;

  // OK: checks (a refusal shows its message where the form says and keeps
  // the record), writes, and hands the record to addTaskInJob or
  // updateTaskInJob with the dialog's target.
  TaskDialogResult Ok(Manager& mgr, const TaskValues& v) const;

  // The schedule's "Add" of preset v.preset: appends its text to v.events,
  // or answers the message for a preset already listed.
  std::string AddPreset(TaskValues& v) const;

  // The database dialogs' Test: the message label's new text.
  static std::string TestConnection(const std::string& conn,
                                    const std::function<base::Error(const std::string&)>& try_conn);

 private:
  TaskForm form_;
  std::shared_ptr<serv::Record> record_;
  bool isNew_;
  TaskTarget target_;
};

// What the task commands need of the windows: the chooser and the task
// dialogs, each shown and left open (the calls return at once).
class TaskWindows {
 public:
  virtual ~TaskWindows() = default;
  // Shows the chooser over `names` with row `selected` chosen; OK calls
  // `chosen` with the chosen row (-1 for none).
  virtual void ShowChooser(const std::vector<std::string>& names, int selected, std::function<void(int)> chosen) = 0;
  virtual void ShowTaskDialog(std::shared_ptr<TaskDialog> dlg) = 0;
};

// One row of the catalogue.
struct task {
  std::string longName;  // shown in the chooser
  std::string name;      // task-type key of new tasks
  int typ = 0;           // the row's place
  // Opens the dialog of a new task (no task) or of the given one.
  std::function<void(Manager&, TaskWindows&, std::shared_ptr<serv::Runner>)> editFunc;
};

// The 19 task types the manager creates, in chooser order.
const std::vector<task>& taskList();

// The dialog for a new task of task-type key `key` (file operations: of
// action `action`, titled `title`), or for editing `task`; none when the
// task's record is not of the key's type (a damaged job file). The caller
// gives it its target.
std::shared_ptr<TaskDialog> NewTaskDialog(const std::string& key, std::shared_ptr<serv::Runner> task,
                                          const std::string& title = "", int64_t action = 0);

// The file operation dialog of an action, by title: copy, move and move
// sequential have a destination.
std::shared_ptr<TaskDialog> NewFileOpDialog(std::shared_ptr<serv::Runner> task, const std::string& title,
                                            int64_t action);

// The task commands.
void showTaskDlg(Manager& mgr, TaskWindows& wins);
void newTask(Manager& mgr, TaskWindows& wins);
void editTask(Manager& mgr, TaskWindows& wins);
void delTask(Manager& mgr);
void downTask(Manager& mgr);
void upTask(Manager& mgr);
// Appends `task` to the target's job, or puts it in the place of the
// target's task (nothing when the job no longer holds it), and saves the job.
void addTaskInJob(Manager& mgr, const TaskTarget& target, std::shared_ptr<serv::Runner> task);
void updateTaskInJob(Manager& mgr, const TaskTarget& target, std::shared_ptr<serv::Runner> task);

// The task commands for Manager::SetTaskCommands over the given windows.
class CoreTaskCommands : public TaskCommands {
 public:
  explicit CoreTaskCommands(TaskWindows& wins) : wins_(wins) {}
  void newTask(Manager& m) override { vngui::newTask(m, wins_); }
  void editTask(Manager& m) override { vngui::editTask(m, wins_); }
  void delTask(Manager& m) override { vngui::delTask(m); }
  void downTask(Manager& m) override { vngui::downTask(m); }
  void upTask(Manager& m) override { vngui::upTask(m); }

 private:
  TaskWindows& wins_;
};

}  // namespace vngui
