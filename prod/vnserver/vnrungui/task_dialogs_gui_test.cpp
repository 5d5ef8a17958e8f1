// The task commands and every task dialog under Wine: the real main window
// over a job folder of one job; each task type is chosen in the chooser,
// filled in through its dialog and saved, then edited, moved and deleted,
// with the job file read back after each step. The tests run in order and
// share the one main window.
#include "lib/fenra/w32/w32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <thread>

#include "lib/base/utf.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/files/path.hpp"
#include "pkg/ftp/ftptest.hpp"
#include "pkg/odbc/driver.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/serv/tasks.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/gui_test_jobs.hpp"
#include "prod/vnserver/vnrungui/task_dialogs_win32.hpp"

namespace vngui {
namespace {

using fenra::guitest::ClickAt;
using fenra::guitest::ClickCenter;
using fenra::guitest::Settle;
using fenra::guitest::WaitFor;
using namespace guitest;

std::string Text(HWND h) { return fenra::w32::GetWindowText(h); }

// A host path as programs under Wine name it: the host's root is drive Z.
std::string OnDriveZ(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

App& TheApp() {
  static App* app = [] {
    WriteJob("ops.json", {});
    return new App();
  }();
  return *app;
}

serv::Job Saved() {
  auto j = serv::LoadFile(files::Join(Dirs().jobs, "ops.json"));
  EXPECT_TRUE(j.has_value());
  return j ? std::move(*j) : serv::Job();
}

OpenTaskWindow* Open() { return TheTaskWindows() ? TheTaskWindows()->open() : nullptr; }

// The open dialog's title, "" when none is open.
std::string OpenTitle() {
  auto* w = Open();
  return w ? Text(w->dlg->Handle()) : "";
}

// Waits for the dialog titled `title` to be on the screen.
::testing::AssertionResult Shows(const std::string& title) {
  return WaitFor(
      "the dialog \"" + title + "\" on the screen",
      [&] { return OpenTitle() == title && IsWindowVisible(Open()->dlg->Handle()); },
      [] { return "the dialog \"" + OpenTitle() + "\""; });
}

// Waits for the open dialog to close.
::testing::AssertionResult Closes() {
  return WaitFor("the dialog to close", [] { return Open() == nullptr; }, [] { return OpenTitle(); });
}

// Waits for the control's text to be `want`.
::testing::AssertionResult HasText(HWND h, const std::string& want) {
  return WaitFor("the text \"" + want + "\"", [&] { return Text(h) == want; }, [&] { return Text(h); });
}

// Waits for the job file to hold `n` tasks.
::testing::AssertionResult SavedCount(size_t n) {
  auto count = [] {
    auto j = serv::LoadFile(files::Join(Dirs().jobs, "ops.json"));
    return j ? std::to_string(j->Tasks.size()) + " tasks" : "no job file";
  };
  return WaitFor("the job file with " + std::to_string(n) + " tasks",
                 [&] { return count() == std::to_string(n) + " tasks"; }, count);
}

// Waits for the list to show `n` rows.
::testing::AssertionResult RowCount(fenra::ListView& list, int n) {
  return WaitFor(
      std::to_string(n) + " rows in the list", [&] { return list.ItemCount() == n; },
      [&] { return std::to_string(list.ItemCount()) + " rows"; });
}

void SetField(const std::string& field, const std::string& text) {
  SetWindowTextW(Open()->fields.at(field)->Handle(), Wide(text).c_str());
}

void Tick(const std::string& field) { ClickCenter(Open()->fields.at(field)->Handle()); }

// Task > Add, the chooser's row `row`, OK.
void Choose(App& app, int row) {
  fenra::guitest::Activate(app.mw->Handle());
  app.manager().Command(Cmd::NewTask);
  ASSERT_TRUE(Shows("Task")) << "the chooser";
  SendMessageW(Open()->combo->Handle(), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  ClickCenter(Open()->ok->Handle());
}

int Row(const std::string& long_name) {
  for (const task& t : taskList()) {
    if (t.longName == long_name) return t.typ;
  }
  return -1;
}

// Clicks OK and waits for the dialog to close.
::testing::AssertionResult OkCloses() {
  HWND ok = Open()->ok->Handle();
  ClickCenter(ok);
  return Closes();
}

// What each type's dialog is filled with.
struct Fill {
  const char* row;
  const char* title;
  std::vector<std::pair<std::string, std::string>> text;
  std::vector<std::string> ticks;
};

const Fill kFills[] = {
    {"Email", "Email Task", {{"Server", "mail.example.com:25"}, {"Addr", "me@example.com"}, {"Password", "pw"}, {"To", "ops@example.com"}}, {}},
    {"Execute Program", "Executable Task", {{"Cmd", "C:\\tools\\run.exe"}, {"Params", "-q"}}, {}},
    {"File Copy", "File Copy Task", {{"Dir", "C:\\in"}, {"DestDir", "C:\\out"}, {"Limit", "-1"}}, {}},
    {"File Delete", "File Delete Task", {{"Dir", "C:\\old"}}, {}},
    {"File Move", "File Move Task", {{"Dir", "C:\\in"}, {"DestDir", "C:\\done"}}, {}},
    {"File Polling", "File Polling Task", {{"Dir", "C:\\in"}}, {}},
    {"File Watch", "File Watch Task", {{"Dir", "C:\\in"}}, {}},
    {"FTP", "FTP Task", {{"Host", "ftp.example.com:21"}, {"Dir", "C:\\out"}, {"User", "u"}, {"Password", "p"}, {"MaxRetries", "3"}}, {"SSL"}},
    {"ODBC Execute", "ODBC Execute Task", {{"Conn", "DSN=orders"}, {"SQL", "update t set a=1"}}, {}},
    {"ODBC Has Data", "ODBC Has Data Task", {{"Conn", "DSN=orders"}, {"SQL", "select 1"}}, {}},
    {"Schedule", "Schedule Task", {}, {}},
    {"Pause", "Pause Task", {{"Seconds", "5"}}, {}},
    {"Log", "Log Task", {}, {}},
    {"Validator", "Validation Task", {{"InputDir", "C:\\edi"}}, {"AK2", "CRLF"}},
    {"Varnel 2.x", "Varnel 2.x Task", {{"Input", "*.x12"}, {"Output", "%SystemDateTime%_out.txt"}, {"MapFile", "m.vnmp"}}, {"StopOnWarnings"}},
    {"Custom", "Custom Task", {{"Cmd", "C:\\tools\\t.exe"}}, {}},
    {"EDI X12 Split", "EDI X12 Split Task", {{"InputDir", "C:\\edi"}}, {}},
    {"Varnel Lite", "Varnel Lite Task", {{"Input", "*.csv"}, {"Output", "$date_out.x12"}, {"MapFile", "m.vnmap"}}, {}},
};

TEST(TaskDialogs, EveryTypeIsCreatedThroughItsDialog) {
  App& app = TheApp();
  ASSERT_TRUE(RowCount(*app.viewLeft, 1)) << "the job list";
  ASSERT_EQ(app.viewLeft->SelectedIndex(), 0);

  // The chooser opens on "File Polling"; Cancel closes it.
  app.manager().Command(Cmd::NewTask);
  ASSERT_TRUE(Shows("Task"));
  EXPECT_EQ(SendMessageW(Open()->combo->Handle(), CB_GETCURSEL, 0, 0), 6);
  EXPECT_EQ(SendMessageW(Open()->combo->Handle(), CB_GETCOUNT, 0, 0), 19);
  EXPECT_FALSE(IsWindowEnabled(app.mw->Handle()));
  ClickCenter(Open()->cancel->Handle());
  ASSERT_TRUE(Closes());
  EXPECT_TRUE(IsWindowEnabled(app.mw->Handle()));

  size_t count = 0;
  for (const Fill& f : kFills) {
    SCOPED_TRACE(f.row);
    Choose(app, Row(f.row));
    ASSERT_TRUE(Shows(f.title));
    // A refused OK first where the dialog has a required field.
    if (!f.text.empty() && Open()->message) {
      HWND ok = Open()->ok->Handle();
      HWND message = Open()->message->Handle();
      ClickCenter(ok);
      EXPECT_TRUE(WaitFor("the reason for the refusal", [&] { return Text(message) != ""; }));
      ASSERT_NE(Open(), nullptr) << "a refused OK keeps the dialog";
    }
    for (const auto& [field, text] : f.text) SetField(field, text);
    for (const auto& field : f.ticks) Tick(field);
    if (std::string(f.row) == "Schedule") {
      SendMessageW(Open()->combo->Handle(), CB_SETCURSEL, 1, 0);
      ClickCenter(Open()->add->Handle());
      ClickCenter(Open()->add->Handle());
      EXPECT_TRUE(HasText(Open()->message->Handle(), "\"Every 5 minutes\" is already on the list."));
      EXPECT_EQ(Open()->events->ItemCount(), 1);
      EXPECT_TRUE(IsWindowEnabled(Open()->del->Handle()));
    }
    ASSERT_TRUE(OkCloses());
    ++count;
    ASSERT_TRUE(RowCount(*app.viewCenter, static_cast<int>(count)));
    EXPECT_EQ(app.viewCenter->SelectedIndex(), static_cast<int>(count) - 1);
  }
  // Exit is added without a window.
  Choose(app, Row("Exit"));
  ++count;
  ASSERT_TRUE(SavedCount(count));
  EXPECT_EQ(Open(), nullptr);

  serv::Job saved = Saved();
  ASSERT_EQ(saved.Tasks.size(), count);
  std::vector<std::string> keys;
  for (const auto& t : saved.Tasks) keys.push_back(t->TaskName());
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "exec", "fileop", "fileop", "fileop", "fileop", "fileop", "ftp",
                                            "odbc_exec", "odbc_has", "schedule", "pause", "log", "validator", "varnel2",
                                            "custom", "x12split", "varnel_lite", "exit"}));
  auto& mail = dynamic_cast<serv::Email&>(*saved.Tasks[0]);
  EXPECT_EQ(mail.Password, "pw");
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[2]).Limit, -1);
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[5]).Action, serv::OpPolling);
  auto& ftp = dynamic_cast<serv::FTPOp&>(*saved.Tasks[7]);
  EXPECT_TRUE(ftp.Send);
  EXPECT_TRUE(ftp.SSL);
  EXPECT_EQ(ftp.MaxRetries, 3);
  EXPECT_EQ(ftp.FilePattern, "*.*");
  EXPECT_EQ(dynamic_cast<serv::Schedule&>(*saved.Tasks[10]).Cron, (std::vector<std::string>{"0 */5 * * * *"}));
  EXPECT_EQ(dynamic_cast<serv::Log&>(*saved.Tasks[12]).Text, "Works");
  auto& val = dynamic_cast<serv::Validator&>(*saved.Tasks[13]);
  EXPECT_TRUE(val.AK2 && val.CRLF && !val.AK3);
  EXPECT_TRUE(dynamic_cast<serv::Varnel1&>(*saved.Tasks[14]).StopOnWarnings);
  EXPECT_EQ(dynamic_cast<serv::VarnelLite&>(*saved.Tasks[17]).Output, "$date_out.x12");
}

