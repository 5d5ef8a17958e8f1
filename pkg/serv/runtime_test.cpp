/*
 * Tests the job runtime: finding the job folder, loading job files, starting and stopping jobs on
 * worker threads, and how task errors, restarts, crashes, locks and stops end a pass. Each test
 * builds the Runtime lazily through the fixture, with short pass and error waits. It adds jobs
 * made of scripted fake tasks, then checks the recorded notify events, the job's log view, last
 * errors, attempted mails and the files left in the temporary folder. The Recorder keeps events
 * per job name in state shared with the hook, so a late worker event still has somewhere to go.
 * TearDown stops every job and waits for the running count to reach zero before the clock is
 * reset.
 */
#include "pkg/serv/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <stdexcept>

#include "lib/base/clock.hpp"
#include "lib/base/crash.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/emulated.hpp"
#include "lib/sys/process_limit.hpp"
#include "lib/sys/process_lock.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;
using testing::BlockUntilStopped;
using testing::FailWith;
using testing::FakeTask;
using testing::LogCapture;
using testing::Restart;
using testing::Succeed;
using testing::WaitUntil;
using namespace std::chrono_literals;

// Short aliases for the four notify kinds, so an expected run reads as {S, P, E, X}.
constexpr NotifyEvent S = NotifyStarted, X = NotifyStopped, P = NotifyProgress, E = NotifyErrorChanged;

// One notification as it was raised; thread lets a test tell events raised on the caller's thread
// from those raised on a worker.
struct Event {
  NotifyEvent event;
  std::string name;
  int count;
  std::thread::id thread;
};

