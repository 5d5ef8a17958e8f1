// The task catalogue, the task dialogs' forms, checks and writing, and the
// task commands, over the real job server and its job files; the windows are
// replaced by lists, a screen and dialog windows that record what they are
// told.
#include "prod/vnserver/vnrungui/task_models.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace vngui {
namespace {

using serv::testing::KeyFolder;

// Stands in for a list control: rows live in a vector and `selected` is the chosen index, -1 for
// none, so tests can click rows and read the selection without any window.
class FakeList : public ListPort {
 public:
  void BeginUpdate() override {}
  void EndUpdate() override {}
  // Clearing also drops the selection, so SelectedItem never indexes a row that is gone.
  void Clear() override {
    rows.clear();
    selected = -1;
  }
  void Add(fenra::RowPtr row) override { rows.push_back(std::move(row)); }
  void Update(const fenra::RowPtr&) override {}
  int Count() override { return static_cast<int>(rows.size()); }
  int SelectedIndex() override { return selected; }
  // Any negative selection reads as no row; a non-negative one indexes `rows`, which Select and
  // Click only set below Count.
  fenra::RowPtr SelectedItem() override { return selected < 0 ? nullptr : rows[selected]; }
  // Select ignores an index outside the rows and keeps the old selection, unlike Click.
  void Select(int index) override {
    if (index >= 0 && index < Count()) selected = index;
  }
  // Click models the user: an index at or past the end clears the selection to -1. For example,
  // Click(0) on an empty list leaves nothing selected.
  void Click(int index) { selected = index < Count() ? index : -1; }
  std::vector<fenra::RowPtr> rows;
  int selected = -1;
};

// Records every Info, Error and OkCancel as one text in `messages`: errors get the "error: "
// prefix and confirmations read "title: text". Tests compare these lists exactly, so the prefixes
// matter.
class FakeScreen : public Screen {
 public:
  ListPort& Jobs() override { return jobs; }
  ListPort& Tasks() override { return tasks; }
  ListPort& Logs() override { return logs; }
  void SetEnabled(Cmd, bool) override {}
  void Invalidate() override {}
  void Info(const std::string& text) override { messages.push_back(text); }
  void Error(const std::string& text) override { messages.push_back("error: " + text); }
  // The confirmation is logged before it is answered, and `answer` decides it, so a test sets it
  // to false to model Cancel.
  bool OkCancel(const std::string& title, const std::string& text) override {
    messages.push_back(title + ": " + text);
    return answer;
  }
  void ShowJobDialog(const std::string&, std::shared_ptr<serv::Job>, bool) override {}
  void Quit() override {}

  FakeList jobs, tasks, logs;
  std::vector<std::string> messages;
  bool answer = true;
};

// Keeps the last chooser call instead of showing anything; a test calls `chosen` itself to model
// the chooser's OK. `selected` starts at -2, apart from the -1 that means no row.
class FakeWindows : public TaskWindows {
 public:
  void ShowChooser(const std::vector<std::string>& n, int sel, std::function<void(int)> f) override {
    names = n;
    selected = sel;
    chosen = std::move(f);
  }
  // Each dialog shown is appended; the helpers clear the list first and read the last entry.
  void ShowTaskDialog(std::shared_ptr<TaskDialog> d) override { dialogs.push_back(std::move(d)); }

  std::vector<std::string> names;
  int selected = -2;
  std::function<void(int)> chosen;
  std::vector<std::shared_ptr<TaskDialog>> dialogs;
};

// Fixture over a real runtime in a temporary folder. Members are built in declaration order, so
// `dir` exists before `rt` takes its path and `mgr` comes last over `rt`, `events` and `screen`.
class TaskTest : public ::testing::Test {
 protected:
  TaskTest() : rt(dir.path()), mgr(rt, events, screen) {
    // With these commands installed, mgr.Command for the task commands reaches the vngui
    // functions, and their windows land in `wins`.
    mgr.SetTaskCommands(std::make_unique<CoreTaskCommands>(wins));
  }

  // A job "j.json" of the given tasks, saved and selected.
  std::shared_ptr<serv::Job> Job(std::vector<std::shared_ptr<serv::Runner>> tasks) {
    auto job = std::make_shared<serv::Job>();
    job->Tasks = std::move(tasks);
    // SaveFile answers an error that tests false on success, so a failed write fails the test
    // here.
    EXPECT_FALSE(job->SaveFile(rt.FullPath("j.json")));
    // The job is registered under the same name it was saved to, so later saves by the manager
    // write the file that Saved reads.
    rt.Update("", "j.json", job);
    // Start lists the jobs; the tests that follow rely on "j.json" then being the selected job.
    mgr.Start();
    return job;
  }
  // Reloads the job from disk rather than reading the job in memory, so assertions see what a save
  // actually wrote. On a load failure it reports the error and answers an empty job, so the checks
  // that follow fail instead of crashing.
  serv::Job Saved() {
    auto j = serv::LoadFile(rt.FullPath("j.json"));
    EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().message());
    return j ? std::move(*j) : serv::Job();
  }
  // The task-type keys of the saved tasks in file order; for example {"exit"} after Exit is
  // chosen.
  std::vector<std::string> SavedKeys() {
    std::vector<std::string> out;
    for (const auto& t : Saved().Tasks) out.push_back(t->TaskName());
    return out;
  }
  // The dialog of catalogue row `row` for a new task.
  std::shared_ptr<TaskDialog> Open(int row) {
    wins.dialogs.clear();
    taskList().at(row).editFunc(mgr, wins, nullptr);
    return wins.dialogs.empty() ? nullptr : wins.dialogs.back();
  }
  // Goes through the manager's EditTask command, so the dialog is found the way the menu finds it.
  // The answer is nullptr when nothing opens.
  std::shared_ptr<TaskDialog> EditSelected(int task_row) {
    wins.dialogs.clear();
    screen.tasks.Click(task_row);
    mgr.Command(Cmd::EditTask);
    return wins.dialogs.empty() ? nullptr : wins.dialogs.back();
  }

