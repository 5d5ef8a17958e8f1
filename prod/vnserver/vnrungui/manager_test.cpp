// The manager over the real job server with scripted tasks, its windows
// replaced by lists and a screen that record what they are told.
#include "prod/vnserver/vnrungui/manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"
#include "lib/rowkeep/rowkeep.hpp"
#include "prod/vnserver/vnrungui/log_tail.hpp"
#include "prod/vnserver/vnrungui/start.hpp"

namespace vngui {
namespace {

using serv::testing::FakeTask;
using serv::testing::KeyFolder;
using serv::testing::WaitUntil;

// Records what the manager tells a list instead of drawing it. Selection is a set, so
// `SelectedIndex` gives the lowest selected row, as `ListPort` requires. `Clear` drops the
// selection along with the rows.
class FakeList : public ListPort {
 public:
  // `updates` counts refills; the tests read it to count how often the log was reread.
  void BeginUpdate() override { ++updates; }
  void EndUpdate() override {}
  void Clear() override {
    rows.clear();
    selected.clear();
  }
  void Add(fenra::RowPtr row) override { rows.push_back(std::move(row)); }
  // `updated` gets one entry per applied start or stop event, so its size tells the tests how many
  // of those events the manager has applied.
  void Update(const fenra::RowPtr& row) override { updated.push_back(row); }
  int Count() override { return static_cast<int>(rows.size()); }
  int SelectedIndex() override { return selected.empty() ? -1 : *selected.begin(); }
  fenra::RowPtr SelectedItem() override { return selected.empty() ? nullptr : rows[*selected.begin()]; }
  // Out-of-range indexes are ignored. When `refreshTasks` finds no tasks, it calls `Select(-1)`,
  // and nothing gets selected. `Select` adds to the selection; `Click` clears it first.
  void Select(int index) override {
    if (index >= 0 && index < Count()) selected.insert(index);
  }
  // What the user does: a click on a row (or on no row, -1).
  void Click(int index) {
    selected.clear();
    Select(index);
  }
  std::vector<std::string> Column(size_t col) const {
    std::vector<std::string> out;
    // `at` throws when a row has fewer columns than `col`.
    for (const auto& r : rows) out.push_back(r->Text().at(col));
    return out;
  }

  std::vector<fenra::RowPtr> rows;
  std::set<int> selected;
  std::vector<fenra::RowPtr> updated;
  int updates = 0;
};

// `On` uses `at`, so asking about a command the manager never set throws instead of reading as
// disabled.
class FakeScreen : public Screen {
 public:
  ListPort& Jobs() override { return jobs; }
  ListPort& Tasks() override { return tasks; }
  ListPort& Logs() override { return logs; }
  void SetEnabled(Cmd cmd, bool on) override { enabled[cmd] = on; }
  void Invalidate() override {}
  void Info(const std::string& text) override { messages.push_back(text); }
  void Error(const std::string& text) override { messages.push_back("error: " + text); }
  // The message is recorded either way; `answer` decides whether it counts as OK.
  bool OkCancel(const std::string& title, const std::string& text) override {
    messages.push_back(title + ": " + text);
    return answer;
  }
  // Only the last request is kept; `dialogs` counts how many were made.
  void ShowJobDialog(const std::string& name, std::shared_ptr<serv::Job> job, bool edit) override {
    dialog = JobDialogFor{name, std::move(job), edit};
    ++dialogs;
  }
  void Quit() override { quit = true; }

  bool On(Cmd c) { return enabled.at(c); }