TEST(TaskDialogs, TestButtonReportsTheDriversError) {
  App& app = TheApp();
  Choose(app, Row("ODBC Has Data"));
  ASSERT_TRUE(Shows("ODBC Has Data Task"));
  HWND message = Open()->message->Handle();
  EXPECT_TRUE(Text(message).starts_with("ODBC connection example: DSN=")) << Text(message);
  ClickCenter(Open()->test->Handle());
  EXPECT_TRUE(HasText(message, "Connection can not be blank."));
  SetField("Conn", "DSN=vn_no_such_source_" + std::to_string(GetCurrentProcessId()));
  ClickCenter(Open()->test->Handle());
  ASSERT_TRUE(WaitFor("the driver's answer", [&] { return Text(message) != "Connection can not be blank."; }));
  std::string err = Text(message);
  EXPECT_NE(err, "Connected.");
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("ODBC connection example"), std::string::npos) << "the hint does not come back";
  std::cout << "driver's answer: " << err << "\n";
  // Escape closes without adding.
  size_t before = Saved().Tasks.size();
  ClickCenter(Open()->cancel->Handle());
  ASSERT_TRUE(Closes());
  EXPECT_EQ(Saved().Tasks.size(), before);
}

// Selects one row only, as a click would.
void SelectTask(App& app, int row) {
  app.viewCenter->setItemState(-1, 0, LVIS_SELECTED);
  app.viewCenter->SetSelectedIndex(row);
  app.manager().TaskListClick();
  Settle();
}