  KeyFolder keys;
  files::testing::TempDir dir{"vngui_tasks_"};
  serv::Runtime rt;
  EventQueue events;
  FakeScreen screen;
  FakeWindows wins;
  Manager mgr;
};

// Maps a long name to its catalogue place, -1 for an unknown name. taskList().at(-1) receives a
// huge size_t and throws, so a misspelt name fails loudly instead of opening some other row.
int Row(const std::string& long_name) {
  for (const task& t : taskList()) {
    if (t.longName == long_name) return t.typ;
  }
  return -1;
}

// Catalogue and chooser.

TEST_F(TaskTest, CatalogueRowsAndTheChooser) {
  // The 19 rows in chooser order. The five file rows share the key "fileop" and differ only by the
  // action their dialog sets.
  const std::pair<const char*, const char*> expected[] = {
      {"Email", "email"},           {"Execute Program", "exec"}, {"Exit", "exit"},
      {"File Copy", "fileop"},      {"File Delete", "fileop"},   {"File Move", "fileop"},
      {"File Polling", "fileop"},   {"File Watch", "fileop"},    {"FTP", "ftp"},
      {"ODBC Execute", "odbc_exec"}, {"ODBC Has Data", "odbc_has"}, {"Schedule", "schedule"},
      {"Pause", "pause"},           {"Log", "log"},              {"Validator", "validator"},
      {"Varnel 2.x", "varnel2"},    {"Custom", "custom"},        {"EDI X12 Split", "x12split"},
      {"Varnel Lite", "varnel_lite"},
  };
  ASSERT_EQ(taskList().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    EXPECT_EQ(taskList()[i].longName, expected[i].first);
    EXPECT_EQ(taskList()[i].name, expected[i].second);
    // Each row's typ equals its index, which Row relies on when its answer is passed to
    // taskList().at.
    EXPECT_EQ(taskList()[i].typ, static_cast<int>(i));
  }

  // No job: an error box and no chooser.
  mgr.Start();
  // With no job listed, NewTask reports an error and never shows the chooser, so `chosen` stays
  // empty.
  mgr.Command(Cmd::NewTask);
  EXPECT_EQ(screen.messages, (std::vector<std::string>{"error: Please select job"}));
  EXPECT_FALSE(wins.chosen);

  Job({});
  mgr.Command(Cmd::NewTask);
  ASSERT_TRUE(wins.chosen);
  // The chooser opens with "File Polling" preselected.
  EXPECT_EQ(wins.names.at(wins.selected), "File Polling");
  // Calling `chosen` models OK in the chooser. The polling row opens a new FileOp record whose
  // Action is already OpPolling.
  wins.chosen(wins.selected);
  ASSERT_EQ(wins.dialogs.size(), 1u);
  EXPECT_EQ(wins.dialogs[0]->form().title, "File Polling Task");
  auto op = std::dynamic_pointer_cast<serv::FileOp>(wins.dialogs[0]->record());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Action, serv::OpPolling);
  EXPECT_TRUE(wins.dialogs[0]->isNew());

  // Nothing chosen opens nothing; "Exit" adds its task at once and saves.
  wins.chosen(-1);
  EXPECT_EQ(wins.dialogs.size(), 1u);
  // Exit has no dialog: its task is appended at once, the job is saved and the new row 0 is
  // selected.
  wins.chosen(Row("Exit"));
  EXPECT_EQ(wins.dialogs.size(), 1u);
  EXPECT_EQ(SavedKeys(), (std::vector<std::string>{"exit"}));
  EXPECT_EQ(screen.tasks.SelectedIndex(), 0);
}