// Records every event, by job; shared with the hook, so a worker that raises
// its last event while the test ends still finds it.
class Recorder {
 public:
  // The lambda holds its own copy of the shared_ptr, so the state stays alive even if the hook is
  // called after the Recorder is gone. Each event is appended, under the mutex, to the list for
  // its job name.
  NotifyFunc Hook() const {
    auto s = state_;
    return [s](NotifyEvent e, const std::string& name, int count) {
      std::lock_guard lock(s->mu);
      s->events[name].push_back({e, name, count, std::this_thread::get_id()});
    };
  }
  // Returns a copy taken under the lock, so a test can walk it while workers keep appending; a
  // name with no events gives an empty list.
  std::vector<Event> Of(const std::string& name) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->events.find(name);
    return it == state_->events.end() ? std::vector<Event>{} : it->second;
  }
  std::vector<NotifyEvent> Kinds(const std::string& name) const {
    std::vector<NotifyEvent> out;
    for (const auto& e : Of(name)) out.push_back(e.event);
    return out;
  }
  // Counts under the same lock; each comparison adds 1 on a match and 0 otherwise.
  int Count(const std::string& name, NotifyEvent ev) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->events.find(name);
    if (it == state_->events.end()) return 0;
    int n = 0;
    for (const auto& e : it->second) n += e.event == ev;
    return n;
  }
  // Polls Count through WaitUntil until at least n events of that kind are recorded, and returns
  // what WaitUntil reports, so a test can ASSERT on it instead of hanging.
  bool WaitFor(const std::string& name, NotifyEvent ev, int n = 1) const {
    return WaitUntil([&] { return Count(name, ev) >= n; });
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, std::vector<Event>> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records every send and then returns an error, so tests can inspect what would have been mailed
// while the runtime sees a failed delivery.
class FakeMail : public MailSender {
 public:
  struct Sent {
    std::string host, addr;
    PlainAuth auth;
    std::string from;
    std::vector<std::string> to;
    std::string msg;
  };
  base::Error SendMail(const std::string& host, const std::string& addr, const PlainAuth& auth,
                       const std::string& from, const std::vector<std::string>& to, std::string_view msg) override {
    std::lock_guard lock(mu_);
    sent_.push_back({host, addr, auth, from, to, std::string(msg)});
    return base::Error("no server here");
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

class RuntimeTest : public ::testing::Test {
 protected:
  // Waits of 2 ms let jobs loop through many passes within a test. Rt() hands settings_ to the
  // Runtime constructor on first use, so any change a test makes to settings_ must come before its
  // first Rt() call.
  RuntimeTest() {
    settings_.pass_wait = 2ms;
    settings_.error_wait = 2ms;
    settings_.mail = mail_;
  }
  // Every job is stopped, and the fixture waits until none runs, so no worker outlives the
  // temporary folder or the recorder. The clock is reset last because a test may have installed a
  // FakeClock that lives on its stack.
  void TearDown() override {
    if (rt_) {
      rt_->StopAll();
      EXPECT_TRUE(WaitUntil([&] { return rt_->RunningCount() == 0; }));
    }
    base::SetClock(nullptr);
  }
  // Built on first use. The hook is set right after construction, before any job is added or run,
  // so no event is missed.
  Runtime& Rt() {
    if (!rt_) {
      rt_ = std::make_unique<Runtime>(dir_.path(), settings_);
      rt_->Notify = rec_.Hook();
    }
    return *rt_;
  }
  // Passing the same name as both the old and the new script name registers the job under it. The
  // job is returned shared, so a test can still set options or add tasks before Run.
  std::shared_ptr<Job> Add(const std::string& name, std::vector<std::shared_ptr<Runner>> tasks) {
    auto job = std::make_shared<Job>();
    job->Tasks = std::move(tasks);
    Rt().Update(name, name, job);
    return job;
  }
  static std::shared_ptr<FakeTask> Fake(std::string name, FakeTask::Script s) {
    return std::make_shared<FakeTask>(std::move(name), std::move(s));
  }

  testing::KeyFolder key_;
  TempDir dir_;
  Recorder rec_;
  std::shared_ptr<FakeMail> mail_ = std::make_shared<FakeMail>();
  RuntimeSettings settings_;
  std::unique_ptr<Runtime> rt_;
};

TEST_F(RuntimeTest, JobFolderFromTheEnvironment) {
  using testing::SetEnv;
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // Puts back the three variables when the test ends, including when an expectation fails part
  // way.
  struct Restore {
    std::string home, profile, dodu;
    ~Restore() {
      SetEnv("HOME", home);
      SetEnv("USERPROFILE", profile);
      SetEnv("DODUDOVADER", dodu);
    }
  } restore{keep("HOME"), keep("USERPROFILE"), keep("DODUDOVADER")};
  // Checks the order of precedence: DODUDOVADER over USERPROFILE over HOME. With all three empty,
  // the result is the relative Documents/vnserver.
  struct Case {
    std::string dodu, profile, home, want;
  } cases[] = {
      {"/d", "/p", "/h", files::Join({"/d", "Documents", "vnserver"})},
      {"", "/p", "/h", files::Join({"/p", "Documents", "vnserver"})},
      {"", "", "/h", files::Join({"/h", "Documents", "vnserver"})},
      {"", "", "", files::Join("Documents", "vnserver")},
  };
  for (const auto& c : cases) {
    SetEnv("DODUDOVADER", c.dodu);
    SetEnv("USERPROFILE", c.profile);
    SetEnv("HOME", c.home);
    EXPECT_EQ(JobFolderFromEnvironment(), c.want) << c.dodu << "|" << c.profile << "|" << c.home;
  }
  // The runtime holds the folder absolute: tasks move the working folder.
  auto rt = NewRuntime();
  // The last case left all three variables empty, so NewRuntime gets the relative folder. It must
  // come back absolute against the current folder and cleaned.
  EXPECT_EQ(rt->ConfigPath(), files::Clean(files::Utf8(std::filesystem::absolute(files::Path(cases[3].want)))));
  EXPECT_TRUE(files::Path(rt->ConfigPath()).is_absolute());
  EXPECT_EQ(rt->FullPath("a.json"), files::Join(rt->ConfigPath(), "a.json"));
  // Only the last extension is dropped ("a.b.json" gives prefix "a.b"), and a name without an
  // extension is kept whole.
  EXPECT_EQ(rt->jobPrefix("a.b.json"), files::Join(rt->ConfigPath(), "a.b"));
  EXPECT_EQ(rt->jobPrefix("noext"), files::Join(rt->ConfigPath(), "noext"));
}

TEST_F(RuntimeTest, PreloadStopsAtTheFirstBadFile) {
  const std::string good = R"({"Options":{"TaskTypes":["exit"]},"Tasks":[{}]})";
  dir_.Write("a.json", good);
  dir_.Write("b.json", R"({"Options":{"TaskTypes":["foo"]},"Tasks":[{}]})");
  dir_.Write("c.json", good);
  dir_.Write("D.JSON", good);
  dir_.Write("e.txt", good);
  // The glob takes only names ending in lowercase ".json", sorted: "D.JSON" and "e.txt" are left
  // out.
  EXPECT_EQ(Rt().glob(), (std::vector<std::string>{"a.json", "b.json", "c.json"}));
  base::Error err = Rt().Preload();
  ASSERT_TRUE(err);
  // The error names the file it comes from.
  EXPECT_TRUE(err.message().starts_with(dir_.At("b.json") + ": unable to load foo; ")) << err.message();
  EXPECT_EQ(Rt().LastError("b.json").message(), err.message());
  // Only a.json is loaded: b.json fails and c.json, which comes after it, is never reached.
  auto rows = Rt().List();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Script, "a.json");
  EXPECT_EQ(rows[0].Job->prefix, files::Join(dir_.path(), "a"));
  EXPECT_EQ(Rt().Get("c.json"), nullptr);
  // A load error is kept as the file's last error but raises no notify event.
  EXPECT_TRUE(rec_.Of("b.json").empty());  // no event for a load error
  // A new Preload drops what was loaded before.
  std::filesystem::remove(files::Path(dir_.At("b.json")));
  // With b.json removed, a second Preload gives exactly a and c, not three rows, so the earlier
  // load was replaced rather than added to.
  ASSERT_FALSE(Rt().Preload());
  EXPECT_EQ(Rt().List().size(), 2u);
}

TEST_F(RuntimeTest, ListUpdateAndCounts) {
  auto a = Add("a.json", {Fake("a", BlockUntilStopped())});
  Add("B.json", {Fake("b", BlockUntilStopped())});
  // Renames B.json to C.json while keeping the same job object; the prefix follows the new name.
  Rt().Update("B.json", "C.json", Rt().Get("B.json"));
  EXPECT_EQ(Rt().Get("B.json"), nullptr);
  EXPECT_EQ(Rt().Get("C.json")->prefix, files::Join(dir_.path(), "C"));
  ASSERT_FALSE(Rt().Run("a.json"));
  ASSERT_FALSE(Rt().Run("C.json"));
  EXPECT_EQ(Rt().RunningCount(), 2);
  auto rows = Rt().List();
  ASSERT_EQ(rows.size(), 2u);
  // Rows are sorted by bytes, and uppercase 'C' comes before lowercase 'a'.
  EXPECT_EQ(rows[0].Script, "C.json");  // byte order
  EXPECT_EQ(rows[1].Script, "a.json");
  EXPECT_TRUE(rows[1].Running);
  EXPECT_EQ(rows[1].Job, a);
  Rt().Stop("C.json");
  ASSERT_TRUE(rec_.WaitFor("C.json", X));
  auto c = rec_.Of("C.json");
  // C's run raises exactly started, error changed and stopped. Each event carries the running
  // count seen at that moment: 2 while both jobs run, still 2 when C's error changes, and 1 once C
  // has stopped.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].count, 2);  // started: both run
  EXPECT_EQ(c[1].event, E);
  EXPECT_EQ(c[1].count, 2);  // the ending job still counts
  EXPECT_EQ(c[2].count, 1);  // stopped: one left
  EXPECT_FALSE(Rt().IsRunning("C.json"));
  EXPECT_TRUE(Rt().IsRunning("a.json"));
}

TEST_F(RuntimeTest, RunOfARunningOrUnknownJob) {
  Add("a.json", {Fake("a", BlockUntilStopped())});
  ASSERT_FALSE(Rt().Run("a.json"));
  // A second Run of a job that is already running returns no error and starts nothing; only one
  // start event is recorded below.
  EXPECT_FALSE(Rt().Run("a.json"));
  EXPECT_FALSE(Rt().RunTask("a.json", 0));  // shares the running table
  // Unknown names give an error, but raise no event and leave no last error behind.
  EXPECT_TRUE(Rt().Run("nope.json"));
  EXPECT_TRUE(Rt().RunTask("nope.json", 0));
  EXPECT_EQ(rec_.Count("a.json", S), 1);
  EXPECT_TRUE(rec_.Of("nope.json").empty());
  EXPECT_FALSE(Rt().LastError("nope.json"));
}

// A job asked for by a name that is not loaded: the error says which name
// was meant, or lists what is loaded, and nothing starts.
TEST_F(RuntimeTest, NotLoadedNamesWhatIs) {
  // With nothing loaded, the message names the folder that was searched.
  EXPECT_EQ(Rt().Run("orders").message(),
            "job orders is not loaded: no job file (*.json) was loaded from " + dir_.path());
  Add("orders.json", {Fake("o", BlockUntilStopped())});
  Add("invoices.json", {Fake("i", BlockUntilStopped())});
  // notes.JSON is on disk but is not loaded, because its extension is uppercase.
  dir_.Write("notes.JSON", "{}");
  // Shared tail of the near-miss cases: a name without extension, a different case or extension,
  // or a full path all point the user to orders.json.
  const std::string meant = ": did you mean orders.json? A job is named by its file name, with the extension, "
                            "exactly as in " + dir_.path();
  const struct Case {
    std::string asked, want;
  } cases[] = {
      {"orders", "job orders is not loaded" + meant},
      {"Orders.JSON", "job Orders.JSON is not loaded" + meant},
      {"ORDERS.txt", "job ORDERS.txt is not loaded" + meant},
      {dir_.At("orders.json"), "job " + dir_.At("orders.json") + " is not loaded" + meant},
      {"nope.json", "job nope.json is not loaded: the jobs loaded from " + dir_.path() + " are invoices.json, orders.json"},
      {"notes.JSON", "job notes.JSON is not loaded: only files whose names end in \".json\" are loaded as jobs; "
                     "rename " + dir_.At("notes.JSON")},
  };
  // Run and RunTask give the same message for each name, and neither starts a job.
  for (const Case& c : cases) {
    EXPECT_EQ(Rt().Run(c.asked).message(), c.want);
    EXPECT_EQ(Rt().RunTask(c.asked, 0).message(), c.want);
  }
  EXPECT_EQ(Rt().RunningCount(), 0);
}

TEST_F(RuntimeTest, EventsComeOnTheirThreads) {
  Add("a.json", {Fake("a", Succeed())});
  ASSERT_FALSE(Rt().Run("a.json"));
  // Two progress events from a one-task job mean the worker has gone through at least two passes
  // before the stop.
  ASSERT_TRUE(rec_.WaitFor("a.json", P, 2));
  Rt().Stop("a.json");
  ASSERT_TRUE(rec_.WaitFor("a.json", X));
  auto ev = rec_.Of("a.json");
  EXPECT_EQ(ev.front().event, S);
  // Started is raised on the caller's thread, inside Run. Every later event must come from one
  // other thread, the job's worker.
  EXPECT_EQ(ev.front().thread, std::this_thread::get_id());
  for (size_t i = 1; i < ev.size(); ++i) {
    EXPECT_NE(ev[i].thread, std::this_thread::get_id());
    EXPECT_EQ(ev[i].thread, ev[1].thread);
    if (ev[i].event == P) {
      // Progress events carry a count of 0.
      EXPECT_EQ(ev[i].count, 0);
    }
  }
  EXPECT_EQ(ev.back().event, X);
  // A run ends with an error-changed event just before Stopped, even when no task failed.
  EXPECT_EQ(ev[ev.size() - 2].event, E);
}

TEST_F(RuntimeTest, EmptyJobWaitsUntilStopped) {
  LogCapture log;
  Add("empty.json", {});
  ASSERT_FALSE(Rt().Run("empty.json"));
  // About fifteen 2 ms pass waits pass here, and the task-less job must still be running.
  std::this_thread::sleep_for(30ms);  // many pass waits
  EXPECT_TRUE(Rt().IsRunning("empty.json"));
  Rt().Stop("empty.json");
  ASSERT_TRUE(rec_.WaitFor("empty.json", X));
  // No progress event at all, since no task ever runs.
  EXPECT_EQ(rec_.Kinds("empty.json"), (std::vector<NotifyEvent>{S, E, X}));
  EXPECT_EQ(log.Count("(empty.json) Job has no tasks to run, empty task list"), 1);
  // The job's prefix is logged once, for the run.
  EXPECT_EQ(log.Count("job: " + files::Join(dir_.path(), "empty")), 1);
}

TEST_F(RuntimeTest, RestartSkipsTheRestOfThePass) {
  auto a = Fake("a", Succeed());
  auto b = Fake("b", Restart());
  auto c = Fake("c", Succeed());
  Add("r.json", {a, b, c});
  ASSERT_FALSE(Rt().Run("r.json"));
  // Three restarts prove the pass starts over from a each time, without ever reaching c.
  ASSERT_TRUE(WaitUntil([&] { return b->runs() >= 3; }));
  Rt().Stop("r.json");
  ASSERT_TRUE(rec_.WaitFor("r.json", X));
  EXPECT_EQ(c->runs(), 0);
  // Each run of a gives one progress event; a Restart gives none, sets no error, writes no csv row
  // and sends no mail.
  EXPECT_EQ(rec_.Count("r.json", P), a->runs());  // none for the restarts
  EXPECT_EQ(rec_.Count("r.json", E), 1);
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir_.At("r.csv"))));  // no row
  EXPECT_TRUE(mail_->sent().empty());
}