TEST(TaskDialogs, EditMoveAndDelete) {
  App& app = TheApp();
  fenra::guitest::Activate(app.mw->Handle());

  // Edit the pause task through a double click on its row.
  SelectTask(app, 11);
  RECT r{};
  r.left = LVIR_LABEL;
  SendMessageW(app.viewCenter->Handle(), LVM_GETITEMRECT, 11, reinterpret_cast<LPARAM>(&r));
  POINT p = fenra::guitest::ScreenOf(app.viewCenter->Handle(), r.left + 10, (r.top + r.bottom) / 2);
  ClickAt(p.x, p.y, false, 2);
  ASSERT_TRUE(Shows("Pause Task"));
  EXPECT_EQ(Text(Open()->fields.at("Seconds")->Handle()), "5");
  SetField("Seconds", "45");
  ASSERT_TRUE(OkCloses());
  EXPECT_EQ(dynamic_cast<serv::Pause&>(*Saved().Tasks[11]).Seconds, 45);

  // Edit each file operation by its action's dialog, keeping what it does
  // not show.
  SelectTask(app, 3);
  app.manager().Command(Cmd::EditTask);
  ASSERT_TRUE(Shows("File Delete Task"));
  SetField("FilePattern", "*.bak");
  ASSERT_TRUE(OkCloses());
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*Saved().Tasks[3]).FilePattern, "*.bak");

  // Down, then Up, with the toolbar's neighbours in the Task menu.
  std::string uid = Saved().Tasks[3]->ID();
  SelectTask(app, 3);
  app.manager().Command(Cmd::DownTask);
  EXPECT_EQ(Saved().Tasks[4]->ID(), uid);
  EXPECT_EQ(app.viewCenter->SelectedIndex(), 4);
  app.manager().Command(Cmd::UpTask);
  app.manager().Command(Cmd::UpTask);
  EXPECT_EQ(Saved().Tasks[2]->ID(), uid);
  EXPECT_EQ(app.viewCenter->SelectedIndex(), 2);

  // Delete the first, a middle and the last task, each one confirmed (each
  // message box costs Wine seconds to take away; the rest of the rules are
  // the presenter's tests').
  size_t n = Saved().Tasks.size();
  const int rows[] = {0, 5, static_cast<int>(n) - 3};
  for (size_t i = 0; i < std::size(rows); i++) {
    SelectTask(app, rows[i]);
    std::string box;
    std::thread answer = fenra::guitest::AnswerBox(L"Confirm", &box);
    app.manager().Command(Cmd::DelTask);
    answer.join();
    ASSERT_NE(box, "(no box)") << "the deletion is confirmed";
    ASSERT_TRUE(SavedCount(n - i - 1));
  }
  std::vector<std::string> keys;
  for (const auto& t : Saved().Tasks) keys.push_back(t->TaskName());
  EXPECT_EQ(keys, (std::vector<std::string>{"exec", "fileop", "fileop", "fileop", "fileop", "ftp", "odbc_exec",
                                            "odbc_has", "schedule", "pause", "log", "validator", "varnel2", "custom",
                                            "x12split", "varnel_lite"}));
  EXPECT_TRUE(RowCount(*app.viewCenter, 16));
  EXPECT_EQ(app.viewCenter->SelectedIndex(), -1) << "after the last task nothing is selected";
}