// Every dialog for a new task: title, size, a fresh UID, the key and the
// defaults its controls show.
TEST_F(TaskTest, NewTaskDialogsAndTheirDefaults) {
  Job({});
  struct Case {
    const char* row;
    const char* title;
    int w, h;
    std::map<std::string, std::string> text;
    std::map<std::string, bool> flag;
    bool inLabel;
  };
  // Per row: title, width, height, the edits' starting texts, the check boxes' states, and whether
  // refused checks show in the label (true) or in an information box (false).
  const Case cases[] = {
      {"Email", "Email Task", 630, 360, {{"Server", ""}, {"Addr", ""}, {"Password", ""}, {"To", ""}, {"Subject", ""}, {"Body", ""}}, {}, true},
      {"Execute Program", "Executable Task", 630, 250, {{"Cmd", ""}, {"Params", ""}}, {}, false},
      {"Custom", "Custom Task", 630, 250, {{"Cmd", ""}, {"Input", ""}, {"Output", ""}}, {}, false},
      {"File Copy", "File Copy Task", 630, 310, {{"Dir", ""}, {"FilePattern", "*.*"}, {"DestDir", ""}, {"Limit", "0"}, {"IfContains", ""}}, {}, true},
      {"File Move", "File Move Task", 630, 310, {{"Dir", ""}, {"FilePattern", "*.*"}, {"DestDir", ""}, {"Limit", "0"}, {"IfContains", ""}}, {}, true},
      {"File Delete", "File Delete Task", 640, 250, {{"Dir", ""}, {"FilePattern", "*.*"}}, {}, true},
      {"File Polling", "File Polling Task", 640, 250, {{"Dir", ""}, {"FilePattern", "*.*"}}, {}, true},
      {"File Watch", "File Watch Task", 640, 250, {{"Dir", ""}, {"FilePattern", "*.*"}}, {}, true},
      {"Schedule", "Schedule Task", 590, 410, {}, {}, true},
      {"Pause", "Pause Task", 620, 250, {{"Seconds", "10"}}, {}, false},
      {"Log", "Log Task", 620, 250, {{"Text", "Works"}}, {}, false},
      {"FTP", "FTP Task", 630, 485,
       {{"Host", ""}, {"Dir", ""}, {"FilePattern", "*.*"}, {"RemoteDir", ""}, {"User", ""}, {"Password", ""}, {"MaxRetries", "0"}},
       {{"Send", true}, {"SSL", false}, {"SSH", false}}, true},
      {"ODBC Execute", "ODBC Execute Task", 720, 335, {{"Conn", ""}, {"SQL", ""}}, {}, true},
      {"ODBC Has Data", "ODBC Has Data Task", 720, 335, {{"Conn", ""}, {"SQL", ""}}, {}, true},
      {"Validator", "Validation Task", 630, 600,
       {{"InputDir", ""}, {"FilePattern", "*.*"}, {"OutputDir", ""}, {"FailDir", ""}, {"SuccessDir", ""}, {"Format", ""},
        {"Segmsep", ""}, {"Elemsep", ""}, {"Subelemsep", ""}, {"Sub997", ""}, {"Sub999", ""}, {"Exclude", ""}},
       {{"AK2", false}, {"AK3", false}, {"CRLF", false}}, true},
      {"EDI X12 Split", "EDI X12 Split Task", 630, 300, {{"InputDir", ""}, {"FilePattern", "*.*"}, {"OutputDir", ""}}, {}, true},
      {"Varnel 2.x", "Varnel 2.x Task", 625, 370, {{"Input", ""}, {"Output", ""}, {"MapFile", ""}}, {{"StopOnWarnings", false}}, true},
      {"Varnel Lite", "Varnel Lite Task", 625, 350, {{"Input", ""}, {"Output", ""}, {"MapFile", ""}}, {}, true},
  };
  // Collects every new UID; the size check after the loop proves that all 19 dialogs got distinct
  // ones.
  std::set<std::string> uids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto dlg = Open(Row(c.row));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->form().title, c.title);
    EXPECT_EQ(dlg->form().width, c.w);
    EXPECT_EQ(dlg->form().height, c.h);
    EXPECT_EQ(dlg->form().messageInLabel, c.inLabel);
    EXPECT_TRUE(dlg->isNew());
    // A new record carries its catalogue key as Name, so the saved task keeps its type key.
    EXPECT_EQ(dlg->record()->Name, taskList()[Row(c.row)].name);
    EXPECT_EQ(dlg->record()->UID.size(), 36u);
    uids.insert(dlg->record()->UID);
    TaskValues v = dlg->Values();
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.flag, c.flag);
    EXPECT_TRUE(v.events.empty());
    // The first field takes the focus, and every "..." fills a field the
    // form shows.
    ASSERT_FALSE(dlg->form().ctls.empty());
    // Every "..." button must fill an edit the dialog actually shows, or the picker would write
    // into a member no control displays.
    for (const TaskCtl& ctl : dlg->form().ctls) {
      if (ctl.kind == CtlKind::Browse) {
        EXPECT_TRUE(v.text.count(ctl.field)) << ctl.field;
      }
    }
  }
  EXPECT_EQ(uids.size(), std::size(cases));
  EXPECT_TRUE(screen.messages.empty());
  // Opening dialogs without OK leaves the job file empty.
  EXPECT_TRUE(SavedKeys().empty()) << "nothing is added before OK";
}

// Fills every field that a check needs, so that one change shows one check.
TaskValues Filled(const TaskDialog& dlg) {
  TaskValues v = dlg.Values();
  for (auto& [k, text] : v.text) {
    if (text.empty()) text = "x";
  }
  return v;
}