  FakeList jobs, tasks, logs;
  std::map<Cmd, bool> enabled;
  std::vector<std::string> messages;
  bool answer = true;
  JobDialogFor dialog;
  int dialogs = 0;
  bool quit = false;
};

// Both runtime waits are shortened to 5 ms, so runs in the tests don't stall.
serv::RuntimeSettings Quick() {
  serv::RuntimeSettings s;
  s.pass_wait = s.error_wait = std::chrono::milliseconds(5);
  return s;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: `dir` before `rt`, which uses its path, and `rt`,
  // `events` and `screen` before `mgr`. The runtime's notifications go into the queue, and a
  // wake-up only counts instead of posting a message.
  ManagerTest() : rt(dir.path(), Quick()), mgr(rt, events, screen) {
    rt.Notify = events.Hook();
    events.SetWake([this] { ++wakes; });
  }

  // A loaded job of scripted tasks.
  std::shared_ptr<serv::Job> AddJob(const std::string& name, std::vector<std::shared_ptr<serv::Runner>> tasks) {
    auto job = std::make_shared<serv::Job>();
    job->Tasks = std::move(tasks);
    // An empty old name files the job as new, as `JobDialogOk` does for a new job.
    rt.Update("", name, job);
    return job;
  }
  static std::shared_ptr<FakeTask> Blocking(const std::string& name) {
    // This task runs until stopped, so its job stays in the running state for as long as a test
    // needs.
    return std::make_shared<FakeTask>(name, serv::testing::BlockUntilStopped());
  }
  static std::shared_ptr<FakeTask> Ok(const std::string& name) {
    return std::make_shared<FakeTask>(name, serv::testing::Succeed());
  }
  // Serves the wake-ups as the message loop would, until `pred` holds.
  bool ServeUntil(const std::function<bool()>& pred) {
    // Each poll plays the message loop's part by calling `Wake`, which applies pending events
    // outside any command.
    return WaitUntil([&] {
      mgr.Wake();
      return pred();
    });
  }
  void WriteLog(const std::string& job_name, int rows) {
    std::ofstream f(files::Path(dir.At(job_name + ".csv")), std::ios::binary);
    // Each write replaces the file, since the stream is opened without append. Row `i` has "row i"
    // in its second field, ends with CRLF and has an empty last field.
    for (int i = 0; i < rows; i++) f << "2024/05/02 01:00:" << i << ",row " << i << ",in" << i << ".x12,\r\n";
  }
  void StopAllAndWait() {
    rt.StopAll();
    ASSERT_TRUE(WaitUntil([&] { return rt.RunningCount() == 0; }));
  }
  // Stops any running worker before the fixture's members are destroyed.
  void TearDown() override {
    rt.StopAll();
    WaitUntil([&] { return rt.RunningCount() == 0; });
  }

  KeyFolder keys;
  files::testing::TempDir dir{"vngui_"};
  serv::Runtime rt;
  EventQueue events;
  FakeScreen screen;
  Manager mgr;
  std::atomic<int> wakes{0};
};

// Lists.

TEST_F(ManagerTest, StartListsJobsByNameAndFillsTheFirstJobsTasksAndLog) {
  // `b` is added first, but `rt.List()` gives the jobs in name order and the manager keeps that
  // order, so `a` is row 0.
  AddJob("b.json", {Ok("log"), Ok("pause")});
  AddJob("a.json", {Ok("exec")});
  rt.SetErr("b.json", base::Error("disk full"));
  WriteLog("a", 3);
  // `Start` selects job row 0. No task row was selected before, so `refreshTasks(-1)` selects the
  // last one: with one task, `count - 1` is 0.
  mgr.Start();

  EXPECT_EQ(screen.jobs.Column(0), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(screen.jobs.Column(1), (std::vector<std::string>{"", "disk full"}));
  EXPECT_EQ(screen.jobs.SelectedIndex(), 0);
  EXPECT_EQ(screen.tasks.Column(0), (std::vector<std::string>{"exec"}));
  EXPECT_EQ(screen.tasks.Column(1), (std::vector<std::string>{"does exec"}));
  // No task was selected before: the last one is.
  EXPECT_EQ(screen.tasks.SelectedIndex(), 0);
  // Logs are newest first: of rows 0 to 2 written, "row 2" comes first.
  EXPECT_EQ(screen.logs.Column(1).front(), "row 2");

  // A click on the other job keeps the task list's position.
  screen.jobs.Click(1);
  screen.tasks.Click(1);
  // `JobListClick` reads the task index (1) before `refreshTasks` clears the list, then selects it
  // again in b's two tasks.
  mgr.JobListClick();
  EXPECT_EQ(screen.tasks.Column(0), (std::vector<std::string>{"log", "pause"}));
  EXPECT_EQ(screen.tasks.SelectedIndex(), 1);
  EXPECT_TRUE(screen.logs.rows.empty()) << "b has no log";
}

TEST_F(ManagerTest, LogListShowsTheNewest500RowsAndCleansDamagedRows) {
  AddJob("a.json", {Ok("log")});
  WriteLog("a", 600);
  mgr.Start();
  // Of 600 rows the newest 500 are shown: the first is row 599 and the last is 599 − 499 = row
  // 100.
  ASSERT_EQ(screen.logs.Count(), 500);
  EXPECT_EQ(screen.logs.Column(1).front(), "row 599");
  EXPECT_EQ(screen.logs.Column(1).back(), "row 100");

  // A row with a zero character and a row of one field.
  {
    std::ofstream f(files::Path(dir.At("a.csv")), std::ios::binary | std::ios::app);
    // The length 34 keeps the zero byte inside the string. The two appended rows become the
    // newest, so "lonely" is row 0, padded to three fields, and the zero byte shows as a space.
    f << std::string("2024/05/02 01:01:00, out\0put ,x,\r\n", 34) << "lonely\r\n";
  }
  mgr.refreshLogs();
  ASSERT_EQ(screen.logs.Count(), 500);
  EXPECT_EQ(screen.logs.rows[0]->Text(), (std::vector<std::string>{"lonely", "", ""}));
  EXPECT_EQ(screen.logs.rows[1]->Text()[1], " out put ");
}

TEST_F(ManagerTest, ClickOnNoJobEmptiesTasksAndKeepsTheLog) {
  AddJob("a.json", {Ok("log")});
  WriteLog("a", 2);
  mgr.Start();
  screen.jobs.Click(-1);
  // With no job selected, the task list empties. `refreshLogs` returns before touching the log
  // list, so its two rows stay. `enableDisable` turns off the job commands.
  mgr.JobListClick();
  EXPECT_TRUE(screen.tasks.rows.empty());
  EXPECT_EQ(screen.logs.Count(), 2);
  EXPECT_FALSE(screen.On(Cmd::RunJob));
  EXPECT_FALSE(screen.On(Cmd::EditJob));
}

// Command states.

TEST_F(ManagerTest, CommandStatesFollowSelectionAndRunningJobs) {
  struct Want {
    const char* when;
    bool edit_job, edit_task, run, stop, stop_all;
  };
  auto check = [&](const Want& w) {
    SCOPED_TRACE(w.when);
    EXPECT_EQ(screen.On(Cmd::EditJob), w.edit_job);
    EXPECT_EQ(screen.On(Cmd::DelJob), w.edit_job);
    EXPECT_EQ(screen.On(Cmd::NewTask), w.edit_job);
    for (Cmd c : {Cmd::EditTask, Cmd::DelTask, Cmd::DownTask, Cmd::UpTask}) EXPECT_EQ(screen.On(c), w.edit_task);
    for (Cmd c : {Cmd::RunJob, Cmd::RunJobAll, Cmd::RunJobTask}) EXPECT_EQ(screen.On(c), w.run);
    EXPECT_EQ(screen.On(Cmd::StopJob), w.stop);
    EXPECT_EQ(screen.On(Cmd::StopJobAll), w.stop_all);
    // Never touched: always enabled in the window.
    for (Cmd c : {Cmd::NewJob, Cmd::ClearLog, Cmd::Close, Cmd::About}) EXPECT_FALSE(screen.enabled.contains(c));
  };

  mgr.Start();
  // No rows are selected and nothing runs, so `updateViews(false)` and `enableDisable` set every
  // tracked command to off.
  check({"no jobs", false, false, false, false, false});

  AddJob("a.json", {Blocking("pause")});
  AddJob("b.json", {Blocking("pause")});
  // `refreshJobs(0)` selects a and its last task; the click below then leaves no task selected.
  mgr.refreshJobs(0);
  screen.tasks.Click(-1);
  mgr.TaskListClick();
  check({"job, no task", true, false, true, false, false});
  screen.tasks.Click(0);
  mgr.TaskListClick();
  check({"job and task", true, true, true, false, false});

  mgr.Command(Cmd::RunJob);
  // The start event is applied only when `Wake` runs. It sets run off and stop on for the event's
  // job, and `updateViews(true)` disables editing.
  ASSERT_TRUE(ServeUntil([&] { return screen.jobs.updated.size() == 1; }));
  check({"selected job runs", false, false, false, true, true});
  screen.jobs.Click(1);
  // `enableDisable` sees that b is not running: run is on, stop is off, and Stop All stays on
  // while a runs.
  mgr.JobListClick();
  check({"another job runs", false, false, true, false, true});

  // Run All, then one job stops while the other runs on: the stop follows
  // the event's job, not the selection.
  mgr.Command(Cmd::RunJobAll);
  // a already runs, so the second start is b's: the second `updated` entry and the image of row 1.
  ASSERT_TRUE(ServeUntil([&] { return screen.jobs.updated.size() == 2; }));
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[1])->image, 1);
  screen.jobs.Click(0);  // selected without the click's handler
  rt.Stop("b.json");
  ASSERT_TRUE(ServeUntil([&] { return screen.jobs.updated.size() == 3; }));
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[1])->image, 0);
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[0])->image, 1);
  // b's stop event turns run on and stop off even though the selected job a is still running. Its
  // count is above 0, so Stop All stays on.
  check({"b stopped, a runs", false, false, true, false, true});

  StopAllAndWait();
  ASSERT_TRUE(ServeUntil([&] { return screen.jobs.updated.size() == 4; }));
  mgr.JobListClick();
  // The fourth update is a's stop; the click then derives the states again from the now idle
  // runtime.
  check({"all stopped", true, true, true, false, false});
}