// The operator's day: a new job through the job dialog, a schedule, a file
// copy, a validator and an FTP upload through their dialogs, the schedule
// moved to the end, a run over the sample files to a local FTP server with
// the log watched, and a stop. The job file, without its secrets, is left
// in the build tree for the native runner (day_native.py).
TEST(TaskDialogs, OperatorsDay) {
  // The day's folders are in the build tree on drive Z (the host's root),
  // so that the copy of the job that the native runner takes names host
  // folders; the copy is written beside them. An earlier run's copy goes
  // first, whether or not this run gets as far as writing one.
  std::string day = OnDriveZ(VN_DAY_DIR);
  std::error_code gone;
  std::filesystem::remove_all(files::Path(day), gone);
  App& app = TheApp();
  // Until this build runs validations, the day goes without its validator
  // and the upload takes the copied files.
  bool validates = [] {
    serv::Validator v;
    serv::Job j;
    return v.Run({}, j).message() != serv::NotAvailable("validator").message();
  }();
  if (!validates) std::cout << "validation task not in this build: the day runs without it\n";
  VN_FTP_PEER(srv, "proftpd");
  auto remote = ftp::testing::MakeRemoteDir(srv, "day");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();

  std::string base = files::Join(day, "folders");
  std::string in = files::Join(base, "in"), work = files::Join(base, "work"), reports = files::Join(base, "reports"),
              checked = files::Join(base, "checked");
  for (const auto& d : {in, work, reports, checked}) std::filesystem::create_directories(files::Path(d));
  for (const char* f : {"order-1001.edi", "order-1002.edi"}) {
    std::filesystem::copy_file(files::Path(files::Join({VN_SOURCE_ROOT, "examples", "inbox", f})),
                               files::Path(files::Join(in, f)));
  }

  // Job > New: the job dialog, its name and OK.
  fenra::guitest::Activate(app.mw->Handle());
  app.manager().Command(Cmd::NewJob);
  ASSERT_TRUE(WaitFor("the job dialog on the screen",
                      [&] { return app.jobDialog != nullptr && IsWindowVisible(app.jobDialog->Handle()); }));
  HWND jd = app.jobDialog->Handle();
  HWND name = nullptr, ok = nullptr;
  for (HWND h = GetWindow(jd, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if (_wcsicmp(cls, L"Edit") == 0 && name == nullptr) name = h;
    if (Text(h) == "OK") ok = h;
  }
  ASSERT_TRUE(name && ok);
  SetWindowTextW(name, L"day");
  ClickCenter(ok);
  ASSERT_TRUE(WaitFor("the job dialog to close", [&] { return app.jobDialog == nullptr; }));
  int row = -1;
  for (int i = 0; i < app.viewLeft->ItemCount(); i++) {
    wchar_t buf[256] = {};
    LVITEMW it{};
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(app.viewLeft->Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    if (std::wstring(buf) == L"day.json") row = i;
  }
  ASSERT_GE(row, 0);
  app.viewLeft->setItemState(-1, 0, LVIS_SELECTED);
  app.viewLeft->SetSelectedIndex(row);
  app.manager().JobListClick();
  Settle();
  ASSERT_TRUE(RowCount(*app.viewCenter, 0)) << "the new job's tasks";

  Choose(app, Row("Schedule"));
  ASSERT_TRUE(Shows("Schedule Task"));
  ClickCenter(Open()->add->Handle());  // "Every 2 minutes"
  ASSERT_TRUE(OkCloses());

  Choose(app, Row("File Copy"));
  ASSERT_TRUE(Shows("File Copy Task"));
  SetField("Dir", in);
  SetField("FilePattern", "*.edi");
  SetField("DestDir", work);
  ASSERT_TRUE(OkCloses());

  if (validates) {
    Choose(app, Row("Validator"));
    ASSERT_TRUE(Shows("Validation Task"));
    SetField("InputDir", work);
    SetField("FilePattern", "*.edi");
    SetField("OutputDir", reports);
    SetField("FailDir", checked);
    SetField("SuccessDir", checked);
    SetField("Format", "txt");
    ASSERT_TRUE(OkCloses());
  }

  Choose(app, Row("FTP"));
  ASSERT_TRUE(Shows("FTP Task"));
  SetField("Host", srv.addr);
  SetField("Dir", validates ? checked : work);
  SetField("FilePattern", "*.edi");
  SetField("RemoteDir", remote->remote);
  SetField("User", srv.user);
  SetField("Password", srv.password);
  ASSERT_TRUE(OkCloses());

  // The schedule goes last, so that the first pass does the work.
  SelectTask(app, 0);
  for (int i = 0; i < (validates ? 3 : 2); i++) app.manager().Command(Cmd::DownTask);
  auto saved = serv::LoadFile(files::Join(Dirs().jobs, "day.json"));
  ASSERT_TRUE(saved.has_value());
  std::vector<std::string> keys;
  for (const auto& t : saved->Tasks) keys.push_back(t->TaskName());
  std::vector<std::string> want = {"fileop", "validator", "ftp", "schedule"};
  if (!validates) want.erase(want.begin() + 1);
  EXPECT_EQ(keys, want);
  // Protected values open on this machine only: the copy goes without them.
  serv::Job copy = std::move(*saved);
  for (const serv::Field& f : serv::Options::Fields()) {
    if (f.secret && f.kind == serv::Kind::kText) f.Ref<std::string>(&copy.Options).clear();
  }
  for (const auto& t : copy.Tasks) {
    auto* r = dynamic_cast<serv::Record*>(t.get());
    ASSERT_NE(r, nullptr);
    for (const serv::Field& f : r->Fields()) {
      if (f.secret && f.kind == serv::Kind::kText) f.Ref<std::string>(static_cast<void*>(r)).clear();
    }
  }
  ASSERT_FALSE(copy.SaveFile(files::Join(day, "day.json")));

  app.manager().Command(Cmd::RunJob);
  auto uploaded = [&] {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(files::Path(remote->local), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      n++;
    }
    return n;
  };
  ASSERT_TRUE(WaitFor("both orders uploaded", [&] { return uploaded() == 2; }));
  ASSERT_TRUE(WaitFor("the log rows", [&] { return app.viewRight->ItemCount() >= 4; }));
  EXPECT_TRUE(app.runtime().IsRunning("day.json")) << "waiting in its schedule";
  if (validates) {
    EXPECT_FALSE(std::filesystem::is_empty(files::Path(reports)));
  }
  app.manager().Command(Cmd::StopJob);
  ASSERT_TRUE(WaitFor("the job to stop", [&] { return app.runtime().RunningCount() == 0; }));
  EXPECT_TRUE(app.runtime().LastError("day.json").message().empty()) << app.runtime().LastError("day.json").message();
}

// The rows of the open schedule dialog's list, as the operator reads them.
std::vector<std::string> EventRows() {
  std::vector<std::string> rows;
  HWND list = Open()->events->Handle();
  int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; i++) {
    wchar_t buf[256] = {};
    LVITEMW it{};
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    std::u16string u(reinterpret_cast<const char16_t*>(buf));
    rows.push_back(base::Utf8(u));
  }
  return rows;
}

// A schedule whose job file holds a preset and a cron text written by hand:
// the dialog shows the preset's name and the other text as it stands, OK
// without a change keeps both in the job file, and a row the operator
// deletes goes.
TEST(TaskDialogs, ScheduleKeepsHandWrittenCronTexts) {
  App& app = TheApp();
  auto sched = std::make_shared<serv::Schedule>();
  sched->UID = serv::GenUUID();
  sched->Cron = {"0 */5 * * * *", "0 */1 * * * *"};
  WriteJob("cron.json", {sched});
  auto loaded = serv::LoadFile(JobFile("cron.json"));
  ASSERT_TRUE(loaded.has_value());
  auto job = std::make_shared<serv::Job>(std::move(*loaded));
  // The texts of the job file, in order (the list writes its rows in no
  // defined order).
  auto cron = [] {
    auto j = serv::LoadFile(JobFile("cron.json"));
    auto texts = j && j->Tasks.size() == 1 ? dynamic_cast<serv::Schedule&>(*j->Tasks[0]).Cron
                                           : std::vector<std::string>{};
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  fenra::guitest::Activate(app.mw->Handle());
  app.manager().Within([&] {
    app.runtime().Update("cron.json", "cron.json", job);
    auto rows = app.runtime().List();
    int row = 0;
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].Script == "cron.json") row = static_cast<int>(i);
    }
    app.manager().refreshJobs(row);
  });
  ASSERT_EQ(app.manager().selectedJob().first, "cron.json");

  SelectTask(app, 0);
  app.manager().Command(Cmd::EditTask);
  ASSERT_TRUE(Shows("Schedule Task"));
  ASSERT_TRUE(RowCount(*Open()->events, 2));
  EXPECT_EQ(EventRows(), (std::vector<std::string>{"Every 5 minutes", "0 */1 * * * *"}));
  ASSERT_TRUE(OkCloses());
  EXPECT_EQ(cron(), (std::vector<std::string>{"0 */1 * * * *", "0 */5 * * * *"}));

  // Delete the preset's row: the text written by hand stays.
  SelectTask(app, 0);
  app.manager().Command(Cmd::EditTask);
  ASSERT_TRUE(Shows("Schedule Task"));
  ASSERT_TRUE(RowCount(*Open()->events, 2));
  std::vector<std::string> shown = EventRows();
  auto preset = std::find(shown.begin(), shown.end(), "Every 5 minutes");
  ASSERT_NE(preset, shown.end()) << ::testing::PrintToString(shown);
  Open()->events->SetSelectedIndex(static_cast<int>(preset - shown.begin()));
  ClickCenter(Open()->del->Handle());
  ASSERT_TRUE(RowCount(*Open()->events, 1));
  ASSERT_TRUE(OkCloses());
  EXPECT_EQ(cron(), (std::vector<std::string>{"0 */1 * * * *"}));

  app.manager().Within([&] {
    EXPECT_FALSE(app.runtime().Remove("cron.json"));
    app.manager().refreshJobs(0);
  });
}