TEST_F(TaskTest, ChecksInOrderWithTheirMessagesAndWhereTheyShow) {
  auto job = Job({});
  struct Case {
    const char* row;
    std::map<std::string, std::string> text;
    std::map<std::string, bool> flag;
    const char* message;
  };
  // Each case blanks or spoils one field of an otherwise valid form. The first Email and FTP cases
  // also blank Password, which proves that the server check runs before the password check.
  const Case cases[] = {
      {"Email", {{"Server", ""}, {"Password", ""}}, {}, "Server can not be blank."},
      {"Email", {{"Addr", ""}}, {}, "Your email can not be blank."},
      {"Email", {{"Password", ""}}, {}, "Password can not be blank."},
      {"Email", {{"To", ""}}, {}, "Email to address can not be blank."},
      {"Execute Program", {{"Cmd", ""}}, {}, "Missing executable command"},
      {"Custom", {{"Cmd", ""}}, {}, "Missing executable command"},
      {"File Copy", {{"Dir", ""}}, {}, "Source directory can not be empty."},
      {"File Copy", {{"FilePattern", ""}}, {}, "File pattern can not be empty."},
      {"File Move", {{"DestDir", ""}}, {}, "Destination directory can not be empty."},
      {"File Move", {{"Limit", "1.5"}}, {}, "Limit has to be a number."},
      {"File Move", {{"Limit", "ten"}}, {}, "Limit has to be a number."},
      {"File Move", {{"Limit", ""}}, {}, "Limit has to be a number."},
      {"File Move", {{"Limit", "+-1"}}, {}, "Limit has to be a number."},
      {"File Move", {{"Limit", "99999999999999999999"}}, {}, "Limit has to be a number."},
      {"File Delete", {{"Dir", ""}}, {}, "Source directory can not be empty."},
      {"File Watch", {{"FilePattern", ""}}, {}, "File pattern can not be empty."},
      {"Pause", {{"Seconds", ""}}, {}, "Missing seconds"},
      {"Pause", {{"Seconds", "abc"}}, {}, "Seconds has to be a number"},
      {"Log", {{"Text", ""}}, {}, "Missing text for the message"},
      {"FTP", {{"Host", ""}, {"Password", ""}}, {}, "FTP server can not be empty."},
      {"FTP", {{"Dir", ""}}, {}, "Source directory can not be empty."},
      {"FTP", {{"FilePattern", ""}}, {}, "File pattern can not be empty."},
      {"FTP", {{"User", ""}}, {}, "User name can not be empty."},
      {"FTP", {{"Password", ""}}, {}, "Password can not be empty."},
      {"FTP", {}, {{"SSL", true}, {"SSH", true}}, "Both SLL and SSH can not be selected."},
      {"FTP", {{"MaxRetries", "abc"}}, {}, "Max retries has to be a number."},
      {"ODBC Execute", {{"Conn", ""}}, {}, "Connection can not be blank."},
      {"ODBC Has Data", {{"SQL", ""}}, {}, "SQL can not be blank."},
      {"Validator", {{"InputDir", ""}}, {}, "Input directory can not be empty."},
      {"Validator", {{"FilePattern", ""}}, {}, "File pattern can not be empty."},
      {"EDI X12 Split", {{"InputDir", ""}}, {}, "Input directory can not be empty."},
      {"EDI X12 Split", {{"FilePattern", ""}}, {}, "File pattern can not be empty."},
      {"Varnel 2.x", {{"Input", ""}}, {}, "Input file or directory can not be empty."},
      {"Varnel 2.x", {{"Output", ""}}, {}, "Output file or directory can not be empty."},
      {"Varnel Lite", {{"MapFile", ""}}, {}, "Map file can not be empty."},
  };
  // A fresh dialog per case, so a refusal can only come from this case's change.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + ": " + c.message);
    auto dlg = Open(Row(c.row));
    ASSERT_NE(dlg, nullptr);
    TaskValues before = dlg->Values();
    TaskValues v = Filled(*dlg);
    for (const auto& [k, text] : c.text) v.text[k] = text;
    for (const auto& [k, on] : c.flag) v.flag[k] = on;
    screen.messages.clear();
    // Where the message goes depends on the form: in the label, with the screen untouched, or in
    // an information box, with the label text empty. The box text has no "error: " prefix, so it
    // comes through Info.
    TaskDialogResult r = dlg->Ok(mgr, v);
    EXPECT_FALSE(r.close);
    if (dlg->form().messageInLabel) {
      EXPECT_EQ(r.label, c.message);
      EXPECT_TRUE(screen.messages.empty());
    } else {
      EXPECT_EQ(r.label, "");
      EXPECT_EQ(screen.messages, (std::vector<std::string>{c.message}));
    }
    // Values reads the record again; matching the values from before shows that a refused OK wrote
    // nothing.
    TaskValues after = dlg->Values();
    EXPECT_EQ(after.text, before.text) << "a refused OK leaves the record";
    EXPECT_EQ(after.flag, before.flag);
  }
  // Neither the job in memory nor its file gained a task from any refused case.
  EXPECT_TRUE(job->Tasks.empty());
  EXPECT_TRUE(SavedKeys().empty());
}