// Events.

TEST_F(ManagerTest, EventsWaitWhileACommandRunsAndArriveInOrder) {
  auto job = AddJob("a.json", {Blocking("pause")});
  mgr.Start();
  int applied_inside = -1;
  mgr.Within([&] {
    // The nested command raises `depth_` to 2, so neither it nor the `Wake` below drains the
    // queue. The start event waits for the outer `Within` to return to depth 0.
    mgr.Command(Cmd::RunJob);  // a command inside a command, as a message box's loop would run it
    EXPECT_TRUE(WaitUntil([&] { return !events.Empty(); }));
    mgr.Wake();  // the wake message dispatched by a nested loop
    applied_inside = static_cast<int>(screen.jobs.updated.size());
  });
  EXPECT_EQ(applied_inside, 0);
  EXPECT_EQ(screen.jobs.updated.size(), 1u) << "applied when the outermost command returned";
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[0])->image, 1);

  // Start, stop and the error change of a run that ends, applied in order:
  // the row ends idle.
  rt.Stop("a.json");
  ASSERT_TRUE(WaitUntil([&] { return rt.RunningCount() == 0; }));
  mgr.Wake();
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[0])->image, 0);
  // Up to three wakes are allowed for the start, stop and error-change events of this test.
  EXPECT_LE(wakes.load(), 3) << "one wake for a run of events not yet taken";
}