TEST_F(RuntimeTest, JobErrorIsLoggedRecordedMailedAndRetried) {
  // All in one hour of the day: one mail for all the errors.
  base::FakeClock clock(std::chrono::system_clock::now());
  // The frozen clock keeps every failure in the same hour, so only one mail is expected for all of
  // them.
  base::SetClock(&clock);
  auto job = Add("e.json", {Fake("a", Succeed()), Fake("bad", FailWith("boom")), Fake("never", Succeed())});
  // The expectations below show how these options are used. The host is the Server text before the
  // colon, the address is the whole text, Addr is both the sender and the login, and To is passed
  // as one unsplit string.
  job->Options.Server = "mail.example.com:587";
  job->Options.Addr = "ops@example.com";
  job->Options.Password = "pw";
  job->Options.To = "a@example.com, b@example.com";
  job->Options.Subject = "Job failed";
  job->Options.Body = "See the log.\n.";
  ASSERT_FALSE(Rt().Run("e.json"));
  // Three error-changed events come from three passes. Each fails at "bad", so "never" never runs.
  ASSERT_TRUE(rec_.WaitFor("e.json", E, 3));  // three passes, each failing
  EXPECT_EQ(Rt().LastError("e.json").message(), "boom");
  Rt().Stop("e.json");
  ASSERT_TRUE(rec_.WaitFor("e.json", X));
  // A stop clears the last error.
  EXPECT_FALSE(Rt().LastError("e.json"));  // a stop clears it

  auto kinds = rec_.Kinds("e.json");
  ASSERT_GE(kinds.size(), 8u);
  // The first pass is Started, progress for a, progress for bad, then the error change.
  EXPECT_EQ(std::vector<NotifyEvent>(kinds.begin(), kinds.begin() + 4), (std::vector<NotifyEvent>{S, P, P, E}));
  EXPECT_EQ(kinds.back(), X);
  auto rows = job->LogView(100);
  ASSERT_GE(rows.size(), 3u);
  // The kind column is padded to 30 characters between single spaces ("ERROR" plus 25 spaces).
  // Column 2 holds the message, and column 3 is empty here.
  EXPECT_EQ(rows.back()[1], " ERROR" + std::string(25, ' ') + " ");
  EXPECT_EQ(rows.back()[2], "boom");
  EXPECT_EQ(rows.back()[3], "");

  auto sent = mail_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].host, "mail.example.com");
  EXPECT_EQ(sent[0].addr, "mail.example.com:587");
  EXPECT_EQ(sent[0].auth.identity, "");
  EXPECT_EQ(sent[0].auth.username, "ops@example.com");
  EXPECT_EQ(sent[0].auth.password, "pw");
  EXPECT_EQ(sent[0].auth.host, "mail.example.com");
  EXPECT_EQ(sent[0].from, "ops@example.com");
  EXPECT_EQ(sent[0].to, (std::vector<std::string>{"a@example.com, b@example.com"}));
  // The message is a From header and a Subject header, a blank line, then the body unchanged,
  // including its trailing "\n.".
  EXPECT_EQ(sent[0].msg, "From: ops@example.com\nSubject: Job failed\n\nSee the log.\n.");
}

