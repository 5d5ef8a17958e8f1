// The desktop manager under Wine: the real main window over a job folder of
// two jobs, driven with real mouse and keyboard input in this process; then
// vnrungui.exe itself, started twice, for the layout kept across starts.
// The tests run in order and share the one main window.
#include "lib/fenra/w32/w32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/base/utf.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/gui_test_jobs.hpp"

namespace vngui {
namespace {

using fenra::guitest::ClickAt;
using fenra::guitest::AnswerBox;
using fenra::guitest::Keys;
using fenra::guitest::ScreenOf;
using fenra::guitest::Settle;
using fenra::guitest::WaitFor;
using namespace guitest;

std::string Text(HWND h) { return fenra::w32::GetWindowText(h); }

// Builds the one App shared by every test in this file on the first call. Dirs() runs before the
// two job files are written, and both files exist before App is constructed, so the window starts
// over a folder of exactly two jobs. The App is never deleted, so its window outlives each test.
App& TheApp() {
  static App* app = [] {
    Dirs();
    // The 600 pause keeps alpha busy after its log row, so the run test can see the running state
    // and stop it by hand.
    WriteJob("alpha.json", {LogTask("hello from alpha"), PauseTask(600)});
    WriteJob("beta.json", {LogTask("beta")});
    return new App();
  }();
  return *app;
}

// Reads column `col` of `row` with LVM_GETITEMTEXTW. Column 0 is the item label and higher columns
// are subitems. Text longer than 511 characters is cut to fit the buffer, and a message that
// copies nothing leaves the zeroed buffer, which gives "".
std::string Cell(fenra::ListView& lv, int row, int col) {
  wchar_t buf[512] = {};
  LVITEMW it{};
  it.iSubItem = col;
  it.pszText = buf;
  it.cchTextMax = 512;
  SendMessageW(lv.Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(buf)));
}

// Only the image index is requested. In these tests 0 is the idle image and 1 the running one.
int Image(fenra::ListView& lv, int row) {
  LVITEMW it{};
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  SendMessageW(lv.Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  return it.iImage;
}

// On input, LVM_GETITEMRECT takes the part of the row to measure in `left` (here the label). It
// returns that rectangle in list client coordinates. The point 10 pixels in from its left edge at
// mid-height is turned into screen coordinates for ClickAt.
POINT RowPoint(fenra::ListView& lv, int row) {
  RECT r{};
  r.left = LVIR_LABEL;
  SendMessageW(lv.Handle(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return ScreenOf(lv.Handle(), r.left + 10, (r.top + r.bottom) / 2);
}

// `index` is the zero-based position of the button on the toolbar; the run test passes 4 for Stop.
// The click lands on the middle of that button's rectangle.
void ClickButton(App& app, int index) {
  RECT r{};
  SendMessageW(app.toolbar->Handle(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
  POINT p = ScreenOf(app.toolbar->Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ClickAt(p.x, p.y);
}

// at() throws for a command that has no menu item. Either the grayed or the disabled bit counts as
// off.
bool MenuEnabled(App& app, Cmd c) {
  auto& item = app.menuItems.at(c);
  UINT state = GetMenuState(item->MenuHandle(), item->ID(), MF_BYCOMMAND);
  return (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

// Waits for the control's text to be `want`.
::testing::AssertionResult HasText(HWND h, const std::string& want) {
  return WaitFor("the text \"" + want + "\"", [&] { return Text(h) == want; }, [&] { return Text(h); });
}

// Waits for the list to show `n` rows.
::testing::AssertionResult RowCount(HWND list, int n) {
  // LVM_GETITEMCOUNT is re-sent on each poll, so the wait sees rows that the window adds later.
  auto rows = [list] { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); };
  return WaitFor(
      std::to_string(n) + " rows in the list", [&] { return rows() == n; },
      [&] { return std::to_string(rows()) + " rows"; });
}

// The controls of the job dialog in creation order, by class.
struct DialogControls {
  std::vector<HWND> edits, checks, labels, buttons;
};
// Walks the dialog's direct children in z-order. Class names are compared without case. Anything
// that is neither Edit nor Static is sorted by style alone.
DialogControls Controls(HWND dlg) {
  DialogControls c;
  for (HWND h = GetWindow(dlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    std::wstring k(cls);
    LONG style = GetWindowLongW(h, GWL_STYLE);
    if (_wcsicmp(k.c_str(), L"Edit") == 0) {
      c.edits.push_back(h);
    } else if (_wcsicmp(k.c_str(), L"Static") == 0) {
      c.labels.push_back(h);
    } else if ((style & 0xF) == BS_AUTOCHECKBOX) {
      c.checks.push_back(h);
    } else {
      c.buttons.push_back(h);
    }
  }
  return c;
}

// Clicks 8 pixels in from the left edge at mid-height, which is where a checkbox draws its box.
void ClickWindow(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  ClickAt(r.left + 8, (r.top + r.bottom) / 2);
}

// Runs first, so this is where the App is created. The later Manager tests rely on alpha being row
// 0.
TEST(Manager, StartsOverTheJobFolderAndShowsTheJobs) {
  App& app = TheApp();
  ASSERT_TRUE(WaitFor("the main window on the screen", [&] { return IsWindowVisible(app.mw->Handle()) != 0; }));
  EXPECT_EQ(Text(app.mw->Handle()), "Quorvel VN Server");
  auto [w, h] = app.mw->Size();
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 600);
  ASSERT_TRUE(RowCount(app.viewLeft->Handle(), 2)) << "the jobs";
  EXPECT_EQ(Cell(*app.viewLeft, 0, 0), "alpha.json");
  EXPECT_EQ(Cell(*app.viewLeft, 1, 0), "beta.json");
  // At start the first job is selected, and the centre list shows that job's two tasks.
  EXPECT_EQ(app.viewLeft->SelectedIndex(), 0);
  EXPECT_EQ(Image(*app.viewLeft, 0), 0);
  ASSERT_TRUE(RowCount(app.viewCenter->Handle(), 2)) << "the first job's tasks";
  EXPECT_EQ(Cell(*app.viewCenter, 0, 0), "log");
  // Column 1 of the pause row shows its 600 as "600 sec.".
  EXPECT_EQ(Cell(*app.viewCenter, 1, 1), "600 sec.");
  // With nothing running, Run, Edit and New are on and both Stop commands are off.
  EXPECT_TRUE(MenuEnabled(app, Cmd::RunJob));
  EXPECT_FALSE(MenuEnabled(app, Cmd::StopJob));
  EXPECT_FALSE(MenuEnabled(app, Cmd::StopJobAll));
  EXPECT_TRUE(MenuEnabled(app, Cmd::EditJob));
  EXPECT_TRUE(MenuEnabled(app, Cmd::NewJob));
  EXPECT_EQ(app.toolbar->Buttons().size(), 12u);
}

TEST(Manager, RunsAndStopsAJobWithStateIconAndLogRows) {
  App& app = TheApp();
  fenra::guitest::Activate(app.mw->Handle());
  // The click selects alpha so that Ctrl+F5 runs that job.
  POINT p = RowPoint(*app.viewLeft, 0);
  ClickAt(p.x, p.y);
  Keys({VK_CONTROL, VK_F5});  // Job > Run
  ASSERT_TRUE(WaitFor("the running image", [&] { return Image(*app.viewLeft, 0) == 1; }));
  ASSERT_TRUE(WaitFor("a log row", [&] { return app.viewRight->ItemCount() >= 1; }));
  // The log row's column 1 only has to contain "log"; column 2 holds the task's message.
  EXPECT_NE(Cell(*app.viewRight, 0, 1).find("log"), std::string::npos) << Cell(*app.viewRight, 0, 1);
  EXPECT_EQ(Cell(*app.viewRight, 0, 2), "hello from alpha");
  // While a job runs, Run and Edit are off and the NewTask toolbar button is disabled.
  EXPECT_FALSE(MenuEnabled(app, Cmd::RunJob));
  EXPECT_TRUE(MenuEnabled(app, Cmd::StopJob));
  EXPECT_TRUE(MenuEnabled(app, Cmd::StopJobAll));
  EXPECT_FALSE(MenuEnabled(app, Cmd::EditJob));
  EXPECT_FALSE(app.buttons.at(Cmd::NewTask)->Enabled());

  // While it runs a double click opens no job dialog.
  ClickAt(p.x, p.y, false, 2);
  EXPECT_EQ(app.jobDialog, nullptr);

  ClickButton(app, 4);  // toolbar "Stop"
  // Stopping must bring RunningCount back to 0. The dialog test opens alpha by double click and
  // checks that F5 ran nothing, so it needs no job left running.
  ASSERT_TRUE(WaitFor("the idle image", [&] { return Image(*app.viewLeft, 0) == 0; }));
  EXPECT_TRUE(MenuEnabled(app, Cmd::RunJob));
  EXPECT_FALSE(MenuEnabled(app, Cmd::StopJobAll));
  EXPECT_EQ(app.runtime().RunningCount(), 0);
}

TEST(Manager, JobDialogChecksAndRenames) {
  App& app = TheApp();
  fenra::guitest::Activate(app.mw->Handle());
  POINT p = RowPoint(*app.viewLeft, 0);
  ClickAt(p.x, p.y);
  // The single click selects alpha; the double click then opens its dialog, which the previous
  // test showed is refused while the job runs.
  ClickAt(p.x, p.y, false, 2);
  ASSERT_TRUE(WaitFor("the job dialog that the double click opens",
                      [&] { return app.jobDialog != nullptr && IsWindowVisible(app.jobDialog->Handle()); }));
  HWND dlg = app.jobDialog->Handle();
  EXPECT_EQ(Text(dlg), "Job");
  EXPECT_FALSE(IsWindowEnabled(app.mw->Handle())) << "main window disabled while the dialog is open";
  // The main menu's shortcuts reach no command while the dialog is open,
  // whatever in the dialog has the focus.
  fenra::guitest::Activate(dlg);
  // Focus is put on the dialog window itself, not on one of its controls.
  SetFocus(dlg);
  Keys({VK_CONTROL, 'N'});
  Keys({VK_F5});
  // If Ctrl+N had reached NewJob, app.jobDialog would now hold a different window.
  EXPECT_EQ(app.jobDialog->Handle(), dlg) << "Ctrl+N opened another job dialog";
  EXPECT_EQ(app.runtime().RunningCount(), 0) << "F5 ran the jobs under the dialog";
  DialogControls c = Controls(dlg);
  ASSERT_EQ(c.edits.size(), 7u);
  ASSERT_EQ(c.checks.size(), 4u);
  // The controls are picked by creation position: the edits are name, server, address, password
  // and recipient, checks[1] is stop on error and checks[2] is email on error.
  HWND name = c.edits[0], server = c.edits[1], addr = c.edits[2], pass = c.edits[3], to = c.edits[4];
  HWND email = c.checks[2];
  HWND message = nullptr, ok = nullptr;
  // The message label is found by its starting text "If enabled"; the test later waits for that
  // label to show the validation errors instead.
  for (HWND l : c.labels) {
    if (Text(l).starts_with("If enabled")) message = l;
  }
  for (HWND b : c.buttons) {
    if (Text(b) == "OK") ok = b;
  }
  ASSERT_NE(message, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(Text(name), "alpha.json");
  EXPECT_EQ(SendMessageW(c.checks[1], BM_GETCHECK, 0, 0), BST_UNCHECKED) << "stop on error as saved";
  // The mail fields stay disabled until Email on error is ticked.
  EXPECT_FALSE(IsWindowEnabled(server));

  ClickWindow(email);
  EXPECT_TRUE(IsWindowEnabled(server)) << "ticking Email on error enables the mail fields";
  // Validation stops at the first missing field: server first, then, once server and address are
  // filled, the password.
  ClickWindow(ok);
  EXPECT_TRUE(HasText(message, "Server can not be blank."));
  SetWindowTextW(server, L"mail.example.com:25");
  SetWindowTextW(addr, L"me@example.com");
  ClickWindow(ok);
  EXPECT_TRUE(HasText(message, "Password can not be blank."));
  SetWindowTextW(pass, L"pw");
  SetWindowTextW(to, L"ops@example.com");

  // A refused name: an information box, the dialog stays.
  SetWindowTextW(name, L"ga:mma");
  std::string box;
  // The box is answered from its own thread, started before the click so it is already watching
  // when the box appears. join() returns once the box has been answered and `box` holds its text.
  std::thread answer = AnswerBox(L"Information", &box);
  ClickWindow(ok);
  answer.join();
  Settle();
  // The ':' in the name is refused, and the dialog stays open.
  EXPECT_EQ(box, "Not allowed characters \":,.?\" in job name");
  EXPECT_NE(app.jobDialog, nullptr);
  // The name of the other job.
  SetWindowTextW(name, L"BETA.json");
  answer = AnswerBox(L"Information", &box);
  ClickWindow(ok);
  answer.join();
  Settle();
  EXPECT_EQ(box, "A job named \"BETA.json\" already exists");

  // Rename with Enter, the default button.
  SetWindowTextW(name, L"gamma");
  fenra::guitest::Activate(dlg);
  // The focus is in the name edit, so Enter goes to OK as the dialog's default button.
  SetFocus(name);
  Keys({VK_RETURN});
  ASSERT_TRUE(WaitFor("OK to close the dialog", [&] { return app.jobDialog == nullptr; }));
  EXPECT_TRUE(IsWindowEnabled(app.mw->Handle()));
  // The rename moves the file: gamma.json exists and alpha.json is gone.
  EXPECT_TRUE(std::filesystem::exists(files::Path(files::Join(Dirs().jobs, "gamma.json"))));
  EXPECT_FALSE(std::filesystem::exists(files::Path(files::Join(Dirs().jobs, "alpha.json"))));
  ASSERT_EQ(app.viewLeft->ItemCount(), 2);
  // The list still has two rows, with the renamed job now after beta.json.
  EXPECT_EQ(Cell(*app.viewLeft, 0, 0), "beta.json");
  EXPECT_EQ(Cell(*app.viewLeft, 1, 0), "gamma.json");
  // The saved file carries the mail options typed above and keeps both tasks of alpha.
  auto saved = serv::LoadFile(files::Join(Dirs().jobs, "gamma.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->Options.EmailOnError);
  EXPECT_EQ(saved->Options.Server, "mail.example.com:25");
  EXPECT_EQ(saved->Options.Password, "pw");
  EXPECT_EQ(saved->Tasks.size(), 2u);
}

// Posts WM_CLOSE as the close box would, after making the job list 260 wide and laying the dock
// out again. The Program test expects 260 on the next start.
TEST(Manager, CloseBoxSavesTheLayout) {
  App& app = TheApp();
  app.viewLeft->SetSize(260, app.viewLeft->Height());
  app.dock->Update();
  PostMessageW(app.mw->Handle(), WM_CLOSE, 0, 0);
  // Reads the whole file on each poll, which gives "" while the file is missing.
  auto layout = [] {
    std::ifstream in(files::Path(Dirs().layout), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_TRUE(WaitFor("the layout file with the job list's width",
                      [&] { return layout().find("\"Width\":260") != std::string::npos; }, layout));
  // Out of the way of the program's own window in the next test.
  SetWindowTextW(app.mw->Handle(), L"done");
  ShowWindow(app.mw->Handle(), SW_HIDE);
}

// vnrungui.exe itself.

struct Program {
  PROCESS_INFORMATION pi{};
  HWND main = nullptr;
  // Builds a Wine path by putting Z: before the Unix path and turning slashes into backslashes.
  // For example, /a/b/vnrungui.exe becomes "Z:\a\b\vnrungui.exe", quoted. The child gets this
  // process's environment and working folder.
  bool Start() {
    std::string exe = VNRUNGUI_EXE;
    std::wstring cmd = L"\"Z:" + Wide(exe) + L"\"";
    for (auto& ch : cmd) {
      if (ch == L'/') ch = L'\\';
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    return Shown();
  }
  // Waits for the program's main window with its three lists.
  ::testing::AssertionResult Shown() {
    // `main` keeps the last visible match, so it stays set once found. The wait ends only when
    // that window has three list views as children.
    return WaitFor("the program's main window with its three lists", [&] {
      HWND h = FindWindowW(nullptr, L"Quorvel VN Server");
      if (h != nullptr && IsWindowVisible(h)) main = h;
      return main != nullptr && Lists().size() == 3;
    });
  }
  // Waits for the job list to be `want` wide.
  ::testing::AssertionResult JobListWidth(int want) {
    // Lists()[0] is the job list. The width is the outer window width in screen pixels.
    return WaitFor(
        "a job list " + std::to_string(want) + " wide", [&] { return Width(Lists()[0]) == want; },
        [&] { return std::to_string(Width(Lists()[0])); });
  }
  // The list views in creation order: jobs, log, tasks.
  std::vector<HWND> Lists() {
    std::vector<HWND> out;
    for (HWND h = GetWindow(main, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
      wchar_t cls[64];
      GetClassNameW(h, cls, 64);
      if (std::wstring(cls) == L"SysListView32") out.push_back(h);
    }
    return out;
  }
  int Width(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r.right - r.left;
  }
  // Waits for the process to end; its exit status, or -1.
  int Wait() {
    DWORD code = 1;
    // On time-out the process is killed with status 9 and -1 is returned.
    if (WaitForSingleObject(pi.hProcess, fenra::guitest::kDeadlineMs) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 9);
      return -1;
    }
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
  }
};

// Starts from the 260 that CloseBoxSavesTheLayout left in the layout file.
TEST(Program, NextStartRestoresTheLayoutAndCloseKeepsIt) {
  Dirs();
  {
    Program p;
    ASSERT_TRUE(p.Start());
    auto lists = p.Lists();
    EXPECT_TRUE(p.JobListWidth(260)) << "job list as the close box left it";
    // Job > Close after a change of layout: nothing is saved.
    SetWindowPos(lists[0], nullptr, 0, 0, 180, 300, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(p.JobListWidth(180));
    // SendInput goes to the foreground window, so Ctrl+Q waits until the program is in front.
    SetForegroundWindow(p.main);
    ASSERT_TRUE(WaitFor("the program's window in front", [&] { return GetForegroundWindow() == p.main; }));
    // The events are Ctrl down, Q down, Q up, Ctrl up; a key-down event has no flag.
    INPUT in[4] = {};
    for (auto& i : in) i.type = INPUT_KEYBOARD;
    in[0].ki.wVk = VK_CONTROL;
    in[1].ki.wVk = 'Q';
    in[2].ki.wVk = 'Q';
    in[2].ki.dwFlags = KEYEVENTF_KEYUP;
    in[3].ki.wVk = VK_CONTROL;
    in[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, in, sizeof(INPUT));
    EXPECT_EQ(p.Wait(), 0);
  }
  {
    Program p;
    ASSERT_TRUE(p.Start());
    // Still 260 on the second start, so the 180 from before Ctrl+Q was not saved.
    EXPECT_TRUE(p.JobListWidth(260)) << "Job > Close saved nothing";
    EXPECT_EQ(Text(p.Lists()[0]), "");
    // The close box ends the second run with exit status 0.
    PostMessageW(p.main, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.Wait(), 0);
  }
}

// The first box of `title` that shows (in any process), answered with OK
// and waited out; its text, or "(no box)".
std::string AnswerNextBox(const std::wstring& title) {
  std::string text = "(no box)";
  HWND box = nullptr;
  // "#32770" is the dialog class used by message boxes. In a message box, the control with id
  // 0xFFFF holds the message text.
  fenra::guitest::Answer(L"#32770", title.c_str(), IDOK, [&](HWND h) {
    box = h;
    text = Text(GetDlgItem(h, 0xFFFF));
  }).join();
  // Waits for the box to close so that the next call cannot find the same box again.
  EXPECT_TRUE(WaitFor("the answered box to close", [&] { return !IsWindow(box); }));
  return text;
}

TEST(Program, StartsWithoutSettingsFolderAndShowsTheLoadError) {
  // A job folder whose second job file is damaged, no APPDATA, and a
  // working folder of its own for the layout file.
  std::string root = Dirs().root + "_bare";
  std::string jobs = files::Join({root, "Documents", "vnserver"});
  std::string work = files::Join(root, "work");
  std::filesystem::create_directories(files::Path(jobs));
  std::filesystem::create_directories(files::Path(work));
  {
    serv::Job job;
    job.Tasks = {LogTask("fine")};
    // The assertion expects SaveFile to report success with a false result.
    ASSERT_FALSE(job.SaveFile(files::Join(jobs, "a.json")));
    // b.json stops after "Options": and so is not valid JSON.
    std::ofstream(files::Path(files::Join(jobs, "b.json")), std::ios::binary) << "{\"Options\": ";
  }
  std::wstring env;
  // The environment block is a run of NUL-terminated strings ended by an empty one. APPDATA and
  // any existing DODUDOVADER entry are left out of the copy.
  for (const wchar_t* e = GetEnvironmentStringsW(); *e != 0; e += wcslen(e) + 1) {
    std::wstring v(e);
    if (_wcsnicmp(v.c_str(), L"APPDATA=", 8) == 0 || _wcsnicmp(v.c_str(), L"DODUDOVADER=", 12) == 0) continue;
    env += v + L'\0';
  }
  // The program finds the job folder under root\Documents\vnserver, as the row check below shows.
  // The extra NUL ends the block.
  env += L"DODUDOVADER=" + Wide(root) + L'\0';
  env += L'\0';

  std::wstring cmd = L"\"Z:" + Wide(VNRUNGUI_EXE) + L"\"";
  for (auto& ch : cmd) {
    if (ch == L'/') ch = L'\\';
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  Program p;
  // CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters. `work`
  // becomes the child's working folder.
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                             Wide(work).c_str(), &si, &p.pi));
  // Two boxes come in order: first the missing AppData folder, then the load error, whose text
  // only has to differ from the first.
  EXPECT_EQ(AnswerNextBox(L"Error"), "Unable to open AppData folder. Please contact support.");
  std::string load = AnswerNextBox(L"Error");
  EXPECT_NE(load, "(no box)") << "the damaged job file is reported";
  EXPECT_NE(load, "Unable to open AppData folder. Please contact support.");
  ASSERT_TRUE(p.Shown()) << "the window opens all the same";
  // Only a.json, loaded before the damaged b.json, shows in the list.
  EXPECT_TRUE(RowCount(p.Lists()[0], 1)) << "the job loaded before the damaged one";
  PostMessageW(p.main, WM_CLOSE, 0, 0);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(files::Path(files::Join(work, "layout.json"))))
      << "the layout goes to the working folder";
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(files::Path(root), ec);
}

}  // namespace

const char guitest::kFolderPrefix[] = "vngui_";

}  // namespace vngui

int main(int argc, char** argv) { vngui::guitest::RunAndExit(argc, argv); }
