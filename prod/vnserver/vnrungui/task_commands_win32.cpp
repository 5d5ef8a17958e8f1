// The task commands: Task > Add, Edit, Delete, Down and Up, their toolbar
// buttons and the task list's double click arrive here through the
// Manager, which hands them to the presenter's task commands over the
// program's chooser and task dialogs.
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/task_dialogs_win32.hpp"

namespace vngui {

namespace {

class AppTaskCommands : public TaskCommands {
 public:
  explicit AppTaskCommands(App& app) : windows_(app), core_(windows_) {}
  void newTask(Manager& m) override { core_.newTask(m); }
  void editTask(Manager& m) override { core_.editTask(m); }
  void delTask(Manager& m) override { core_.delTask(m); }
  void downTask(Manager& m) override { core_.downTask(m); }
  void upTask(Manager& m) override { core_.upTask(m); }

 private:
  TaskWindowsWin32 windows_;
  CoreTaskCommands core_;
};

}  // namespace

std::unique_ptr<TaskCommands> NewTaskCommands(App& app) { return std::make_unique<AppTaskCommands>(app); }

}  // namespace vngui