TEST_F(RuntimeTest, StopDuringTheErrorWaitEndsAtOnce) {
  // An hour-long error wait, so the job can only end quickly if a stop cuts the wait short.
  settings_.error_wait = 1h;
  Add("e.json", {Fake("bad", FailWith("boom"))});
  ASSERT_FALSE(Rt().Run("e.json"));
  ASSERT_TRUE(rec_.WaitFor("e.json", E));
  EXPECT_EQ(Rt().LastError("e.json").message(), "boom");
  Rt().Stop("e.json");
  // Within seconds, against the hour the wait would last.
  ASSERT_TRUE(WaitUntil([&] { return rec_.Count("e.json", X) == 1; }, 10s));
  // Two error changes: one when "boom" is set and one when the stop clears it.
  EXPECT_EQ(rec_.Kinds("e.json"), (std::vector<NotifyEvent>{S, P, E, E, X}));
  EXPECT_FALSE(Rt().LastError("e.json"));
}

TEST_F(RuntimeTest, StopOnErrorEndsTheJobAndKeepsTheError) {
  auto bad = Fake("bad", FailWith("boom"));
  auto job = Add("s.json", {bad});
  // With StopOnError the job ends after its first failure and keeps the error. It is visible
  // through both LastError and List.
  job->Options.StopOnError = true;
  ASSERT_FALSE(Rt().Run("s.json"));
  ASSERT_TRUE(rec_.WaitFor("s.json", X));
  EXPECT_EQ(rec_.Kinds("s.json"), (std::vector<NotifyEvent>{S, P, E, X}));
  EXPECT_EQ(Rt().LastError("s.json").message(), "boom");
  EXPECT_EQ(Rt().List()[0].LastError, "boom");
  EXPECT_EQ(bad->runs(), 1);
  // One mail attempt is made even though this job sets no mail options.
  EXPECT_EQ(mail_->sent().size(), 1u);
}

