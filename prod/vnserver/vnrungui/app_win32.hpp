// The manager's main window over the window toolkit: the menus, the
// toolbar, the three docked lists with their splitters, the wake-up of the
// GUI thread for job-server events, and the two ways out. Everything the
// window shows and enables comes from the Manager.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <map>
#include <memory>
#include <string>

#include "lib/fenra/controls.hpp"
#include "lib/fenra/dock.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/listview.hpp"
#include "lib/fenra/menu.hpp"
#include "lib/fenra/toolbar.hpp"
#include "pkg/serv/runtime.hpp"
#include "prod/vnserver/vnrungui/event_queue.hpp"
#include "prod/vnserver/vnrungui/manager.hpp"

namespace vngui {

// Resource identifiers of the program's icon groups.
inline constexpr uint16_t kAppIcon = 17;
inline constexpr uint16_t kToolbarIcons[] = {19, 21, 23, 25, 27, 29, 31, 33, 35};

// One list view as the manager sees it.
class ListViewPort : public ListPort {
 public:
  explicit ListViewPort(std::shared_ptr<fenra::ListView> lv) : lv_(std::move(lv)) {}
  void BeginUpdate() override { lv_->BeginUpdate(); }
  void EndUpdate() override { lv_->EndUpdate(); }
  void Clear() override { lv_->DeleteAllItems(); }
  void Add(fenra::RowPtr row) override { lv_->AddItem(std::move(row)); }
  void Update(const fenra::RowPtr& row) override { lv_->UpdateItem(row); }
  int Count() override { return lv_->ItemCount(); }
  int SelectedIndex() override { return lv_->SelectedIndex(); }
  fenra::RowPtr SelectedItem() override { return lv_->SelectedItem(); }
  void Select(int index) override {
    // -1 would select every row.
    if (index >= 0) lv_->SetSelectedIndex(index);
  }
  fenra::ListView& view() { return *lv_; }

 private:
  std::shared_ptr<fenra::ListView> lv_;
};

// A hidden child of the main window that receives the one posted wake-up.
class Waker : public fenra::ControlBase {
 public:
  static constexpr UINT kWakeMessage = WM_APP + 1;
  std::function<void()> onWake;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
};

class App : public Screen {
 public:
  // Start-up from the settings folder to the filled lists (the toolkit has
  // started): the runtime is created here over the job folder that the
  // environment names.
  App();
  ~App() override = default;

  // ListPort, messages and the rest for the manager.
  ListPort& Jobs() override { return *jobsPort_; }
  ListPort& Tasks() override { return *tasksPort_; }
  ListPort& Logs() override { return *logsPort_; }
  void SetEnabled(Cmd cmd, bool on) override;
  void Invalidate() override { mw->Invalidate(false); }
  void Info(const std::string& text) override;
  void Error(const std::string& text) override;
  bool OkCancel(const std::string& title, const std::string& text) override;
  void ShowJobDialog(const std::string& name, std::shared_ptr<serv::Job> job, bool edit) override;
  void Quit() override { fenra::Exit(); }

  // The close box: saves the layout, then ends the loop.
  void CloseBox();

  Manager& manager() { return *mgr_; }
  serv::Runtime& runtime() { return *rtm; }
  const std::string& layoutFile() const { return layoutFile_; }

  std::unique_ptr<serv::Runtime> rtm;
  std::shared_ptr<fenra::Form> mw;
  std::shared_ptr<fenra::ListView> viewLeft, viewCenter, viewRight;
  std::shared_ptr<fenra::VResizer> vrLeft, vrRight;
  std::shared_ptr<fenra::Toolbar> toolbar;
  std::shared_ptr<fenra::SimpleDock> dock;
  std::map<Cmd, std::shared_ptr<fenra::MenuItem>> menuItems;
  std::map<Cmd, std::shared_ptr<fenra::ToolButton>> buttons;
  // The job dialog while it is open.
  std::shared_ptr<fenra::Dialog> jobDialog;

 private:
  void buildMenus();
  void buildToolbar();
  void buildLists();

  std::string layoutFile_;
  EventQueue events_;
  std::unique_ptr<Manager> mgr_;
  std::unique_ptr<ListViewPort> jobsPort_, tasksPort_, logsPort_;
  std::shared_ptr<Waker> waker_;
};

// Where the task commands and task dialogs go: the Task menu, its toolbar
// buttons and the task list's double click call the TaskCommands this
// returns (task_commands_win32.cpp).
std::unique_ptr<TaskCommands> NewTaskCommands(App& app);

}  // namespace vngui
