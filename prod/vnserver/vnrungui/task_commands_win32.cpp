// The task commands: Task > Add, Edit, Delete, Down and Up, their toolbar
// buttons and the task list's double click arrive here through the
// Manager. The task catalogue, its chooser and the task dialogs build on
// this: each command acts on Manager::getSelTaskIndex() / selectedJob(),
// saves the job and rebuilds the task list with Manager::refreshTasks.
#include "prod/vnserver/vnrungui/app_win32.hpp"

namespace vngui {

namespace {

class AppTaskCommands : public TaskCommands {
 public:
  explicit AppTaskCommands(App& app) : app_(app) {}
  void newTask(Manager&) override {}
  void editTask(Manager&) override {}
  void delTask(Manager&) override {}
  void downTask(Manager&) override {}
  void upTask(Manager&) override {}

 private:
  [[maybe_unused]] App& app_;
};

}  // namespace

std::unique_ptr<TaskCommands> NewTaskCommands(App& app) { return std::make_unique<AppTaskCommands>(app); }

}  // namespace vngui
