// Shows a form docked as the desktop manager's main window is, so that a
// screenshot can be taken: menu bar, toolbar, a list on the left and two
// lists on the right with a splitter between each two.
//   fenra_dock_shot READY DONE
// (READY and DONE as for fenra_shot).
#include "lib/fenra/w32/w32.hpp"

#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/dock.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/listview.hpp"
#include "lib/fenra/menu.hpp"
#include "lib/fenra/shot.hpp"
#include "lib/fenra/toolbar.hpp"

namespace {

// A list row with fixed texts, one per column, and an index into the list's image list.
struct Row : fenra::ListItem {
  std::vector<std::string> texts;
  int image = 0;
  Row(std::vector<std::string> t, int img) : texts(std::move(t)), image(img) {}
  int ImageIndex() override { return image; }
  std::vector<std::string> Text() override { return texts; }
};

// Loads a predefined system icon; no module handle is passed.
fenra::Icon SystemIcon(LPCWSTR id) { return fenra::Icon(LoadIconW(nullptr, id)); }

std::shared_ptr<fenra::ListView> List(std::shared_ptr<fenra::Form> form, int width,
                                      std::vector<std::pair<const char*, int>> columns) {
  // Each list gets the given width and a height of 300. Left-docked lists keep their width and
  // take the client height, and the fill list is resized both ways.
  auto lv = fenra::NewListView(form);
  lv->SetSize(width, 300);
  lv->EnableFullRowSelect(true);
  lv->EnableEditLabels(false);
  for (auto [caption, w] : columns) lv->AddColumn(caption, w);
  return lv;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Needs READY and DONE after the program name; with fewer arguments it exits with 2.
  if (argc < 3) return 2;
  // When not yet in the screenshot desktop, hands over to shot::RunInDesktop at 960x560 and
  // returns its result.
  if (!fenra::shot::InDesktop()) return fenra::shot::RunInDesktop(L"960x560");

  using fenra::Shortcut;
  fenra::Start();
  auto form = fenra::NewForm(nullptr);
  form->SetText("Docked lists");
  form->SetPos(20, 20);
  form->SetSize(920, 500);

  auto menu = form->NewMenu();
  auto job = menu->AddSubMenu("Job");
  job->AddItem("New", Shortcut{fenra::ModControl, 'N'});
  job->AddItem("Edit", Shortcut{fenra::ModControl, 'O'});
  job->AddSeparator();
  // Run and Run All share F5; only the Control modifier tells them apart.
  job->AddItem("Run", Shortcut{fenra::ModControl, VK_F5});
  job->AddItem("Run All", Shortcut{0, VK_F5});
  auto task = menu->AddSubMenu("Task");
  task->AddItem("Add", Shortcut{fenra::ModControl, 'A'});
  auto help = menu->AddSubMenu("Help");
  help->AddItem("About", fenra::NoShortcut);
  menu->Show();

  auto bar = fenra::NewToolbar(form);
  // The icon order fixes the indices AddButton uses below: 0 application, 1 information, 2
  // warning, 3 error, 4 question.
  auto icons = fenra::NewImageList(16, 16);
  for (LPCWSTR id : {IDI_APPLICATION, IDI_INFORMATION, IDI_WARNING, IDI_ERROR, IDI_QUESTION}) {
    icons->AddIcon(SystemIcon(id));
  }
  bar->SetImageList(icons);
  bar->AddButton("New Job", 0);
  bar->AddButton("Clear Log", 4);
  bar->AddSeparator();
  bar->AddButton("Run", 1);
  // AddButton returns the button, so Stop is disabled in place.
  bar->AddButton("Stop", 3)->SetEnabled(false);
  bar->AddSeparator();
  bar->AddButton("Add Task", 0);
  bar->AddButton("Edit Task", 2);
  bar->Show();

  auto jobs = List(form, 270, {{"Job", 115}, {"Last Error", 150}});
  auto job_icons = fenra::NewImageList(16, 16);
  // The jobs list has its own image list, and each Row's image picks index 0 or 1 from it.
  job_icons->AddIcon(SystemIcon(IDI_APPLICATION));
  job_icons->AddIcon(SystemIcon(IDI_INFORMATION));
  jobs->SetImageList(job_icons);
  auto tasks = List(form, 290, {{"Task", 75}, {"Task Details", 210}});
  auto logs = List(form, 300, {{"Timestamp", 125}, {"Message", 80}, {"", 110}});

  // BeginUpdate and EndUpdate bracket the batch of AddItem calls on jobs and logs; tasks is filled
  // without them.
  jobs->BeginUpdate();
  jobs->AddItem(std::make_shared<Row>(std::vector<std::string>{"850-import.json", ""}, 1));
  jobs->AddItem(std::make_shared<Row>(std::vector<std::string>{"997-acks.json", "Translator failed"}, 0));
  jobs->AddItem(std::make_shared<Row>(std::vector<std::string>{"nightly-ftp.json", ""}, 0));
  jobs->EndUpdate();
  jobs->SetSelectedIndex(0);
  tasks->AddItem(std::make_shared<Row>(std::vector<std::string>{"Download", "ftp edi.example.com /out to in"}, 0));
  tasks->AddItem(std::make_shared<Row>(std::vector<std::string>{"Validate", "in\\*.x12, report to reports"}, 0));
  tasks->AddItem(std::make_shared<Row>(std::vector<std::string>{"Translate", "850.vnmap to out"}, 0));
  tasks->AddItem(std::make_shared<Row>(std::vector<std::string>{"Mail", "errors to edi@example.com"}, 0));
  tasks->SetSelectedIndex(1);
  const char* messages[][2] = {{"Validated", "in\\po_0012.x12"}, {"Downloaded", "in\\po_0012.x12"},
                               {"Translated", "out\\po_0011.csv"}, {"Started", ""}};
  logs->BeginUpdate();
  for (int i = 0; i < 12; i++) {
    auto m = messages[i % 4];
    char ts[32];
    // Row i gets minute 59-i and second (i*7)%60, e.g. i=3 gives 56 and 21; its message cycles
    // through the four entries by i%4.
    wsprintfA(ts, "2024-05-02 02:%02d:%02d", 59 - i, (i * 7) % 60);
    logs->AddItem(std::make_shared<Row>(std::vector<std::string>{ts, m[0], m[1]}, 0));
  }
  logs->EndUpdate();

  // Shown before docking: controls of a hidden form are not visible, and PlaceLayout skips
  // invisible children.
  form->Show();
  auto dock = fenra::NewSimpleDock(form);
  auto vr_left = fenra::NewVResizer(form);
  // Both splitters use DockLeft, so a drag widens or narrows the list on their left, never below
  // 40.
  vr_left->SetControl(jobs, tasks, fenra::DockLeft, 40);
  auto vr_right = fenra::NewVResizer(form);
  vr_right->SetControl(tasks, logs, fenra::DockLeft, 40);
  dock->Dock(bar, fenra::DockTop);
  dock->Dock(jobs, fenra::DockLeft);
  dock->Dock(vr_left, fenra::DockLeft);
  dock->Dock(tasks, fenra::DockLeft);
  dock->Dock(vr_right, fenra::DockLeft);
  // Docking order: toolbar on top, then left to right the jobs, a splitter, the tasks and a
  // splitter, with the logs filling the rest.
  dock->Dock(logs, fenra::DockFill);
  // A single explicit Update places everything before the picture is held.
  dock->Update();
  jobs->SetFocus();
  // HoldForPicture gets the form's handle through a callback rather than as a value.
  return fenra::shot::HoldForPicture(argv[1], argv[2], [&] { return form->Handle(); });
}