TEST_F(ManagerTest, ProgressOfABurstRereadsTheLogOnceAndKeepsTheOtherEvents) {
  AddJob("a.json", {Ok("log")});
  AddJob("b.json", {Ok("log")});
  WriteLog("a", 3);
  mgr.Start();
  int reads = screen.logs.updates;
  // Each progress of `a.json` with a later progress of the same job in the batch is skipped. Only
  // the last one rereads the log. The start and stop of `b.json` are never skipped.
  for (int i = 0; i < 50; i++) {
    events.Push(serv::NotifyProgress, "a.json", 1);
    if (i == 10) events.Push(serv::NotifyStarted, "b.json", 1);
    if (i == 20) events.Push(serv::NotifyStopped, "b.json", 0);
  }
  // Written before `Wake`, so the single reread finds the 7 rows as they stand.
  WriteLog("a", 7);
  mgr.Wake();
  EXPECT_EQ(screen.logs.updates, reads + 1);
  EXPECT_EQ(screen.logs.Count(), 7) << "the log as it stands after the last progress";
  ASSERT_EQ(screen.jobs.updated.size(), 2u) << "start and stop both applied";
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[1])->image, 0);
  // The stop is applied after the start with a count of 0, so `updateViews(false)` turns Stop All
  // off.
  EXPECT_FALSE(screen.On(Cmd::StopJobAll)) << "the stop's count came last";
}

