/*
 * Tests the schedule task and its preset times. CronToTime gives a label only for an exact preset
 * text. A Schedule run waits for its next firing, writes one log row and returns, or returns
 * Canceled when stopped. Bad cron text and a lack of threads become errors. ScheduleJob runs
 * schedules, pauses and an external program inside a Runtime, with an Events hook that records
 * each event kind and when it came, so tests can check the order of events and how long a stop
 * took. The last test compares each preset's next firing times with a Python script's results when
 * a host interpreter is configured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/cron/cron.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/serv/schedule_times.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

// A schedule task holding the given cron texts, in order.
std::shared_ptr<Schedule> NewSchedule(std::vector<std::string> cron) {
  auto s = std::make_shared<Schedule>();
  s->Cron = std::move(cron);
  return s;
}

TEST(ScheduleTimes, CronToTimeAndString) {
  // The preset table has 33 entries. Each preset text must map back to its own label and must
  // parse.
  ASSERT_EQ(ScheduleTimes.size(), 33u);
  for (const TimePair& p : ScheduleTimes) {
    EXPECT_EQ(CronToTime(p.Cron), p.Text);
    EXPECT_TRUE(cron::Parse(p.Cron)) << p.Cron;
  }
  EXPECT_EQ(CronToTime("0 0 12 * * *"), "12 PM (noon)");
  // Only an exact preset text gets a label: a trailing space, or a time that is no preset, gives
  // an empty string.
  EXPECT_EQ(CronToTime("0 0 12 * * * "), "");
  EXPECT_EQ(CronToTime("0 15 3 * * *"), "");

  EXPECT_EQ(NewSchedule({})->String(), "No schedule");
  EXPECT_EQ(NewSchedule({"0 */5 * * * *"})->String(), "Every 5 minutes");
  // A text that is no preset adds an empty text.
  EXPECT_EQ(NewSchedule({"0 */5 * * * *", "0 15 3 * * *"})->String(), "Every 5 minutes, ");
}

class ScheduleTask : public ::testing::Test {
 protected:
  // The job's prefix lies in the temporary folder, so the rows the task logs are written there.
  void SetUp() override { job_.prefix = dir_.At("job"); }
  files::testing::TempDir dir_;
  Job job_;
};

// Two texts that fire in the same second end one wait; a firing left over
// from that run does not end the next run's wait.
TEST_F(ScheduleTask, OneWaitPerRun) {
  auto task = NewSchedule({"* * * * * *", "* * * * * *"});
  // Both every-second texts fire in the same second, yet Run returns after one wait and one row.
  EXPECT_FALSE(task->Run({}, job_));
  auto rows = job_.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], " schedule" + std::string(22, ' ') + " ");

  // Midnight on 1 January, far beyond the test. If a firing left over from the first run ended
  // this wait, Run would return without Canceled and add a second row.
  task->Cron = {"0 0 0 1 1 *"};
  std::stop_source src;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    src.request_stop();
  });
  EXPECT_TRUE(base::Is(task->Run(src.get_token(), job_), Canceled));
  stopper.join();
  EXPECT_EQ(job_.LogView(10).size(), 1u);
}

TEST_F(ScheduleTask, NeverAndNothingWaitForTheStop) {
  // 30 February never comes, and an empty list never fires. Both must wait for the stop instead of
  // returning at once.
  for (auto cron : {std::vector<std::string>{"0 0 0 30 2 *"}, std::vector<std::string>{}}) {
    auto task = NewSchedule(cron);
    std::stop_source src;
    std::thread stopper([&] {
      std::this_thread::sleep_for(30ms);
      src.request_stop();
    });
    EXPECT_TRUE(base::Is(task->Run(src.get_token(), job_), Canceled));
    stopper.join();
  }
  EXPECT_TRUE(job_.LogView(10).empty());
}

// The error names the task (its place and type) and the text, beside the
// parser's own words; the process log's line of the parser names the text.
TEST_F(ScheduleTask, BadTextIsTheError) {
  testing::LogCapture log;
  // The second text's hour of 25 is out of range. The error calls it task 2 because the Log task
  // comes first and places count from 1.
  auto task = NewSchedule({"0 */5 * * * *", "0 0 25 * * *"});
  job_.Tasks = {std::make_shared<Log>(), task};
  base::Error err = task->Run({}, job_);
  EXPECT_EQ(err.message(),
            "task 2 (schedule): cron text \"0 0 25 * * *\": End of range (25) above maximum (23): 25 (a cron text "
            "has six fields: second 0-59, minute 0-59, hour 0-23, day of month 1-31, month 1-12 and day of week 0-6)");
  EXPECT_EQ(log.Count("cron text \"0 0 25 * * *\": End of range (25) above maximum (23): 25"), 1);
  EXPECT_TRUE(job_.LogView(10).empty()) << "no schedule row";
}