// OK of a filled dialog adds the record to the job and saves it; blanks,
// signs and macros are kept as typed.
TEST_F(TaskTest, OkWritesTheFieldsAndAddsTheTask) {
  auto job = Job({});
  // Opens the row, fills it, applies the case's edit and presses OK, expecting the dialog to
  // close. The returned record is the one OK handed to the job.
  auto ok = [&](const char* row, std::function<void(TaskValues&)> edit) {
    auto dlg = Open(Row(row));
    TaskValues v = Filled(*dlg);
    edit(v);
    TaskDialogResult r = dlg->Ok(mgr, v);
    EXPECT_TRUE(r.close) << row << ": " << r.label;
    return dlg->record();
  };
  ok("Email", [](TaskValues& v) {
    // The colon port, an empty subject and a body of two spaces must all survive as typed.
    v.text["Server"] = "mail.example.com:25";
    v.text["Password"] = "secret";
    v.text["Subject"] = "";
    v.text["Body"] = "  ";
  });
  // Signed numbers pass the number check: "-1" becomes -1 and "+7" becomes 7, while "+-1" was
  // refused in the earlier test.
  ok("File Copy", [](TaskValues& v) { v.text["Limit"] = "-1"; });
  ok("File Move", [](TaskValues& v) { v.text["Limit"] = "+7"; });
  ok("Pause", [](TaskValues& v) { v.text["Seconds"] = "0"; });
  ok("FTP", [](TaskValues& v) {
    v.text["RemoteDir"] = "";
    v.text["MaxRetries"] = "-3";
    v.flag["Send"] = false;
    v.flag["SSH"] = true;
  });
  ok("Validator", [](TaskValues& v) {
    for (auto& [k, t] : v.text) t = "";
    v.text["InputDir"] = "in";
    v.text["FilePattern"] = "*.x12";
    v.flag["AK3"] = true;
  });
  ok("Varnel Lite", [](TaskValues& v) { v.text["Output"] = "$date$time_$count_out.txt"; });
  ok("Varnel 2.x", [](TaskValues& v) { v.flag["StopOnWarnings"] = true; });
  ok("ODBC Has Data", [](TaskValues& v) { v.text["SQL"] = "select 1\r\nfrom t"; });
  EXPECT_TRUE(screen.messages.empty());

  serv::Job saved = Saved();
  // The nine tasks are appended in the order their OKs ran, and the last one, index 8, ends up
  // selected.
  ASSERT_EQ(saved.Tasks.size(), 9u);
  EXPECT_EQ(screen.tasks.SelectedIndex(), 8) << "the new last task is selected";
  auto& mail = dynamic_cast<serv::Email&>(*saved.Tasks[0]);
  EXPECT_EQ(mail.Server, "mail.example.com:25");
  EXPECT_EQ(mail.Password, "secret");
  EXPECT_EQ(mail.Subject, "");
  EXPECT_EQ(mail.Body, "  ");
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[1]).Limit, -1);
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[1]).Action, serv::OpCopy);
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[2]).Limit, 7);
  EXPECT_EQ(dynamic_cast<serv::FileOp&>(*saved.Tasks[2]).Action, serv::OpMove);
  EXPECT_EQ(dynamic_cast<serv::Pause&>(*saved.Tasks[3]).Seconds, 0);
  auto& ftp = dynamic_cast<serv::FTPOp&>(*saved.Tasks[4]);
  EXPECT_FALSE(ftp.Send);
  EXPECT_TRUE(ftp.SSH);
  EXPECT_FALSE(ftp.SSL);
  EXPECT_EQ(ftp.RemoteDir, "");
  EXPECT_EQ(ftp.MaxRetries, -3);
  auto& val = dynamic_cast<serv::Validator&>(*saved.Tasks[5]);
  EXPECT_EQ(val.InputDir, "in");
  EXPECT_EQ(val.FilePattern, "*.x12");
  EXPECT_EQ(val.OutputDir + val.FailDir + val.SuccessDir + val.Format + val.Segmsep + val.Exclude + val.Sub999, "");
  EXPECT_TRUE(val.AK3);
  EXPECT_FALSE(val.AK2);
  EXPECT_EQ(dynamic_cast<serv::VarnelLite&>(*saved.Tasks[6]).Output, "$date$time_$count_out.txt");
  // The "Varnel 2.x" row writes a serv::Varnel1 record whose saved key is "varnel2".
  EXPECT_TRUE(dynamic_cast<serv::Varnel1&>(*saved.Tasks[7]).StopOnWarnings);
  EXPECT_EQ(saved.Tasks[7]->TaskName(), "varnel2");
  EXPECT_EQ(dynamic_cast<serv::ODBCHas&>(*saved.Tasks[8]).SQL, "select 1\r\nfrom t");
  // The job in memory and the reloaded file hold the same first task ID.
  EXPECT_EQ(job->Tasks[0]->ID(), saved.Tasks[0]->ID());
}

