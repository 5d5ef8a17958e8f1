// The task chooser and the task dialogs over the window toolkit. Each
// dialog's controls are built from its form (task_models.hpp); the checks,
// the writing and the task commands are the presenter's.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/fenra/controls.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/listview.hpp"
#include "prod/vnserver/vnrungui/task_models.hpp"

namespace vngui {

class App;

// The controls of the dialog that is open, by what they show.
struct OpenTaskWindow {
  std::shared_ptr<fenra::Dialog> dlg;
  std::shared_ptr<TaskDialog> model;  // none for the chooser
  std::map<std::string, std::shared_ptr<fenra::Controller>> fields;
  std::vector<std::shared_ptr<fenra::Controller>> all;
  std::shared_ptr<fenra::PushButton> ok, cancel, test, add, del;
  std::shared_ptr<fenra::Label> message;
  std::shared_ptr<fenra::ComboBox> combo;  // the chooser's or the schedule's presets
  std::shared_ptr<fenra::ListView> events;
};

class TaskWindowsWin32 : public TaskWindows {
 public:
  explicit TaskWindowsWin32(App& app) : app_(app) {}
  void ShowChooser(const std::vector<std::string>& names, int selected, std::function<void(int)> chosen) override;
  void ShowTaskDialog(std::shared_ptr<TaskDialog> dlg) override;

  // The chooser or task dialog that is open; null when none.
  OpenTaskWindow* open() { return open_ ? open_.get() : nullptr; }

 private:
  void close();
  App& app_;
  std::shared_ptr<OpenTaskWindow> open_, closed_;
};

// The task windows of the running program (made with its task commands).
TaskWindowsWin32* TheTaskWindows();

}  // namespace vngui