TEST_F(RuntimeTest, CrashesEndTheJobWithATrace) {
  struct Case {
    std::string name;
    FakeTask::Script script;
    bool has_frames;
  } cases[] = {
      {"crash.json", [](std::stop_token, Job&) -> base::Error { throw base::Crash("unexpected file operation"); },
       true},
      {"throw.json", [](std::stop_token, Job&) -> base::Error { throw std::runtime_error("unexpected file operation"); },
       true},
      {"int.json", [](std::stop_token, Job&) -> base::Error { throw 42; }, true},
  };
  for (auto& c : cases) {
    LogCapture log;
    auto after = Fake("after", Succeed());
    auto job = Add(c.name, {Fake("first", Succeed()), Fake("crasher", c.script), after});
    ASSERT_FALSE(Rt().Run(c.name));
    ASSERT_TRUE(rec_.WaitFor(c.name, X)) << c.name;
    EXPECT_EQ(rec_.Kinds(c.name), (std::vector<NotifyEvent>{S, P, E, X})) << c.name;
    // The task after the crasher is skipped, and the crash leaves no last error behind.
    EXPECT_EQ(after->runs(), 0);
    EXPECT_FALSE(Rt().LastError(c.name));
    // A thrown value that is not an exception is reported as "unknown exception".
    std::string value = c.name == "int.json" ? "unknown exception" : "unexpected file operation";
    auto rows = job->LogView(10);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    // "ERROR FATAL" is 11 characters plus 19 spaces, the same 30-character width as the other
    // kinds.
    EXPECT_EQ(rows[0][1], " ERROR FATAL" + std::string(19, ' ') + " ");
    EXPECT_EQ(rows[0][2], value);
    EXPECT_EQ(log.Count("(" + c.name + ") FATAL " + value), 1) << c.name;
    std::string trace = ReadAll(job->prefix + "_fatal.trace");
    // The trace begins with a yyyy/mm/dd hh:mm:ss line, followed by the message and stack frames
    // numbered from "#0".
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\n)"))) << trace;
    EXPECT_NE(trace.find("\n" + value + "\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("#0 "), std::string::npos) << trace;
  }
  EXPECT_TRUE(mail_->sent().empty());
  // A second crash appends to the trace.
  ASSERT_FALSE(Rt().Run("crash.json"));
  // The second stop of crash.json is its second Stopped event overall.
  ASSERT_TRUE(rec_.WaitFor("crash.json", X, 2));
  std::string trace = ReadAll(Rt().Get("crash.json")->prefix + "_fatal.trace");
  // An appended trace has more lines than one record, and holds the message twice.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n') > 4, true);
  size_t first = trace.find("unexpected file operation");
  EXPECT_NE(trace.find("unexpected file operation", first + 1), std::string::npos);
}

// Logs and traces hold no secrets: new ones are readable by all, whatever
// the mask of the process (the job files, which hold secrets, stay the
// owner's).
TEST_F(RuntimeTest, NewLogsAndTracesAreReadableByAll) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "no POSIX modes";
  // A mask of 0 means every mode seen below is chosen by the runtime itself. The mask is restored
  // before any ASSERT, because an ASSERT returns at once and would leave the process with mask 0.
  unsigned old = sys::SetFileCreationMask(0);
  auto job = Add("m.json", {Fake("crasher", [](std::stop_token, Job&) -> base::Error { throw base::Crash("x"); })});
  // A saved job file must come out 0600 even with mask 0.
  ASSERT_FALSE(Job().SaveFile(Rt().FullPath("saved.json")));
  base::Error err = Rt().Run("m.json");
  bool stopped = rec_.WaitFor("m.json", X);
  sys::SetFileCreationMask(old);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(stopped);
  auto mode = [](const std::string& p) {
    return std::filesystem::status(files::Path(p)).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(job->prefix + ".csv"), std::filesystem::perms(0644));
  EXPECT_EQ(mode(job->prefix + "_fatal.trace"), std::filesystem::perms(0644));
  EXPECT_EQ(mode(Rt().FullPath("saved.json")), std::filesystem::perms(0600));
}