TEST_F(TaskTest, EditWritesTheLiveRecordOnlyAtAnAcceptedOk) {
  // A FileOp with Action OpWatch opens as the File Watch dialog, which shows no destination, limit
  // or contains field. These members are set anyway, to prove that Write leaves unshown members
  // alone.
  auto del = std::make_shared<serv::FileOp>();
  del->UID = "u-del";
  del->Action = serv::OpWatch;
  del->Dir = "in";
  del->FilePattern = "*.edi";
  del->DestDir = "kept";
  del->Limit = 4;
  del->IfContains = "ISA";
  auto pause = std::make_shared<serv::Pause>();
  pause->UID = "u-pause";
  pause->Seconds = 30;
  auto seq = std::make_shared<serv::FileOp>();
  // An action with its own dialog title and a destination field.
  seq->Action = serv::OpMoveSequential;
  auto job = Job({del, pause, seq});

  // A file dialog without a destination leaves what it does not show.
  auto dlg = EditSelected(0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->form().title, "File Watch Task");
  EXPECT_FALSE(dlg->isNew());
  TaskValues v = dlg->Values();
  v.text["Dir"] = "in2";
  EXPECT_TRUE(dlg->Ok(mgr, v).close);
  // Editing writes into the same object the job holds; the task is not replaced by a copy.
  EXPECT_EQ(job->Tasks[0], del) << "the live record";
  serv::Job saved_job = Saved();
  auto& saved = dynamic_cast<serv::FileOp&>(*saved_job.Tasks[0]);
  EXPECT_EQ(saved.Dir, "in2");
  EXPECT_EQ(saved.DestDir, "kept");
  EXPECT_EQ(saved.Limit, 4);
  EXPECT_EQ(saved.IfContains, "ISA");
  EXPECT_EQ(saved.Action, serv::OpWatch);
  EXPECT_EQ(saved.UID, "u-del");
  EXPECT_EQ(screen.tasks.SelectedIndex(), 0);

  // A refused pause keeps its number; Cancel is simply not calling Ok.
  dlg = EditSelected(1);
  ASSERT_NE(dlg, nullptr);
  v = dlg->Values();
  EXPECT_EQ(v.text["Seconds"], "30");
  v.text["Seconds"] = "soon";
  EXPECT_FALSE(dlg->Ok(mgr, v).close);
  // The live record still holds 30 after "soon" is refused.
  EXPECT_EQ(pause->Seconds, 30);

  // A move-sequential task opens its own title, with a destination.
  dlg = EditSelected(2);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->form().title, "File Move Sequential Task");
  EXPECT_TRUE(dlg->Values().text.count("DestDir"));
}

TEST_F(TaskTest, EditOpensNothingForTasksItCannotEdit) {
  // Three tasks no dialog can edit: a Varnel3 record, a FileOp with action 9, and a Log record
  // whose Name claims the "email" key.
  auto v3 = std::make_shared<serv::Varnel3>();
  auto odd = std::make_shared<serv::FileOp>();
  odd->Action = 9;
  // A damaged file: a key paired with a record of another type.
  auto fake = std::make_shared<serv::Log>();
  fake->Name = "email";
  auto exit = std::make_shared<serv::Exit>();
  auto job = Job({v3, odd, fake, exit});
  for (int i = 0; i < 3; i++) EXPECT_EQ(EditSelected(i), nullptr) << i;

  // Editing an exit task saves the job again without a window.
  std::filesystem::remove(files::Path(rt.FullPath("j.json")));
  EXPECT_EQ(EditSelected(3), nullptr);
  EXPECT_TRUE(std::filesystem::exists(files::Path(rt.FullPath("j.json"))));

  // A task row of another job than the selected one: nothing opens, so an
  // edit can never be saved into the wrong job.
  auto other = std::make_shared<serv::Job>();
  rt.Update("", "k.json", other);
  // Selects j.json and lists its four tasks.
  mgr.refreshJobs(0);  // j.json selected, its tasks listed
  screen.tasks.Click(3);
  // Row 3 is still selected in the task list from j.json while k.json is now the selected job.
  // EditTask must refuse this pair instead of editing into k.json.
  screen.jobs.Click(1);  // k.json selected, the task list not yet rebuilt
  wins.dialogs.clear();
  mgr.Command(Cmd::EditTask);
  EXPECT_TRUE(wins.dialogs.empty());
}

// A task dialog's OK writes into the job (and the task) it was opened for,
// even when another job is selected by then: the other job's file and
// tasks stay as they were.
TEST_F(TaskTest, OkWritesIntoTheJobTheDialogWasOpenedFor) {
  struct Case {
    const char* what;
    bool edit;
  };
  // The same check for an edited task and for a new one.
  for (const Case& c : {Case{"edit the pause task", true}, Case{"add a log task", false}}) {
    SCOPED_TRACE(c.what);
    auto log = [](const char* text) {
      auto l = std::make_shared<serv::Log>();
      l->Text = text;
      return l;
    };
    auto pause = std::make_shared<serv::Pause>();
    pause->Seconds = 600;
    auto a = std::make_shared<serv::Job>(), b = std::make_shared<serv::Job>();
    a->Tasks = {log("A1"), pause};
    b->Tasks = {log("B1"), log("B2 must survive")};
    ASSERT_FALSE(a->SaveFile(rt.FullPath("a-pause.json")));
    ASSERT_FALSE(b->SaveFile(rt.FullPath("b-other.json")));
    rt.Update("", "a-pause.json", a);
    rt.Update("", "b-other.json", b);
    // Snapshot of b's task pointers and file bytes, compared after OK to prove b was never
    // touched.
    std::vector<std::shared_ptr<serv::Runner>> b_tasks = b->Tasks;
    std::string b_file = files::testing::ReadAll(rt.FullPath("b-other.json"));

    mgr.Start();
    ASSERT_EQ(mgr.selectedJob().first, "a-pause.json");
    std::shared_ptr<TaskDialog> dlg = c.edit ? EditSelected(1) : Open(Row("Log"));
    ASSERT_NE(dlg, nullptr);
    // Switches the selection to b and one of b's tasks after the dialog opened. A target taken at
    // OK time would then hit b.
    screen.jobs.Click(1);
    mgr.JobListClick();
    screen.tasks.Click(1);
    ASSERT_EQ(mgr.selectedJob().first, "b-other.json");

    TaskValues v = dlg->Values();
    v.text[c.edit ? "Seconds" : "Text"] = c.edit ? "42" : "A2";
    // The dialog still closes, because OK uses the target it was opened with.
    ASSERT_TRUE(dlg->Ok(mgr, v).close);

    EXPECT_EQ(files::testing::ReadAll(rt.FullPath("b-other.json")), b_file);
    EXPECT_EQ(b->Tasks, b_tasks);
    auto saved = serv::LoadFile(rt.FullPath("a-pause.json"));
    ASSERT_TRUE(saved.has_value());
    // The edit keeps a at two tasks, while the add makes three with the new log last.
    ASSERT_EQ(saved->Tasks.size(), c.edit ? 2u : 3u);
    if (c.edit) {
      EXPECT_EQ(dynamic_cast<serv::Pause&>(*saved->Tasks[1]).Seconds, 42);
      EXPECT_EQ(a->Tasks[1], pause);
    } else {
      EXPECT_EQ(dynamic_cast<serv::Log&>(*saved->Tasks[2]).Text, "A2");
    }
    EXPECT_EQ(screen.messages, std::vector<std::string>{});
    // Both jobs are removed so the second case starts from freshly saved files. Remove answers an
    // error that tests false on success.
    EXPECT_FALSE(rt.Remove("a-pause.json"));
    EXPECT_FALSE(rt.Remove("b-other.json"));
  }
}