TEST_F(ManagerTest, ErrorChangeRebuildsJobListAndProgressReloadsSelectedLog) {
  std::atomic<bool> fail{false};
  // Logs one row on every run and fails once each time `fail` is set, which changes the job's last
  // error.
  auto task = std::make_shared<FakeTask>("log", [&](std::stop_token st, serv::Job& job) -> base::Error {
    job.Log("tick", "f.x12", "");
    if (fail.exchange(false)) return base::Error("Translator failed");
    base::SleepFor(st, std::chrono::milliseconds(2));
    return st.stop_requested() ? serv::Canceled : base::Error();
  });
  AddJob("a.json", {task});
  AddJob("b.json", {Ok("log")});
  mgr.Start();
  mgr.Command(Cmd::RunJob);
  ASSERT_TRUE(ServeUntil([&] { return screen.logs.Count() >= 2; })) << "progress reloads the selected job's log";
  fail = true;
  ASSERT_TRUE(ServeUntil([&] { return screen.jobs.Column(1)[0] == "Translator failed"; }));
  // The error change rebuilds the rows from `rt.List()`, and a running entry gets image 1 again.
  // The selected index is passed through, so the row stays selected.
  EXPECT_EQ(std::dynamic_pointer_cast<JobItem>(screen.jobs.rows[0])->image, 1) << "rebuilt row keeps running";
  EXPECT_EQ(screen.jobs.SelectedIndex(), 0);

  // Another job's progress leaves the log list alone.
  StopAllAndWait();
  mgr.Wake();
  screen.jobs.Click(1);
  mgr.JobListClick();
  int reads = screen.logs.updates;
  int runs = task->runs();
  // `Run` returns an error value that is false on success.
  ASSERT_FALSE(rt.Run("a.json"));
  ASSERT_TRUE(ServeUntil([&] { return task->runs() >= runs + 3; }));
  // Progress events name `a.json` while b is selected, so `apply` never calls `refreshLogs`.
  EXPECT_EQ(screen.logs.updates, reads);
}

// Job menu commands.

TEST_F(ManagerTest, JobCommands) {
  auto a = AddJob("a.json", {Ok("log"), Ok("pause")});
  {
    // A file on disk, so the delete below can be seen to remove it.
    std::ofstream(files::Path(dir.At("a.json"))) << "{}";
  }
  WriteLog("a", 2);
  mgr.Start();

  mgr.Command(Cmd::About);
  EXPECT_EQ(screen.messages.back(), "VN Server version 2.2");

  screen.tasks.Click(-1);
  mgr.Command(Cmd::RunJobTask);
  EXPECT_EQ(screen.messages.back(), "No task selected. Select task you want to run and click this again");
  // A task row of another job is not in the selected job.
  auto stray = std::make_shared<TaskItem>(Ok("log"));
  // Appended as row 2 behind the job's two tasks. `getSelTaskIndex` looks the task up by identity,
  // so this copy is not found in the job.
  screen.tasks.rows.push_back(stray);
  screen.tasks.Click(2);
  EXPECT_FALSE(mgr.getSelTaskIndex().has_value());
  screen.tasks.Click(1);
  ASSERT_TRUE(mgr.getSelTaskIndex().has_value());
  EXPECT_EQ(mgr.getSelTaskIndex()->index, 1);

  mgr.Command(Cmd::EditJob);
  EXPECT_EQ(screen.dialogs, 1);
  EXPECT_EQ(screen.dialog.name, "a.json");
  EXPECT_EQ(screen.dialog.job, a);
  EXPECT_TRUE(screen.dialog.edit);

  mgr.Command(Cmd::NewJob);
  EXPECT_EQ(screen.dialog.name, "");
  EXPECT_FALSE(screen.dialog.edit);
  EXPECT_TRUE(screen.dialog.job->Options.StopOnError);
  EXPECT_TRUE(screen.dialog.job->Tasks.empty());
  // The new job is built as a freshly loaded one, with StopOnError set and no mail sent yet.
  EXPECT_EQ(screen.dialog.job->lastEmailHour, -1);

  mgr.Command(Cmd::ClearLog);
  EXPECT_TRUE(screen.logs.rows.empty());
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir.At("a.csv"))));

  screen.answer = false;
  // With Cancel answered, `Remove` is never called and the job stays.
  mgr.Command(Cmd::DelJob);
  EXPECT_EQ(screen.messages.back(), "Confirm: Do you want to delete selected job?");
  EXPECT_EQ(rt.List().size(), 1u);
  screen.answer = true;
  // `refreshJobs(-1)` on an empty list calls `Select(-1)`, which selects nothing, so the task list
  // empties too.
  mgr.Command(Cmd::DelJob);
  EXPECT_TRUE(rt.List().empty());
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir.At("a.json"))));
  EXPECT_TRUE(screen.jobs.rows.empty());
  EXPECT_TRUE(screen.tasks.rows.empty());
  size_t asked = screen.messages.size();
  // With no job selected, `delJob` and `clearLog` return before asking or showing anything.
  mgr.Command(Cmd::DelJob);  // nothing selected: nothing asked
  mgr.Command(Cmd::ClearLog);
  EXPECT_EQ(screen.messages.size(), asked);

  mgr.Command(Cmd::Close);
  EXPECT_TRUE(screen.quit);
}

