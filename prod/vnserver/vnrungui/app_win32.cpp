/*
 * Builds the main window and ties it to the Manager. The constructor opens the settings folder,
 * then creates and preloads the runtime, then creates the Manager before the menus, toolbar and
 * three list views whose handlers call it. Each menu item and toolbar button is stored under its
 * Cmd, so SetEnabled can switch both for one command. The lists are docked left to right with two
 * resizers, and a saved layout can replace the start sizes. Job-server events reach the GUI thread
 * through events_ and a hidden Waker that turns the posted message into Manager::Wake, and closing
 * saves the layout before ending the toolkit loop.
 */
#include "prod/vnserver/vnrungui/app_win32.hpp"

#include "lib/base/log.hpp"
#include "lib/exe/appdata.hpp"
#include "lib/fenra/gdi.hpp"
#include "prod/vnserver/vnrungui/rows.hpp"
#include "prod/vnserver/vnrungui/start.hpp"

namespace vngui {

using fenra::ModControl;
using fenra::NoShortcut;
using fenra::Shortcut;

// Only kWakeMessage is handled here: it runs onWake when one is set and returns 0. Every other
// message goes to the default window procedure.
LRESULT Waker::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kWakeMessage) {
    if (onWake) onWake();
    return 0;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

App::App() {
  fenra::AppIconID = kAppIcon;

  // On failure the user is told, but start-up goes on and the layout path is built from whatever
  // folder came back.
  auto [folder, err] = exe::EnsureAppDataPath("quorvel", "vnserver");
  if (err) fenra::MsgBox(nullptr, "Error", "Unable to open AppData folder. Please contact support.", MB_ICONERROR);
  layoutFile_ = LayoutFile(folder);

  rtm = serv::NewRuntime();
  (void)EnsureJobFolder(rtm->ConfigPath());
  // Notifications from the runtime's threads only pile up in events_ until SetWake below, which
  // then wakes once for any that came early.
  rtm->Notify = events_.Hook();
  // A preload error is shown but does not stop start-up.
  if (base::Error perr = rtm->Preload()) fenra::MsgBox(nullptr, "Error", ListText(perr.message()), MB_ICONERROR);

  mw = fenra::NewForm(nullptr);
  mw->SetSize(1100, 600);
  mw->SetText("Quorvel VN Server");

  // The manager exists before any control can fire an event.
  mgr_ = std::make_unique<Manager>(*rtm, events_, *this, ManagerSettings{.caseInsensitiveNames = true});
  mgr_->SetTaskCommands(NewTaskCommands(*this));

  // The handlers these builders bind call mgr_, so the manager has to exist before them.
  buildMenus();
  buildToolbar();
  buildLists();

  mw->Center();
  mw->Show();

  dock = fenra::NewSimpleDock(mw);
  vrLeft = fenra::NewVResizer(mw);
  vrLeft->SetControl(viewLeft, viewCenter, fenra::DockLeft, 40);
  vrRight = fenra::NewVResizer(mw);
  vrRight->SetControl(viewCenter, viewRight, fenra::DockLeft, 40);
  // The controls are docked in this order: the toolbar on top, then the left list, a splitter, the
  // center list, a splitter, and the right list filling the rest.
  dock->Dock(toolbar, fenra::DockTop);
  dock->Dock(viewLeft, fenra::DockLeft);
  dock->Dock(vrLeft, fenra::DockLeft);
  dock->Dock(viewCenter, fenra::DockLeft);
  dock->Dock(vrRight, fenra::DockLeft);
  dock->Dock(viewRight, fenra::DockFill);

  (void)dock->LoadStateFile(layoutFile_);  // a missing or damaged layout keeps the sizes above

  mw->OnClose().Bind([this](fenra::Event*) { CloseBox(); });
  dock->Update();

  // Job-server events wake the GUI thread through one posted message.
  waker_ = std::make_shared<Waker>();
  // It is a child of mw without WS_VISIBLE, so it stays hidden and lives only as long as the main
  // window.
  waker_->InitWindow("vngui_Waker", mw, 0, WS_CHILD);
  fenra::RegMsgHandler(waker_);
  waker_->onWake = [this] { mgr_->Wake(); };
  // Only the raw handle is captured, so the wake function called from job threads touches no
  // toolkit object, and PostMessageW does not block.
  HWND wake_to = waker_->Handle();
  events_.SetWake([wake_to] { PostMessageW(wake_to, Waker::kWakeMessage, 0, 0); });

  // Started last, once the wake path is in place.
  mgr_->Start();
}

void App::buildMenus() {
  auto menu = mw->NewMenu();
  // Each item is stored under its Cmd. A command bound twice would keep only its last item in
  // menuItems.
  auto item = [this](const std::shared_ptr<fenra::MenuItem>& sub, const char* text, Shortcut key, Cmd cmd) {
    auto it = sub->AddItem(text, key);
    it->OnClick().Bind([this, cmd](fenra::Event*) { mgr_->Command(cmd); });
    menuItems[cmd] = it;
  };
  auto job = menu->AddSubMenu("Job");
  item(job, "New", Shortcut{ModControl, 'N'}, Cmd::NewJob);
  item(job, "Edit", Shortcut{ModControl, 'O'}, Cmd::EditJob);
  item(job, "Delete", NoShortcut, Cmd::DelJob);
  job->AddSeparator();
  item(job, "Run", Shortcut{ModControl, VK_F5}, Cmd::RunJob);
  item(job, "Run All", Shortcut{0, VK_F5}, Cmd::RunJobAll);
  item(job, "Run Selected Task", Shortcut{0, VK_F6}, Cmd::RunJobTask);
  item(job, "Stop", Shortcut{ModControl, '8'}, Cmd::StopJob);
  item(job, "Stop All", Shortcut{0, VK_F8}, Cmd::StopJobAll);
  job->AddSeparator();
  item(job, "Clear Log", Shortcut{ModControl, 'L'}, Cmd::ClearLog);
  job->AddSeparator();
  item(job, "Close", Shortcut{ModControl, 'Q'}, Cmd::Close);
  auto task = menu->AddSubMenu("Task");
  item(task, "Add", Shortcut{ModControl, 'A'}, Cmd::NewTask);
  item(task, "Edit", NoShortcut, Cmd::EditTask);
  item(task, "Delete", Shortcut{ModControl, 'D'}, Cmd::DelTask);
  task->AddSeparator();
  item(task, "Down", NoShortcut, Cmd::DownTask);
  item(task, "Up", NoShortcut, Cmd::UpTask);
  auto help = menu->AddSubMenu("Help");
  item(help, "About", NoShortcut, Cmd::About);
  menu->Show();
}

void App::buildToolbar() {
  toolbar = fenra::NewToolbar(mw);
  auto icons = fenra::NewImageList(16, 16);
  // Icons are added in kToolbarIcons order, so a button's image number is a position in that
  // array: "Run" uses 1, the second entry, and "Clear Log" uses 8, the ninth and last.
  for (uint16_t id : kToolbarIcons) icons->AddResIcon(id);
  toolbar->SetImageList(icons);
  auto button = [this](const char* text, int image, Cmd cmd) {
    auto b = toolbar->AddButton(text, image);
    b->OnClick().Bind([this, cmd](fenra::Event*) { mgr_->Command(cmd); });
    buttons[cmd] = b;
  };
  button("New Job", 0, Cmd::NewJob);
  button("Clear Log", 8, Cmd::ClearLog);
  toolbar->AddSeparator();
  button("Run", 1, Cmd::RunJob);
  button("Stop", 2, Cmd::StopJob);
  toolbar->AddSeparator();
  button("Add Task", 3, Cmd::NewTask);
  button("Edit Task", 4, Cmd::EditTask);
  button("Delete Task", 5, Cmd::DelTask);
  toolbar->AddSeparator();
  button("Down", 6, Cmd::DownTask);
  button(" Up ", 7, Cmd::UpTask);
  toolbar->Show();
}

void App::buildLists() {
  // Every list gets its own width, a height of 300, full-row selection and no label editing.
  // Columns are added in the order given.
  auto make = [this](int width, std::initializer_list<std::pair<const char*, int>> columns) {
    auto lv = fenra::NewListView(mw);
    lv->SetSize(width, 300);
    lv->EnableFullRowSelect(true);
    lv->EnableEditLabels(false);
    for (auto [caption, w] : columns) lv->AddColumn(caption, w);
    return lv;
  };
  viewLeft = make(340, {{"Job", 120}, {"Last Error", 210}});
  auto states = fenra::NewImageList(16, 16);
  states->AddResIcon(19);
  states->AddResIcon(21);
  viewLeft->SetImageList(states);
  viewLeft->OnDoubleClick().Bind([this](fenra::Event*) { mgr_->JobListDoubleClick(); });
  viewLeft->OnClick().Bind([this](fenra::Event*) { mgr_->JobListClick(); });

  // The log list has no click handlers, and its third column has an empty caption.
  viewRight = make(450, {{"Timestamp", 120}, {"Message", 130}, {"", 340}});

  viewCenter = make(380, {{"Task", 100}, {"Task Details", 340}});
  viewCenter->OnDoubleClick().Bind([this](fenra::Event*) { mgr_->TaskListDoubleClick(); });
  viewCenter->OnClick().Bind([this](fenra::Event*) { mgr_->TaskListClick(); });

  // The ports wrap the same views that the Manager reaches through Jobs, Tasks and Logs.
  jobsPort_ = std::make_unique<ListViewPort>(viewLeft);
  tasksPort_ = std::make_unique<ListViewPort>(viewCenter);
  logsPort_ = std::make_unique<ListViewPort>(viewRight);
}

void App::SetEnabled(Cmd cmd, bool on) {
  // A control is changed only when its state differs. A command with no menu item or no button is
  // skipped for that kind.
  if (auto it = menuItems.find(cmd); it != menuItems.end() && it->second->Enabled() != on) it->second->SetEnabled(on);
  if (auto it = buttons.find(cmd); it != buttons.end() && it->second->Enabled() != on) it->second->SetEnabled(on);
}

// The boxes go over the main window; the toolkit gives them to the dialog
// open over it, so that the main window stays disabled under that dialog.
void App::Info(const std::string& text) { fenra::MsgBox(mw.get(), "Information", ListText(text), MB_ICONINFORMATION); }

void App::Error(const std::string& text) { fenra::MsgBox(mw.get(), "Error", ListText(text), MB_ICONERROR); }

bool App::OkCancel(const std::string& title, const std::string& text) {
  return fenra::MsgBoxOkCancel(mw.get(), title, ListText(text));
}

void App::CloseBox() {
  // A failed save is only logged, so closing still ends the program.
  mgr_->Within([&] {
    if (base::Error err = dock->SaveStateFile(layoutFile_)) base::Logf("layout not saved: %s\n", err.message());
    fenra::Exit();
  });
}

}  // namespace vngui