// One job runs in one process at a time: while another holder has the
// job's run lock (another runner, the desktop manager), Run and RunTask
// refuse it with an error that names it, and raise nothing. The lock file
// is never taken for a job file.
TEST_F(RuntimeTest, JobRunningInAnotherProcessIsRefused) {
  auto task = Fake("a", Succeed());
  Add("a.json", {task});
  Add("b.json", {Fake("b", BlockUntilStopped())});
  ASSERT_FALSE(Rt().Run("b.json"));  // holds its own lock while it runs
  // Plays the other process by taking a.json's lock; the lock file is the job file's path plus
  // ".lock".
  auto other = sys::ProcessLock::TryLock(Rt().FullPath("a.json") + ".lock");
  ASSERT_TRUE(other && *other);
  // b's worker holds b's lock while b runs, so a second TryLock for it fails.
  EXPECT_FALSE(*sys::ProcessLock::TryLock(Rt().FullPath("b.json") + ".lock")) << "b's worker holds it";
  for (bool single : {false, true}) {
    // Both entry points refuse with the same message, raise no event and run no task.
    base::Error err = single ? Rt().RunTask("a.json", 0) : Rt().Run("a.json");
    EXPECT_EQ(err.message(), "job a.json is already running in another process");
  }
  EXPECT_TRUE(rec_.Of("a.json").empty());
  EXPECT_EQ(task->runs(), 0);
  // Lock files must not be taken for job files: the glob stays empty.
  EXPECT_EQ(Rt().glob(), std::vector<std::string>{}) << "no job file was ever saved here";
  // Once the lock is released, the same job can run, and its lock is free again after it ends.
  other->reset();
  ASSERT_FALSE(Rt().RunTask("a.json", 0));
  ASSERT_TRUE(rec_.WaitFor("a.json", X));
  EXPECT_EQ(task->runs(), 1);
  // An ended job gives its lock back.
  EXPECT_TRUE(*sys::ProcessLock::TryLock(Rt().FullPath("a.json") + ".lock"));
  Rt().Stop("b.json");
  ASSERT_TRUE(rec_.WaitFor("b.json", X));
  EXPECT_TRUE(*sys::ProcessLock::TryLock(Rt().FullPath("b.json") + ".lock"));
}