TEST_F(TaskTest, ScheduleRowsAddAndWrite) {
  auto sched = std::make_shared<serv::Schedule>();
  // Two equal cron texts and one text that is no preset; only the preset text is shown by its
  // name.
  sched->Cron = {"0 */5 * * * *", "1 2 3 * * *", "0 */5 * * * *"};
  auto job = Job({sched});
  auto dlg = EditSelected(0);
  ASSERT_NE(dlg, nullptr);
  TaskValues v = dlg->Values();
  EXPECT_EQ(v.events, (std::vector<std::string>{"Every 5 minutes", "1 2 3 * * *", "Every 5 minutes"}));

  // Preset 0 reads "Every 2 minutes"; adding it a second time is refused with a message and leaves
  // v.events unchanged.
  v.preset = 0;
  EXPECT_EQ(dlg->AddPreset(v), "");
  EXPECT_EQ(dlg->AddPreset(v), "\"Every 2 minutes\" is already on the list.");
  v.preset = 9;
  EXPECT_EQ(dlg->AddPreset(v), "");
  EXPECT_EQ(v.events.back(), "1 AM");
  // The 3 loaded rows plus 2 added presets make 5; preset 9 shows as "1 AM".
  EXPECT_EQ(v.events.size(), 5u);
  EXPECT_TRUE(dlg->Ok(mgr, v).close);
  // The text that is no preset is kept and the one listed twice written once.
  EXPECT_EQ(dynamic_cast<serv::Schedule&>(*Saved().Tasks[0]).Cron,
            (std::vector<std::string>{"0 */5 * * * *", "1 2 3 * * *", "0 */2 * * * *", "0 0 1 * * *"}));

  v.events.clear();
  // An empty list clears Cron on the live record itself.
  EXPECT_TRUE(dlg->Ok(mgr, v).close);
  EXPECT_TRUE(sched->Cron.empty());
}

// The schedule dialog keeps what it cannot show as a preset: a cron text
// written by hand shows as it stands, OK without a change writes the texts
// back as they were, and only a row the operator deletes goes.
TEST_F(TaskTest, HandWrittenCronTextsAreKept) {
  auto sched = std::make_shared<serv::Schedule>();
  const std::vector<std::string> cron = {"0 */1 * * * *", "0 */5 * * * *", "@every 90s", "0 0 25 * * *"};
  sched->Cron = cron;
  Job({sched});
  auto dlg = EditSelected(0);
  ASSERT_NE(dlg, nullptr);
  TaskValues v = dlg->Values();
  EXPECT_EQ(v.events, (std::vector<std::string>{"0 */1 * * * *", "Every 5 minutes", "@every 90s", "0 0 25 * * *"}));
  ASSERT_TRUE(dlg->Ok(mgr, v).close);
  // OK with no change writes exactly the loaded texts, unmatched ones included.
  EXPECT_EQ(dynamic_cast<serv::Schedule&>(*Saved().Tasks[0]).Cron, cron);
  // Deleting the first row drops that text only.
  v.events.erase(v.events.begin());
  ASSERT_TRUE(dlg->Ok(mgr, v).close);
  EXPECT_EQ(dynamic_cast<serv::Schedule&>(*Saved().Tasks[0]).Cron,
            (std::vector<std::string>{"0 */5 * * * *", "@every 90s", "0 0 25 * * *"}));
}

TEST(TaskDialogTest, ConnectionTestAndItsHint) {
  int calls = 0;
  auto fail = [&](const std::string& conn) {
    ++calls;
    return base::Error("[unixODBC][Driver Manager]Data source name not found: " + conn);
  };
  // A blank connection is refused before try_conn runs, as `calls` staying 0 shows.
  EXPECT_EQ(TaskDialog::TestConnection("", fail), "Connection can not be blank.");
  EXPECT_EQ(calls, 0);
  // A failed try answers the error's message as it is.
  EXPECT_EQ(TaskDialog::TestConnection("DSN=none", fail),
            "[unixODBC][Driver Manager]Data source name not found: DSN=none");
  EXPECT_EQ(TaskDialog::TestConnection("DSN=ok", [](const std::string&) { return base::Error(); }), "Connected.");

  // Built by key without the manager. The form's message label starts with the ODBC connection
  // example as its text.
  auto dlg = NewTaskDialog("odbc_exec", nullptr);
  ASSERT_NE(dlg, nullptr);
  for (const TaskCtl& c : dlg->form().ctls) {
    if (c.kind == CtlKind::Message) {
      EXPECT_TRUE(c.text.starts_with("ODBC connection example: DSN=")) << c.text;
    }
  }
}

