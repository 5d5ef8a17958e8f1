// The main window stays disabled under every dialog under Wine, driven with
// real input: each dialog that shows a message box or has a "..." picker
// opens its box, the box is owned by the dialog, and once it has gone the
// main window is still disabled, the dialog is in front and a click on
// another job's row changes nothing. The pause task's edit then goes on with
// OK and writes into its own job only.
#include "lib/fenra/w32/w32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/utf.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/gui_test_jobs.hpp"
#include "prod/vnserver/vnrungui/task_dialogs_win32.hpp"

namespace vngui {
namespace {

using fenra::guitest::ClickAt;
using fenra::guitest::ClickCenter;
using fenra::guitest::Keys;
using fenra::guitest::WaitFor;
using namespace guitest;

std::string Text(HWND h) { return fenra::w32::GetWindowText(h); }

std::string ClassOf(HWND h) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  std::u16string u(reinterpret_cast<const char16_t*>(cls));
  return base::Utf8(u);
}

// Types letters and digits, a key press each.
void Type(const std::string& keys) {
  for (char c : keys) Keys({static_cast<WORD>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)});
}

// The main window over two jobs: "a-pause" (a log and a pause of 600
// seconds) and "b-other" (two logs).
App& TheApp() {
  static App* app = [] {
    WriteJob("a-pause.json", {LogTask("A1"), PauseTask(600)});
    WriteJob("b-other.json", {LogTask("B1"), LogTask("B2 must survive")});
    return new App();
  }();
  return *app;
}

// The row of a job in the job list, -1 when not listed.
int JobRow(App& app, const std::string& name) {
  for (int i = 0; i < app.viewLeft->ItemCount(); i++) {
    wchar_t buf[256] = {};
    LVITEMW it{};
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(app.viewLeft->Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    if (std::u16string(reinterpret_cast<const char16_t*>(buf)) == base::Utf16(name)) return i;
  }
  return -1;
}

// A screen point on the text of a row of a list view.
POINT RowPoint(HWND lv, int row) {
  RECT r{};
  r.left = LVIR_LABEL;
  SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return fenra::guitest::ScreenOf(lv, r.left + 10, (r.top + r.bottom) / 2);
}

// Selects one row only, as a click would.
void SelectRow(App& app, fenra::ListView& lv, int row, bool jobs) {
  lv.setItemState(-1, 0, LVIS_SELECTED);
  lv.SetSelectedIndex(row);
  if (jobs) {
    app.manager().JobListClick();
  } else {
    app.manager().TaskListClick();
  }
}

// A message box or picker of this process: the system's dialog class.
struct BoxSeen {
  bool seen = false;
  bool mainEnabled = true;
  bool closedByKey = false;
  HWND owner = nullptr;
  std::string title;
  std::string texts;  // the box's texts, a line each
};

// Watches, from its own thread, for the box that the GUI thread opens (the
// GUI thread stays inside the box until it closes): notes what it sees,
// then closes it with Escape.
class BoxWatcher {
 public:
  explicit BoxWatcher(HWND main) : thread_([this, main] { run(main); }) {}
  ~BoxWatcher() { thread_.join(); }
  bool done() const { return done_.load(); }
  // Read once done() holds.
  const BoxSeen& seen() const { return seen_; }

 private:
  static HWND FindBox() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND h, LPARAM out) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          if (pid != GetCurrentProcessId() || !IsWindowVisible(h) || ClassOf(h) != "#32770") return TRUE;
          *reinterpret_cast<HWND*>(out) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  // Waits on this thread, which serves no windows.
  static bool Until(const std::function<bool()>& f, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Sleep(10);
    }
    return true;
  }
  void run(HWND main) {
    HWND box = nullptr;
    if (Until([&] { return (box = FindBox()) != nullptr; }, fenra::guitest::kDeadlineMs)) {
      seen_.seen = true;
      seen_.mainEnabled = IsWindowEnabled(main) != 0;
      seen_.owner = GetWindow(box, GW_OWNER);
      seen_.title = Text(box);
      EnumChildWindows(
          box,
          [](HWND c, LPARAM out) -> BOOL {
            if (ClassOf(c) == "Static" && !Text(c).empty()) *reinterpret_cast<std::string*>(out) += Text(c) + "\n";
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&seen_.texts));
      auto gone = [box] { return !IsWindow(box) || !IsWindowVisible(box); };
      if (Until([box] { return GetForegroundWindow() == box; }, 10000)) {
        Keys({VK_ESCAPE});
        seen_.closedByKey = Until(gone, 10000);
      }
      if (!seen_.closedByKey) {
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        Until(gone, 10000);
      }
    }
    done_.store(true);
  }

  BoxSeen seen_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The dialog that is open: its window, buttons and one of its fields.
struct OpenDialog {
  HWND dlg = nullptr, ok = nullptr, cancel = nullptr, field = nullptr;
};