// Opens job `name` (written beforehand) in the main window as the selected
// job.
void ShowJob(App& app, const std::string& name) {
  auto loaded = serv::LoadFile(JobFile(name));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  auto job = std::make_shared<serv::Job>(std::move(*loaded));
  fenra::guitest::Activate(app.mw->Handle());
  app.manager().Within([&] {
    app.runtime().Update(name, name, job);
    auto rows = app.runtime().List();
    int row = 0;
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].Script == name) row = static_cast<int>(i);
    }
    app.manager().refreshJobs(row);
  });
  ASSERT_EQ(app.manager().selectedJob().first, name);
}

// Every task dialog, opened on a task whose job file holds what a hand or
// another tool may write (texts of several lines, tabs, blanks at the ends,
// characters beyond the first plane, long texts, the largest numbers) and
// closed with OK without a change, saves the task as it was: a dialog never
// drops or rewrites what it cannot show.
TEST(TaskDialogs, OkWithoutAChangeKeepsEveryMember) {
  App& app = TheApp();
  const std::string odd[] = {
      "first line\nsecond line\r\nthird line",
      "\ttabbed\tand blanks at the ends  ",
      "caf\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(40000, 'x'),
      std::string("a zero\0character", 17),
  };
  // Each type with a dialog once, and a file operation of each action.
  std::vector<std::pair<std::string, int64_t>> types;
  for (const task& row : taskList()) {
    if (row.name != "exit" && row.name != "fileop") types.emplace_back(row.name, 0);
  }
  for (int64_t action = serv::OpCopy; action <= serv::OpWatch; action++) types.emplace_back("fileop", action);
  std::vector<std::shared_ptr<serv::Runner>> tasks;
  for (const auto& [key, action] : types) {
    auto rec = serv::NewRecord(key);
    ASSERT_NE(rec, nullptr);
    int k = 0;
    for (const serv::Field& f : rec->Fields()) {
      void* owner = static_cast<void*>(rec.get());
      switch (f.kind) {
        case serv::Kind::kText: f.Ref<std::string>(owner) = odd[k++ % std::size(odd)] + " " + std::string(f.name); break;
        case serv::Kind::kInt: f.Ref<int64_t>(owner) = f.name == "Action" ? action : INT64_MAX; break;
        // (Not both SSL and SSH: the FTP dialog refuses the two together.)
        case serv::Kind::kBool: f.Ref<bool>(owner) = f.name != "SSL"; break;
        case serv::Kind::kTextList: f.Ref<std::vector<std::string>>(owner) = {"0 */1 * * * *", ""}; break;
      }
    }
    rec->Name = key;
    tasks.push_back(rec);
  }
  {
    serv::Job job;
    job.Tasks = tasks;
    job.Options.EmailOnError = true;
    int k = 0;
    for (const serv::Field& f : serv::Options::Fields()) {
      if (f.kind == serv::Kind::kText) {
        f.Ref<std::string>(static_cast<void*>(&job.Options)) = odd[k++ % std::size(odd)] + " " + std::string(f.name);
      }
    }
    ASSERT_FALSE(job.SaveFile(JobFile("odd.json")));
  }
  ASSERT_NO_FATAL_FAILURE(ShowJob(app, "odd.json"));
  auto before = serv::LoadFile(JobFile("odd.json"));
  ASSERT_TRUE(before.has_value());
  for (size_t i = 0; i < tasks.size(); i++) {
    SCOPED_TRACE(tasks[i]->TaskName() + " " + tasks[i]->String().substr(0, 40));
    SelectTask(app, static_cast<int>(i));
    app.manager().Command(Cmd::EditTask);
    ASSERT_TRUE(WaitFor("a task dialog", [] { return Open() != nullptr && IsWindowVisible(Open()->dlg->Handle()); }));
    ASSERT_TRUE(OkCloses());
    auto after = serv::LoadFile(JobFile("odd.json"));
    ASSERT_TRUE(after.has_value());
    auto* a = dynamic_cast<serv::Record*>(before->Tasks[i].get());
    auto* b = dynamic_cast<serv::Record*>(after->Tasks[i].get());
    ASSERT_TRUE(a && b);
    for (const serv::Field& f : a->Fields()) {
      SCOPED_TRACE(std::string(f.name));
      void* oa = static_cast<void*>(a);
      void* ob = static_cast<void*>(b);
      switch (f.kind) {
        case serv::Kind::kText: EXPECT_EQ(f.Ref<std::string>(ob), f.Ref<std::string>(oa)); break;
        case serv::Kind::kInt: EXPECT_EQ(f.Ref<int64_t>(ob), f.Ref<int64_t>(oa)); break;
        case serv::Kind::kBool: EXPECT_EQ(f.Ref<bool>(ob), f.Ref<bool>(oa)); break;
        case serv::Kind::kTextList: {
          // The schedule's list shows its rows in an order of its own,
          // which is no matter to the schedule.
          auto want = f.Ref<std::vector<std::string>>(oa), got = f.Ref<std::vector<std::string>>(ob);
          std::sort(want.begin(), want.end());
          std::sort(got.begin(), got.end());
          EXPECT_EQ(got, want);
          break;
        }
      }
    }
  }
  // The job dialog keeps the options as the task dialogs keep the tasks.
  app.manager().Command(Cmd::EditJob);
  ASSERT_TRUE(WaitFor("the job dialog on the screen",
                      [&] { return app.jobDialog != nullptr && IsWindowVisible(app.jobDialog->Handle()); }));
  for (HWND h = GetWindow(app.jobDialog->Handle(), GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (Text(h) == "OK") ClickCenter(h);
  }
  ASSERT_TRUE(WaitFor("the job dialog to close", [&] { return app.jobDialog == nullptr; }));
  auto after = serv::LoadFile(JobFile("odd.json"));
  ASSERT_TRUE(after.has_value());
  for (const serv::Field& f : serv::Options::Fields()) {
    if (f.kind != serv::Kind::kText) continue;
    EXPECT_EQ(f.Ref<std::string>(static_cast<void*>(&after->Options)),
              f.Ref<std::string>(static_cast<void*>(&before->Options)))
        << f.name;
  }
  app.manager().Within([&] {
    EXPECT_FALSE(app.runtime().Remove("odd.json"));
    app.manager().refreshJobs(0);
  });
}

}  // namespace

const char guitest::kFolderPrefix[] = "vngui_tasks_";

}  // namespace vngui

int main(int argc, char** argv) {
  vngui::guitest::RunAndExit(argc, argv, [] {
    if (base::Error err = odbc::Start()) {
      fprintf(stderr, "ODBC: %s\n", err.message().c_str());
      return 1;
    }
    // The standards databases of the build tree.
    valid::SetStdDir(files::Join(VN_BUILD_ROOT, "data/x12"));
    return 0;
  });
}