// Delete, Down and Up: each change saved at once, the selection following.
TEST_F(TaskTest, DeleteDownAndUp) {
  auto a = std::make_shared<serv::Log>(), b = std::make_shared<serv::Log>(), c = std::make_shared<serv::Log>();
  a->Text = "a";
  b->Text = "b";
  c->Text = "c";
  auto job = Job({a, b, c});
  // Concatenates the saved log texts, so the file order reads as a word; for example "bac".
  auto texts = [&] {
    std::string out;
    for (const auto& t : Saved().Tasks) out += dynamic_cast<serv::Log&>(*t).Text;
    return out;
  };

  screen.tasks.Click(0);
  // Down swaps the selected task with the next one, saves, and the selection follows the moved
  // task to index 1.
  mgr.Command(Cmd::DownTask);
  EXPECT_EQ(texts(), "bac");
  EXPECT_EQ(screen.tasks.SelectedIndex(), 1);
  mgr.Command(Cmd::DownTask);
  EXPECT_EQ(texts(), "bca");
  EXPECT_EQ(screen.tasks.SelectedIndex(), 2);
  mgr.Command(Cmd::UpTask);
  EXPECT_EQ(texts(), "bac");
  EXPECT_EQ(screen.tasks.SelectedIndex(), 1);

  // Down on the last and Up on the first write nothing.
  std::filesystem::remove(files::Path(rt.FullPath("j.json")));
  screen.tasks.Click(2);
  mgr.Command(Cmd::DownTask);
  screen.tasks.Click(0);
  mgr.Command(Cmd::UpTask);
  EXPECT_FALSE(std::filesystem::exists(files::Path(rt.FullPath("j.json"))));

  // Cancel keeps the task; OK deletes it and selects the next one.
  screen.answer = false;
  screen.tasks.Click(1);
  mgr.Command(Cmd::DelTask);
  EXPECT_EQ(screen.messages.back(), "Confirm: Do you want to delete selected task?");
  EXPECT_EQ(job->Tasks.size(), 3u);
  screen.answer = true;
  // Deleting row 1 ("a" in "bac") leaves "bc", and the selection moves to the task after it, now
  // at index 1.
  mgr.Command(Cmd::DelTask);
  EXPECT_EQ(texts(), "bc");
  EXPECT_EQ(screen.tasks.SelectedIndex(), 1);
  mgr.Command(Cmd::DelTask);
  mgr.Command(Cmd::DelTask);
  screen.tasks.Click(0);
  mgr.Command(Cmd::DelTask);
  // After the deletes, every task is gone and nothing is selected.
  EXPECT_TRUE(job->Tasks.empty());
  EXPECT_EQ(screen.tasks.SelectedIndex(), -1);
  EXPECT_TRUE(Saved().Tasks.empty());
}

TEST_F(TaskTest, AFailedSaveIsReportedAndKeepsTheChangeInMemory) {
  auto a = std::make_shared<serv::Log>();
  auto job = Job({a});
  // A folder where the job file should be: every save fails.
  std::filesystem::remove(files::Path(rt.FullPath("j.json")));
  // A directory with a child now stands where the job file was, so every save of j.json fails.
  std::filesystem::create_directories(files::Path(rt.FullPath("j.json") + "/x"));

  screen.tasks.Click(0);
  mgr.Command(Cmd::DelTask);
  // The confirmation is the first message and the save failure the second.
  ASSERT_EQ(screen.messages.size(), 2u);
  EXPECT_TRUE(screen.messages[1].starts_with("Can not save job. ")) << screen.messages[1];
  // The delete still happened in memory, but the task list still shows the old row, and RunJobTask
  // then finds no task selected.
  EXPECT_TRUE(job->Tasks.empty());
  EXPECT_EQ(screen.tasks.Count(), 1) << "the list is not rebuilt";
  screen.messages.clear();
  mgr.Command(Cmd::RunJobTask);
  EXPECT_EQ(screen.messages,
            (std::vector<std::string>{"No task selected. Select task you want to run and click this again"}));

  // A dialog's OK still closes; the new task stays in the job in memory.
  screen.messages.clear();
  auto dlg = Open(Row("Log"));
  // OK closes even though the save fails, and the new log stays in the job in memory.
  EXPECT_TRUE(dlg->Ok(mgr, dlg->Values()).close);
  EXPECT_EQ(job->Tasks.size(), 1u);
  ASSERT_EQ(screen.messages.size(), 1u);
  EXPECT_TRUE(screen.messages[0].starts_with("Can not save job. "));

  // The next successful save writes it.
  std::filesystem::remove_all(files::Path(rt.FullPath("j.json")));
  // The next successful save (Exit adds and saves) writes the job in memory, so the earlier
  // unsaved log reaches the file before the exit.
  Open(Row("Exit"));
  EXPECT_EQ(SavedKeys(), (std::vector<std::string>{"log", "exit"}));
}

}  // namespace
}  // namespace vngui