// `field` names a task dialog's member; the job dialog has its name only.
OpenDialog Current(App& app, const std::string& field) {
  OpenDialog d;
  if (auto* w = TheTaskWindows() ? TheTaskWindows()->open() : nullptr) {
    d.dlg = w->dlg->Handle();
    d.ok = w->ok->Handle();
    d.cancel = w->cancel->Handle();
    if (auto it = w->fields.find(field); it != w->fields.end()) d.field = it->second->Handle();
    return d;
  }
  if (app.jobDialog == nullptr) return d;
  d.dlg = app.jobDialog->Handle();
  for (HWND h = GetWindow(d.dlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (ClassOf(h) == "Edit" && d.field == nullptr) d.field = h;
    if (Text(h) == "OK") d.ok = h;
    if (Text(h) == "Cancel") d.cancel = h;
  }
  return d;
}

std::string OpenTitle(App& app) {
  OpenDialog d = Current(app, "");
  return d.dlg ? Text(d.dlg) : "";
}

// The "..." button on the row of `field`.
HWND PickerOf(HWND dlg, HWND field) {
  RECT f{};
  GetWindowRect(field, &f);
  for (HWND h = GetWindow(dlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(h, &r);
    if (Text(h) == "..." && r.top == f.top) return h;
  }
  return nullptr;
}

int Row(const std::string& long_name) {
  for (const task& t : taskList()) {
    if (t.longName == long_name) return t.typ;
  }
  return -1;
}

// One dialog and the box it shows. `open` is a catalogue row (a new task
// through the chooser), "edit pause" (Task > Edit on a-pause's pause) or
// "Job" (Job > New).
struct BoxCase {
  const char* open;
  const char* title;
  const char* field;
  const char* value;  // put in `field` before OK; null: the picker of `field`
  const char* box;    // the box's text; the picker's title (empty: not checked)
  const char* typed;  // typed into `field` after the box
  bool ok;            // ends with OK (else Cancel)
};

const BoxCase kCases[] = {
    {"edit pause", "Pause Task", "Seconds", "abc", "Seconds has to be a number", "42", true},
    {"Log", "Log Task", "Text", "", "Missing text for the message", "q", false},
    {"Execute Program", "Executable Task", "Cmd", "", "Missing executable command", "q", false},
    {"Execute Program", "Executable Task", "Cmd", nullptr, "Executable Program", "q", false},
    {"Custom", "Custom Task", "Cmd", "", "Missing executable command", "q", false},
    {"Custom", "Custom Task", "Cmd", nullptr, "Executable Program", "q", false},
    {"Job", "Job", "", "", "Missing job name", "q", false},
    {"Job", "Job", "", "a:b", "Not allowed characters \":,.?\" in job name", "q", false},
    {"Job", "Job", "", "B-Other", "A job named \"B-Other.json\" already exists", "q", false},
    {"File Copy", "File Copy Task", "DestDir", nullptr, "", "q", false},
    {"File Delete", "File Delete Task", "Dir", nullptr, "", "q", false},
    {"File Move", "File Move Task", "Dir", nullptr, "", "q", false},
    {"File Polling", "File Polling Task", "Dir", nullptr, "", "q", false},
    {"File Watch", "File Watch Task", "Dir", nullptr, "", "q", false},
    {"FTP", "FTP Task", "Dir", nullptr, "", "q", false},
    {"Validator", "Validation Task", "OutputDir", nullptr, "", "q", false},
    {"Varnel 2.x", "Varnel 2.x Task", "MapFile", nullptr, "Select map file", "q", false},
    {"EDI X12 Split", "EDI X12 Split Task", "InputDir", nullptr, "", "q", false},
    {"Varnel Lite", "Varnel Lite Task", "Output", nullptr, "Select output file", "q", false},
};

void OpenCase(App& app, const BoxCase& c) {
  std::string open = c.open;
  if (open == "Job") {
    app.manager().Command(Cmd::NewJob);
  } else if (open == "edit pause") {
    SelectRow(app, *app.viewCenter, 1, false);
    app.manager().Command(Cmd::EditTask);
  } else {
    app.manager().Command(Cmd::NewTask);
    ASSERT_TRUE(WaitFor("the chooser", [&] { return OpenTitle(app) == "Task"; }));
    auto* w = TheTaskWindows()->open();
    SendMessageW(w->combo->Handle(), CB_SETCURSEL, static_cast<WPARAM>(Row(open)), 0);
    ClickCenter(w->ok->Handle());
  }
  ASSERT_TRUE(WaitFor(std::string("the dialog \"") + c.title + "\"", [&] { return OpenTitle(app) == c.title; }))
      << "open: " << OpenTitle(app);
}

TEST(ModalDialogs, TheMainWindowStaysDisabledUnderEveryDialogsBoxes) {
  App& app = TheApp();
  HWND mw = app.mw->Handle();
  const std::string b_before = files::testing::ReadAll(JobFile("b-other.json"));
  ASSERT_FALSE(b_before.empty());

  for (const BoxCase& c : kCases) {
    SCOPED_TRACE(std::string(c.title) + " / " + (c.value ? "box " + std::string(c.box) : "picker of " + std::string(c.field)));
    // Each dialog opens over the main window with a-pause selected.
    int a_row = JobRow(app, "a-pause.json"), b_row = JobRow(app, "b-other.json");
    ASSERT_GE(a_row, 0);
    ASSERT_GE(b_row, 0);
    SelectRow(app, *app.viewLeft, a_row, true);
    SetForegroundWindow(mw);
    ASSERT_TRUE(WaitFor("the main window in front", [&] { return GetForegroundWindow() == mw; }));
    OpenCase(app, c);
    if (HasFatalFailure()) return;
    OpenDialog d = Current(app, c.field);
    ASSERT_TRUE(d.dlg && d.ok && d.cancel && d.field);
    ASSERT_TRUE(WaitFor("the dialog in front", [&] { return GetForegroundWindow() == d.dlg; }));
    EXPECT_FALSE(IsWindowEnabled(mw)) << "before the box";

    // The box: a refused OK or the picker.
    BoxWatcher watcher(mw);
    if (c.value != nullptr) {
      SetWindowTextW(d.field, Wide(c.value).c_str());
      ClickCenter(d.ok);
    } else {
      HWND picker = PickerOf(d.dlg, d.field);
      ASSERT_NE(picker, nullptr);
      ClickCenter(picker);
    }
    ASSERT_TRUE(WaitFor("the box to come and go", [&] { return watcher.done(); }));
    const BoxSeen& box = watcher.seen();
    ASSERT_TRUE(box.seen) << "no box came";
    EXPECT_EQ(box.owner, d.dlg) << "the box \"" << box.title << "\" is owned by the dialog";
    EXPECT_FALSE(box.mainEnabled) << "while the box is up";
    EXPECT_TRUE(box.closedByKey) << "Escape closes the box";
    if (c.value != nullptr) {
      EXPECT_EQ(box.title, "Information");
      EXPECT_EQ(box.texts, std::string(c.box) + "\n");
    } else if (*c.box != '\0') {
      EXPECT_EQ(box.title, c.box);
    }

    // After the box: the main window still disabled, the dialog in front.
    ASSERT_TRUE(WaitFor("the dialog back in front", [&] { return GetForegroundWindow() == d.dlg; }))
        << "in front: \"" << Text(GetForegroundWindow()) << "\"";
    EXPECT_FALSE(IsWindowEnabled(mw)) << "after the box";
    EXPECT_EQ(OpenTitle(app), c.title);

    // A click on b-other's row, then typing into the dialog: once the typed
    // text is there, the click has been served before it.
    POINT row = RowPoint(app.viewLeft->Handle(), b_row);
    RECT dr{};
    GetWindowRect(d.dlg, &dr);
    ASSERT_FALSE(PtInRect(&dr, row)) << "b-other's row lies under the dialog";
    ClickAt(row.x, row.y);
    SetWindowTextW(d.field, L"");
    ClickCenter(d.field);
    Type(c.typed);
    ASSERT_TRUE(WaitFor(std::string("\"") + c.typed + "\" in the field", [&] { return Text(d.field) == c.typed; }))
        << "the field holds \"" << Text(d.field) << "\"";
    EXPECT_EQ(app.viewLeft->SelectedIndex(), a_row) << "the click on b-other's row was taken";
    EXPECT_EQ(app.manager().selectedJob().first, "a-pause.json");
    EXPECT_EQ(OpenTitle(app), c.title);

    ClickCenter(c.ok ? d.ok : d.cancel);
    ASSERT_TRUE(WaitFor("the dialog to close", [&] { return OpenTitle(app).empty(); }));
    EXPECT_TRUE(IsWindowEnabled(mw)) << "once the dialog has closed";
    EXPECT_EQ(files::testing::ReadAll(JobFile("b-other.json")), b_before);
  }

  // The pause task's OK wrote 42 into its own job; b-other holds its tasks.
  auto a = serv::LoadFile(JobFile("a-pause.json"));
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->Tasks.size(), 2u);
  EXPECT_EQ(dynamic_cast<serv::Pause&>(*a->Tasks[1]).Seconds, 42);
  auto b = app.runtime().List();
  for (const serv::ScriptJob& entry : b) {
    if (entry.Script != "b-other.json") continue;
    ASSERT_EQ(entry.Job->Tasks.size(), 2u);
    EXPECT_EQ(dynamic_cast<serv::Log&>(*entry.Job->Tasks[1]).Text, "B2 must survive");
  }
}

}  // namespace

const char guitest::kFolderPrefix[] = "vngui_modal_";

}  // namespace vngui

int main(int argc, char** argv) { vngui::guitest::RunAndExit(argc, argv); }