TEST_F(RuntimeTest, RunTaskRunsOneTaskOnce) {
  auto t0 = Fake("t0", Succeed());
  auto t1 = Fake("t1", Succeed());
  auto t2 = Fake("t2", FailWith("bad"));
  auto t3 = Fake("t3", Restart());
  Add("j.json", {t0, t1, t2, t3});
  struct Case {
    int index;
    std::vector<NotifyEvent> kinds;
    std::string last_error;
  } cases[] = {
      {5, {S, E, X}, ""}, {-1, {S, E, X}, ""}, {1, {S, P, E, X}, ""}, {2, {S, P, E, X}, "bad"}, {3, {S, E, X}, ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    ASSERT_FALSE(Rt().RunTask("j.json", c.index));
    ASSERT_TRUE(rec_.WaitFor("j.json", X, round));
    auto kinds = rec_.Kinds("j.json");
    // A reverse search finds the latest Started, and base() - 1 turns that reverse iterator back
    // into a forward one at the same event. This slices out this round's events only.
    auto s = std::find(kinds.rbegin(), kinds.rend(), S).base() - 1;
    EXPECT_EQ(std::vector<NotifyEvent>(s, kinds.end()), c.kinds) << c.index;
    EXPECT_EQ(Rt().LastError("j.json").message(), c.last_error) << c.index;
  }
  // RunTask runs only the task asked for: t0, before it, never runs.
  EXPECT_EQ(t0->runs(), 0);
  EXPECT_EQ(t1->runs(), 1);
  EXPECT_EQ(t2->runs(), 1);
  EXPECT_EQ(t3->runs(), 1);
  // Only index 2's failure leads to a mail attempt.
  EXPECT_EQ(mail_->sent().size(), 1u);
}

// A stop ends the job once the task under way has ended: the next task of
// the pass is not begun.
TEST_F(RuntimeTest, StopEndsTheJobAtTheEndOfTheTaskUnderWay) {
  // An hour-long pass wait keeps the run to its first pass, so "next" could only have run right
  // after "slow".
  settings_.pass_wait = 1h;
  std::atomic<bool> waiting{false};
  // Like a task that does not look at the stop: it finishes its work.
  auto slow = Fake("slow", [&](std::stop_token st, Job&) {
    waiting = true;
    WaitUntil([&] { return st.stop_requested(); });
    return base::Error();
  });
  auto next = Fake("next", Succeed());
  Add("p.json", {slow, next});
  ASSERT_FALSE(Rt().Run("p.json"));
  ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
  Rt().Stop("p.json");
  ASSERT_TRUE(rec_.WaitFor("p.json", X));
  EXPECT_TRUE(next->stopped_at_start().empty()) << "the next task ran";
  // The stop is seen only after slow returns, and the pass then ends with no progress from next.
  EXPECT_EQ(rec_.Kinds("p.json"), (std::vector<NotifyEvent>{S, P, E, X}));
}

TEST_F(RuntimeTest, ExitLogAndPauseTasks) {
  auto never = Fake("never", Succeed());
  auto log = std::make_shared<Log>();
  log->Text = "x";
  auto job = Add("x.json", {log, std::make_shared<Exit>(), never});
  ASSERT_FALSE(Rt().Run("x.json"));
  ASSERT_TRUE(rec_.WaitFor("x.json", X));
  // Exit ends the job after the log task, without a progress event of its own; "never" is skipped.
  EXPECT_EQ(rec_.Kinds("x.json"), (std::vector<NotifyEvent>{S, P, E, X}));
  EXPECT_EQ(never->runs(), 0);
  auto rows = job->LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], " log" + std::string(27, ' ') + " ");
  EXPECT_EQ(rows[0][2], "x");

  auto pause = std::make_shared<Pause>();
  pause->Seconds = 30;
  Add("pause.json", {pause});
  ASSERT_FALSE(Rt().Run("pause.json"));
  // The stop comes while the 30-second pause is still under way.
  std::this_thread::sleep_for(10ms);
  Rt().Stop("pause.json");
  EXPECT_TRUE(WaitUntil([&] { return rec_.Count("pause.json", X) == 1; }, 10s));
  // A pause cut short by a stop gives no progress event.
  EXPECT_EQ(rec_.Kinds("pause.json"), (std::vector<NotifyEvent>{S, E, X}));
}

TEST_F(RuntimeTest, VerboseJobsLogEachTask) {
  LogCapture log;
  auto job = Add("v.json", {Fake("a", Succeed())});
  job->Options.Verbose = true;
  job->Options.StopOnError = true;
  // Added after Add, which still counts: the runtime shares this job object and reads its tasks
  // when it runs.
  job->Tasks.push_back(Fake("b", FailWith("oops")));
  ASSERT_FALSE(Rt().Run("v.json"));
  ASSERT_TRUE(rec_.WaitFor("v.json", X));
  EXPECT_EQ(log.Count("(v.json) Started: a"), 1);
  // "does a" is the fake task's own log line, which reaches the process log for this job.
  EXPECT_EQ(log.Count("(v.json) does a"), 1);
  EXPECT_EQ(log.Count("(v.json) Started: b"), 1);
  EXPECT_EQ(log.Count("(v.json) oops"), 1);
}