// A system that gives no thread, for the scheduler's loop or for a firing:
// the task fails with an error (the job then tries again) instead of
// waiting for a firing that cannot come, or ending the process.
TEST_F(ScheduleTask, NoThreadForTheSchedulerIsAnError) {
  // Static, so the lambda reaches it without a capture. fetch_sub returns the value before the
  // decrement, so with 1 thread granted the first request gets a thread and the next is refused.
  static std::atomic<int> threads_left;
  cron::SetThreadMaker([](std::function<void()> body) -> base::Result<std::thread> {
    if (threads_left.fetch_sub(1) <= 0) return base::Fail(base::Error("cannot start a thread: no more threads"));
    return std::thread(std::move(body));
  });
  struct Case {
    const char* name;
    int threads;  // granted before the refusals start
    const char* error;
  } cases[] = {
      {"loop", 0, "cron: the scheduler did not start: cannot start a thread: no more threads"},
      {"firing", 1, "cron: an action did not run: cannot start a thread: no more threads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    threads_left = c.threads;
    auto task = NewSchedule({"* * * * * *"});
    std::stop_source src, done;
    std::thread stopper([&] {
      // Only a hang waits this long.
      if (base::SleepFor(done.get_token(), 60s)) src.request_stop();
    });
    base::Error err = task->Run(src.get_token(), job_);
    done.request_stop();
    stopper.join();
    EXPECT_EQ(err.message(), c.error);
  }
  // Puts back the default thread maker, so later tests get real threads.
  cron::SetThreadMaker(nullptr);
  EXPECT_TRUE(job_.LogView(10).empty());
}

// Every event of the runtime, in order.
class Events {
 public:
  // Captures this: events_ is declared before rt_ in ScheduleJob, so the runtime and its hook are
  // destroyed first.
  NotifyFunc Hook() {
    return [this](NotifyEvent e, const std::string&, int) {
      std::lock_guard lock(mu_);
      kinds_.push_back(e);
      at_.push_back(std::chrono::steady_clock::now());
    };
  }
  std::vector<NotifyEvent> Kinds() {
    std::lock_guard lock(mu_);
    return kinds_;
  }
  bool Stopped() {
    std::lock_guard lock(mu_);
    return !kinds_.empty() && kinds_.back() == NotifyStopped;
  }
  void Reset() {
    std::lock_guard lock(mu_);
    kinds_.clear();
    at_.clear();
  }
  // The time of the latest event; called only once Stopped has been seen, so the list is not
  // empty.
  std::chrono::steady_clock::time_point Last() {
    std::lock_guard lock(mu_);
    return at_.back();
  }

 private:
  std::mutex mu_;
  std::vector<NotifyEvent> kinds_;
  std::vector<std::chrono::steady_clock::time_point> at_;
};

class ScheduleJob : public ::testing::Test {
 protected:
  ScheduleJob() {
    settings_.pass_wait = 5ms;
    settings_.error_wait = 5ms;
  }
  void SetUp() override {
    rt_ = std::make_unique<Runtime>(dir_.path(), settings_);
    rt_->Notify = events_.Hook();
  }
  void TearDown() override {
    rt_->StopAll();
    EXPECT_TRUE(WaitUntil([&] { return rt_->RunningCount() == 0; }));
  }
  std::shared_ptr<Job> Add(std::vector<std::shared_ptr<Runner>> tasks) {
    auto job = std::make_shared<Job>();
    job->Tasks = std::move(tasks);
    rt_->Update("s.json", "s.json", job);
    return job;
  }
  // How long the job took to end after Stop.
  std::chrono::milliseconds StopAndTime() {
    // Measured from just before Stop to the moment the Stopped event was recorded.
    auto t0 = std::chrono::steady_clock::now();
    rt_->Stop("s.json");
    EXPECT_TRUE(WaitUntil([&] { return events_.Stopped(); }, 10s));
    return std::chrono::duration_cast<std::chrono::milliseconds>(events_.Last() - t0);
  }

  files::testing::TempDir dir_;
  RuntimeSettings settings_;
  Events events_;
  std::unique_ptr<Runtime> rt_;
};

TEST_F(ScheduleJob, FiresThenLogsThenExits) {
  auto log = std::make_shared<Log>();
  log->Text = "x";
  // The schedule fires within a second and gives one progress event, and the log task gives the
  // second. Exit then ends the job without a progress event of its own.
  auto job = Add({NewSchedule({"@every 1s"}), log, std::make_shared<Exit>()});
  ASSERT_FALSE(rt_->Run("s.json"));
  ASSERT_TRUE(WaitUntil([&] { return events_.Stopped(); }, 10s));
  EXPECT_EQ(events_.Kinds(), (std::vector<NotifyEvent>{NotifyStarted, NotifyProgress, NotifyProgress,
                                                       NotifyErrorChanged, NotifyStopped}));
  // Newest first: row 0 is the log task's row and row 1 is the schedule's. The kind padding is 8 +
  // 22 and 3 + 27, both 30 characters.
  auto rows = job->LogView(10);  // newest first
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], " schedule" + std::string(22, ' ') + " ");
  EXPECT_EQ(rows[0][1], " log" + std::string(27, ' ') + " ");
  EXPECT_EQ(rows[0][2], "x");
}