TEST_F(ManagerTest, RunErrorsAreShown) {
  AddJob("a.json", {Ok("log")});
  mgr.Start();
  // The row stays listed, so `runJob` still finds a selected job and shows the runtime's error.
  rt.Remove("a.json");  // listed, but no longer loaded
  mgr.Command(Cmd::RunJob);
  EXPECT_TRUE(screen.messages.back().starts_with("job a.json is not loaded")) << screen.messages.back();
}

// Job dialog.

class JobDialogTest : public ManagerTest {
 protected:
  // The mail fields are filled, so a ticked "Email on error" passes the mail checks.
  JobDialogResult Ok(const JobDialogFor& d, const std::string& name, bool email = false) {
    JobFields f;
    f.name = name;
    f.emailOnError = email;
    f.server = "mail.example.com:25";
    f.addr = "me@example.com";
    f.password = "secret";
    f.to = "ops@example.com";
    return mgr.JobDialogOk(d, f);
  }
  JobDialogFor New() { return JobDialogFor{"", std::make_shared<serv::Job>(), false}; }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files::Path(dir.path()))) {
      out.push_back(files::Utf8(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(JobDialogTest, NamesRefusedOrCompleted) {
  struct Case {
    std::string typed;
    std::string message;  // "" when saved
    std::string file;
  };
  // The same message is given whatever character was refused.
  const std::string refused = "Not allowed characters \":,.?\" in job name";
  // ".json" is appended only for an exact lower-case end, so "Caps.JSON" gains another. Single
  // dots pass, but ".." is refused. Reserved device names are matched on the part before the first
  // dot, so "console" is allowed.
  std::vector<Case> cases = {
      {"", "Missing job name", ""},
      {"orders", "", "orders.json"},
      {"acks.json", "", "acks.json"},
      {"Caps.JSON", "", "Caps.JSON.json"},
      {"a:b", refused, ""},
      {"a,b", refused, ""},
      {"what?", refused, ""},
      {"no#1", refused, ""},
      {"../up", refused, ""},
      {"sub/job", refused, ""},
      {"sub\\job", refused, ""},
      {"a..b", refused, ""},
      {"pipe|", refused, ""},
      {"star*", refused, ""},
      {"tab\there", refused, ""},
      {"CON", refused, ""},
      {"nul.json", refused, ""},
      {"Com1.txt", refused, ""},
      {"lpt9", refused, ""},
      {"console", "", "console.json"},
      {"v1.2 orders", "", "v1.2 orders.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    screen.messages.clear();
    auto r = Ok(New(), c.typed);
    EXPECT_EQ(r.close, c.message.empty());
    EXPECT_EQ(screen.messages.empty() ? "" : screen.messages.back(), c.message);
    if (!c.file.empty()) {
      EXPECT_TRUE(std::filesystem::exists(files::Path(dir.At(c.file))));
      EXPECT_NE(rt.Get(c.file), nullptr);
    }
  }
  // Five names were saved: orders, acks, Caps.JSON, console and "v1.2 orders".
  EXPECT_EQ(Files().size(), 5u) << "nothing else was written";
}

TEST_F(JobDialogTest, MailFieldsCheckedInOrderOnlyWhenTicked) {
  JobDialogFor d = New();
  JobFields f;
  f.name = "m";
  f.emailOnError = true;
  const char* want[] = {"Server can not be blank.", "Your email can not be blank.", "Password can not be blank.",
                        "Email to address can not be blank."};
  std::string* fields[] = {&f.server, &f.addr, &f.password, &f.to};
  // Each OK reports the first empty field in the order server, address, password, to. Filling that
  // one moves the report on to the next.
  for (int i = 0; i < 4; i++) {
    auto r = mgr.JobDialogOk(d, f);
    EXPECT_FALSE(r.close);
    EXPECT_EQ(r.label, want[i]);
    *fields[i] = "x";
  }
  // A refusal returns before the options are copied into the job.
  EXPECT_FALSE(d.job->Options.EmailOnError) << "a refused OK changes nothing";
  auto r = mgr.JobDialogOk(d, f);  // subject and body may stay empty
  EXPECT_TRUE(r.close);
  EXPECT_TRUE(screen.messages.empty());

  // Not ticked: nothing is required and the texts are kept.
  JobFields g;
  g.name = "n";
  g.server = "kept";
  JobDialogFor e = New();
  EXPECT_TRUE(mgr.JobDialogOk(e, g).close);
  auto loaded = serv::LoadFile(dir.At("n.json"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Options.Server, "kept");
  // `stopOnError` defaults to false in `JobFields`, and that value is saved.
  EXPECT_FALSE(loaded->Options.StopOnError);
}

TEST_F(JobDialogTest, RenameWritesNewFileDeletesOldAndRefilesTheJob) {
  ASSERT_TRUE(Ok(New(), "alpha").close);
  ASSERT_TRUE(Ok(New(), "beta").close);
  mgr.refreshJobs(0);
  auto alpha = rt.Get("alpha.json");
  JobDialogFor d{"alpha.json", alpha, true};

  // Unchanged name: the same file again.
  EXPECT_TRUE(Ok(d, "alpha.json").close);
  EXPECT_EQ(Files(), (std::vector<std::string>{"alpha.json", "beta.json"}));

  // The new file is written first, then the old one is removed, and `Update` files the job under
  // the new name. Its prefix follows, so its log moves with it.
  EXPECT_TRUE(Ok(d, "zeta").close);
  EXPECT_EQ(Files(), (std::vector<std::string>{"beta.json", "zeta.json"}));
  EXPECT_EQ(rt.Get("zeta.json"), alpha);
  EXPECT_EQ(rt.Get("alpha.json"), nullptr);
  EXPECT_EQ(alpha->prefix, files::Join(rt.ConfigPath(), "zeta"));
  // Sorted again; the previous position is selected, now another job.
  EXPECT_EQ(screen.jobs.Column(0), (std::vector<std::string>{"beta.json", "zeta.json"}));
  // `refreshJobs` keeps the previous index 0, which now holds beta.
  EXPECT_EQ(screen.jobs.SelectedIndex(), 0);
}

TEST_F(JobDialogTest, NameOfAnotherJobIsRefused) {
  // Each setting gets a fresh folder and runtime, so the jobs of one pass don't meet the other's.
  for (bool insensitive : {false, true}) {
    SCOPED_TRACE(insensitive);
    files::testing::TempDir folder("vngui_dup_");
    serv::Runtime rt2(folder.path(), Quick());
    FakeScreen s2;
    Manager m2(rt2, events, s2, ManagerSettings{insensitive});
    JobFields f;
    f.name = "Orders";
    ASSERT_TRUE(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close);
    f.name = "Other";
    ASSERT_TRUE(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close);
    auto other = rt2.Get("Other.json");

    // A new job, or a rename, onto a loaded job's name.
    f.name = "Orders.json";
    EXPECT_FALSE(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close);
    EXPECT_EQ(s2.messages.back(), "A job named \"Orders.json\" already exists");
    // Renaming Other onto a loaded name is refused the same way as a new job.
    EXPECT_FALSE(m2.JobDialogOk({"Other.json", other, true}, f).close);
    // Only where the file system tells the two names apart is this another
    // file.
    bool distinct = !std::filesystem::exists(files::Path(folder.At("ORDERS.json")));
    f.name = "orders";
    // "orders.json" is refused by `NameTaken` under the case-insensitive setting. Otherwise it is
    // refused only when the file system finds Orders.json under that name.
    EXPECT_EQ(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close, !insensitive && distinct);
    // A job file on disk that is not loaded is not overwritten either.
    std::ofstream(files::Path(folder.At("broken.json"))) << "{";
    f.name = "broken";
    // broken.json is not loaded, but it exists on disk, so the name is refused and the file stays
    // as it was.
    EXPECT_FALSE(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close);
    std::ifstream in(files::Path(folder.At("broken.json")));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{");
    EXPECT_EQ(rt2.Get("Orders.json")->Tasks.size(), 0u);
  }
}

TEST_F(JobDialogTest, CaseOnlyRenameKeepsTheOneFile) {
  files::testing::TempDir folder("vngui_case_");
  serv::Runtime rt2(folder.path(), Quick());
  FakeScreen s2;
  Manager m2(rt2, events, s2, ManagerSettings{true});
  JobFields f;
  f.name = "Orders";
  ASSERT_TRUE(m2.JobDialogOk({"", std::make_shared<serv::Job>(), false}, f).close);
  auto job = rt2.Get("Orders.json");
  f.name = "orders";
  f.verbose = true;
  ASSERT_TRUE(m2.JobDialogOk({"Orders.json", job, true}, f).close);
  EXPECT_TRUE(s2.messages.empty());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(folder.path()))) {
    names.push_back(files::Utf8(e.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"orders.json"});
  EXPECT_EQ(rt2.Get("orders.json"), job);
  auto loaded = serv::LoadFile(folder.At("orders.json"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->Options.Verbose);
}

TEST_F(JobDialogTest, FailedSaveKeepsDialogOpen) {
  // A plain file named "blocker" stands where the runtime's folder should be made, so `SaveFile`
  // fails.
  std::ofstream(files::Path(dir.At("blocker"))) << "x";
  serv::Runtime rt2(dir.At("blocker/jobs"), Quick());
  FakeScreen s2;
  Manager m2(rt2, events, s2);
  auto job = std::make_shared<serv::Job>();
  rt2.Update("", "alpha.json", job);
  JobFields f;
  f.name = "gamma";
  f.server = "mail.example.com:25";
  auto r = m2.JobDialogOk({"alpha.json", job, true}, f);
  EXPECT_FALSE(r.close);
  // The new file failed, so the old one is not removed and `Update` is never reached. The options
  // were copied before the save and stay changed in memory.
  ASSERT_EQ(s2.messages.size(), 1u) << "no attempt to remove the old file";
  EXPECT_TRUE(s2.messages[0].starts_with("Can not save job. ")) << s2.messages[0];
  EXPECT_EQ(rt2.Get("alpha.json"), job) << "not re-filed";
  EXPECT_EQ(rt2.Get("gamma.json"), nullptr);
  EXPECT_EQ(job->Options.Server, "mail.example.com:25") << "the copied options stay in memory";
}

// Log tail.

TEST(LogTailTest, ReadsWhatTheWholeFileReadGivesAcrossChunksAndQuotedLineBreaks) {
  files::testing::TempDir dir("vngui_tail_");
  std::string path = dir.At("j.csv");
  EXPECT_TRUE(ReadLogTail(path, 5).empty()) << "no log";
  const char* messages[] = {"plain", "two\nlines", "say \"hi\"", "a,b", " lead", "cr\r\nlf", "\n", ""};
  for (int i = 0; i < 3000; i++) {
    std::string m = messages[i % 8];
    // Quoted line breaks, quotes, commas and leading spaces fill 3000 rows, over two 64 KB chunks.
    // `TailStart` must therefore track quotes across chunk boundaries. `rowkeep::Read` of the same
    // path is the expected result.
    ASSERT_FALSE(rowkeep::Add(path, {"2024/05/02 01:00:00", m + std::to_string(i), "f\n" + m, ""}));
  }
  ASSERT_GT(std::filesystem::file_size(files::Path(path)), 2u * 64 * 1024);
  for (int n : {1, 2, 7, 500, 2999, 3000, 5000}) {
    SCOPED_TRACE(n);
    auto whole = rowkeep::Read(path, n);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(ReadLogTail(path, n), *whole);
  }
  // Something else in the place of the log gives no rows (and no wait).
  std::string folder = dir.At("d.csv");
  std::filesystem::create_directories(files::Path(folder));
  // A folder at the log's path is not a regular file, so it gives no rows without being opened.
  EXPECT_TRUE(ReadLogTail(folder, 5).empty());
}

// Start-up.

TEST(StartTest, JobFolderIsCreatedWhenMissing) {
  files::testing::TempDir dir("vngui_start_");
  std::string folder = dir.At("Documents/vnserver");
  // `EnsureJobFolder` gives false when there is no error. It creates missing parents, and it fails
  // where a file stands in the path.
  EXPECT_FALSE(EnsureJobFolder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(files::Path(folder)));
  EXPECT_FALSE(EnsureJobFolder(folder)) << "an existing folder is fine";
  std::ofstream(files::Path(dir.At("file"))) << "x";
  EXPECT_TRUE(EnsureJobFolder(dir.At("file/sub")));
}

}  // namespace
}  // namespace vngui