TEST_F(RuntimeTest, RemoveStopsUnloadsAndDeletes) {
  // Removing an unknown name is not an error.
  EXPECT_FALSE(Rt().Remove("nope.json"));
  // A job that does not run.
  std::string file = dir_.Write("a.json", "{}");
  auto a = Add("a.json", {});
  a->Log("log", "x", "");
  dir_.Write("a_fatal.trace", "t");
  Rt().SetErr("a.json", base::Error("old"));
  // Removing a job that is not running deletes its job file and csv log and unloads it. The fatal
  // trace and the last error are kept.
  EXPECT_FALSE(Rt().Remove("a.json"));
  EXPECT_FALSE(std::filesystem::exists(files::Path(file)));
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir_.At("a.csv"))));
  EXPECT_TRUE(std::filesystem::exists(files::Path(dir_.At("a_fatal.trace"))));
  EXPECT_EQ(Rt().LastError("a.json").message(), "old");
  EXPECT_EQ(Rt().Get("a.json"), nullptr);

  // A running job: cancelled, its files gone at once.
  dir_.Write("b.json", "{}");
  Add("b.json", {Fake("b", BlockUntilStopped())});
  ASSERT_FALSE(Rt().Run("b.json"));
  // A running job is cancelled, and its file is gone as soon as Remove returns, before the worker
  // has stopped.
  EXPECT_FALSE(Rt().Remove("b.json"));
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir_.At("b.json"))));
  ASSERT_TRUE(rec_.WaitFor("b.json", X));

  // A job whose file is already gone: the deletion's error.
  Add("c.json", {});
  // When the file is already gone, Remove returns the deletion's error but still unloads the job.
  EXPECT_TRUE(Rt().Remove("c.json"));
  EXPECT_EQ(Rt().Get("c.json"), nullptr);
}

// Many jobs started and stopped over and over: every run's events begin with
// NotifyStarted and end with NotifyStopped, and every worker ends.
TEST_F(RuntimeTest, StressManyJobsStartAndStop) {
  // Waits long enough that a job makes only a pass or two per round: the
  // races are at the start and the stop, not in the passes.
  settings_.pass_wait = 40ms;
  settings_.error_wait = 40ms;
  // Starting a thread under Wine costs milliseconds: fewer rounds there.
  constexpr int kJobs = 200;
  const int kRounds = sys::UnderWine() ? 2 : 5;
  for (int i = 0; i < kJobs; ++i) {
    std::string name = fmt::format("job{:03d}.json", i);
    // Four kinds of job, one for each value of i % 4: passing, blocking until stopped, failing,
    // and restarting after a passing task.
    switch (i % 4) {
      case 0: Add(name, {Fake("ok", Succeed())}); break;
      case 1: Add(name, {Fake("wait", BlockUntilStopped())}); break;
      case 2: Add(name, {Fake("bad", FailWith("bad"))}); break;
      default: Add(name, {Fake("ok", Succeed()), Fake("again", Restart())}); break;
    }
  }
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_FALSE(Rt().RunAll());
    // RunAll has every job counted as running by the time it returns.
    EXPECT_EQ(Rt().RunningCount(), kJobs);
    // Stopped at once, in their first tasks, or a few passes on.
    std::this_thread::sleep_for(std::chrono::milliseconds((round - 1) * 5));
    Rt().StopAll();
    ASSERT_TRUE(WaitUntil([&] { return Rt().RunningCount() == 0; }));
    for (int i = 0; i < kJobs; ++i) {
      std::string name = fmt::format("job{:03d}.json", i);
      ASSERT_TRUE(rec_.WaitFor(name, X, round)) << name;
    }
  }
  for (int i = 0; i < kJobs; ++i) {
    std::string name = fmt::format("job{:03d}.json", i);
    auto kinds = rec_.Kinds(name);
    ASSERT_EQ(rec_.Count(name, S), kRounds) << name;
    ASSERT_EQ(rec_.Count(name, X), kRounds) << name;
    bool running = false;
    // Walks each job's events as two states: Started only while stopped, any other event only
    // while running, and Stopped ends the run.
    for (NotifyEvent k : kinds) {
      if (k == S) {
        EXPECT_FALSE(running) << name;
        running = true;
      } else {
        EXPECT_TRUE(running) << name;
        if (k == X) running = false;
      }
    }
    // Every stop clears the last error, including for the jobs that failed.
    EXPECT_FALSE(Rt().LastError(name)) << name;
  }
}

}  // namespace
}  // namespace serv