TEST_F(ScheduleJob, StopDuringTheWaitOrAPause) {
  auto pause = std::make_shared<Pause>();
  pause->Seconds = 30;
  // A yearly schedule and a 30-second pause are each stopped after 50 ms. Neither gives a progress
  // event.
  for (std::shared_ptr<Runner> task : {std::shared_ptr<Runner>(NewSchedule({"@yearly"})), std::shared_ptr<Runner>(pause)}) {
    events_.Reset();
    Add({task});
    ASSERT_FALSE(rt_->Run("s.json"));
    std::this_thread::sleep_for(50ms);
    auto took = StopAndTime();
    EXPECT_EQ(events_.Kinds(), (std::vector<NotifyEvent>{NotifyStarted, NotifyErrorChanged, NotifyStopped}));
    // A hang guard only; the time itself is reported, not judged here.
    EXPECT_LT(took, 10s);
    std::printf("%s: ended %lld ms after Stop\n", task->TaskName().c_str(), static_cast<long long>(took.count()));
  }
}

TEST_F(ScheduleJob, StopWhileAProgramRunsIsAJobError) {
  auto custom = std::make_shared<Custom>();
#ifdef _WIN32
  custom->Cmd = std::string("Z:") + VN_PROCESS_HELPER;
#else
  custom->Cmd = VN_PROCESS_HELPER;
#endif
  // The input asks the helper to sleep far longer than the test, so the program is still running
  // when Stop comes.
  custom->Input = "sleep:20000";
  custom->Output = "0";
  auto job = Add({custom});
  // Kept and restored after the stop, because tasks move the working folder.
  auto cwd = std::filesystem::current_path();
  ASSERT_FALSE(rt_->Run("s.json"));
  // Waits until the job has written its first row, then a little longer, so the program is under
  // way before the stop.
  ASSERT_TRUE(WaitUntil([&] { return !job->LogView(1).empty(); }));
  std::this_thread::sleep_for(200ms);
  StopAndTime();
  std::filesystem::current_path(cwd);
  auto rows = job->LogView(10);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][1], " ERROR" + std::string(25, ' ') + " ");
#ifndef _WIN32
  // On POSIX the stopped program is reported as killed by signal 9, and the row is an ERROR row.
  EXPECT_EQ(rows[0][2], custom->Cmd + ": killed by signal 9");
#endif
}

// The presets' next times agree with python3-croniter's.
TEST(ScheduleTimes, AgreeWithCroniter) {
#ifndef VN_HOST_PYTHON
  GTEST_SKIP() << "no host python in this build";
#else
  const std::string script = std::string(VN_SOURCE_DIR) + "/../../bench/cron_croniter.py";
  if (std::system((std::string(VN_HOST_PYTHON) + " -c 'import croniter' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "python3-croniter is not installed (scripts/bootstrap installs it)";
  }
  // Pins the time zone so the local times on both sides are computed the same way.
  testing::PinTZ("UTC0");
  files::testing::TempDir dir;
  const int steps = 12;
  std::vector<int64_t> starts;
  for (int i = 0; i < 8; ++i) starts.push_back(1767225600 + int64_t{i} * 4084471);  // through 2026
  nlohmann::json req;
  // The request lists every preset's cron text, the start times and the number of steps for the
  // script to answer.
  for (const TimePair& p : ScheduleTimes) req["crons"].push_back(std::string(p.Cron));
  req["starts"] = starts;
  req["steps"] = steps;
  std::string in = dir.Write("req.json", req.dump());
  std::string out = dir.At("resp.json");
  ASSERT_EQ(std::system((std::string(VN_HOST_PYTHON) + " " + script + " < " + in + " > " + out).c_str()), 0);
  auto resp = nlohmann::json::parse(files::testing::ReadAll(out));
  // For each preset, k runs through all starts in order: start index times steps plus step. Each
  // step begins from the previous result, so an early mismatch also shows up in the steps after
  // it.
  for (size_t c = 0; c < ScheduleTimes.size(); ++c) {
    auto s = cron::Parse(ScheduleTimes[c].Cron);
    ASSERT_TRUE(s);
    size_t k = 0;
    for (int64_t start : starts) {
      base::TimePoint t{std::chrono::seconds(start)};
      for (int i = 0; i < steps; ++i, ++k) {
        t = (*s)->Next(t);
        int64_t ours = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
        ASSERT_EQ(ours, resp["next"][c][k].get<int64_t>()) << ScheduleTimes[c].Cron << " from " << start;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace serv
