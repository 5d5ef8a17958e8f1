// Runs the built vnrun over throwaway job folders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <sstream>
#include <string>

#include "lib/base/testing.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/emulated.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/process_limit.hpp"

namespace {

namespace fs = std::filesystem;

bool OnWindows() { return files::kNativeStyle == files::Style::kWindows; }

using base::testing::SetEnv;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

std::string Job(const std::string& types, const std::string& tasks) {
  return R"({"Options":{"Verbose":false,"StopOnError":false,"EmailOnError":false,"Server":"","Addr":"","Password":"",)"
         R"("To":"","Subject":"","Body":"","TaskTypes":[)" +
         types + R"(]},"Tasks":[)" + tasks + "]}";
}

const std::string kLogExit = Job(R"("log","exit")", R"({"UID":"a","Name":"log","Text":"hello"},{"UID":"b","Name":"exit"})");

class Vnrun : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(VN_BINARY_DIR) / ("vnrun_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    folder_ = base_ / "Documents" / "vnserver";
    fs::create_directories(folder_);
    SetEnv("DODUDOVADER", files::Utf8(base_));
    SetEnv("VNRUN_POLL_INTERVAL_MS", "50");
  }

  sys::ProcessStatus Run(std::vector<std::string> args, std::string program = VNRUN_EXE) {
    sys::ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.keep = 1 << 16;
    std::stop_source never;
    auto st = sys::RunProcess(never.get_token(), spec);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return st ? *st : sys::ProcessStatus{};
  }

  std::string ServiceLog() { return ReadAll(folder_ / "servicelog.txt"); }
  // A runner started from a console session counts as interactive (always
  // so under Wine) and keeps its log on standard error.
  static bool WasInteractive(const sys::ProcessStatus& st) {
    return st.output.find("Runs all jobs in default directory,") != std::string::npos;
  }
  std::string Logs(const sys::ProcessStatus& st) { return ServiceLog() + st.output; }

  fs::path base_, folder_;
};

TEST_F(Vnrun, OptionIsRefusedWithStatus2) {
  auto st = Run({"-v"});
  EXPECT_EQ(st.exit_code, 2);
  EXPECT_NE(st.output.find("flag provided but not defined: -v\n"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("Usage of "), std::string::npos) << st.output;
  st = Run({"-help"});
  EXPECT_EQ(st.exit_code, 2);
  EXPECT_EQ(st.output.find("flag provided"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("Usage of "), std::string::npos) << st.output;
}

TEST_F(Vnrun, UnknownJobIsRefusedWithStatus1) {
  WriteAll(folder_ / "a.json", kLogExit);
  auto st = Run({"missing.json"});
  EXPECT_EQ(st.exit_code, 1);
  EXPECT_NE(Logs(st).find("missing.json"), std::string::npos) << Logs(st);
  EXPECT_FALSE(fs::exists(folder_ / "a.csv")) << "no job may run";
}

TEST_F(Vnrun, BrokenJobFileRunsNothing) {
  WriteAll(folder_ / "a.json", kLogExit);
  WriteAll(folder_ / "b.json", "{\"Options\": ");
  auto st = Run({"a.json"});
  EXPECT_EQ(st.exit_code, 1);
  EXPECT_FALSE(fs::exists(folder_ / "a.csv"));
  EXPECT_NE(Logs(st).find("job file"), std::string::npos) << Logs(st);
}

TEST_F(Vnrun, JobThatExitsEndsTheRunner) {
  WriteAll(folder_ / "a.json", kLogExit);
  WriteAll(folder_ / "servicelog.txt", "earlier line\n");
  auto st = Run({"a.json"});
  EXPECT_EQ(st.exit_code, 0) << st.output;
  std::string log = Logs(st);
  if (!WasInteractive(st)) {
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << "the service log is appended to";
  }
  EXPECT_NE(log.find(" All jobs stopped, exiting\n"), std::string::npos) << log;
  EXPECT_NE(ReadAll(folder_ / "a.csv").find("hello"), std::string::npos);
}

TEST_F(Vnrun, ValidationSettingsFolderIsMadeAtStart) {
  if (OnWindows()) GTEST_SKIP() << "Wine sets APPDATA for its programs itself";
  SetEnv("APPDATA", files::Utf8(base_ / "AppData"));
  auto st = Run({});
  EXPECT_EQ(st.exit_code, 0) << st.output;
  EXPECT_TRUE(fs::is_directory(base_ / "AppData" / "quorvel" / "corvane"));
}

TEST_F(Vnrun, EmptyFolderOrEmptyNameRunsAll) {
  auto st = Run({});
  EXPECT_EQ(st.exit_code, 0);
  EXPECT_NE(Logs(st).find("All jobs stopped, exiting"), std::string::npos);
  // The folder it looked in is named.
  EXPECT_TRUE(std::regex_search(Logs(st), std::regex(R"(No job files \(\*\.json\) in \S*vnserver: no jobs to run\n)")))
      << Logs(st);
  fs::remove_all(folder_);
  st = Run({});
  EXPECT_EQ(st.exit_code, 0);
  EXPECT_TRUE(std::regex_search(Logs(st), std::regex(R"(No job folder \S*vnserver: no jobs to run\n)"))) << Logs(st);
  EXPECT_NE(Logs(st).find("All jobs stopped, exiting"), std::string::npos);
  fs::create_directories(folder_);

  WriteAll(folder_ / "a.json", kLogExit);
  WriteAll(folder_ / "b.json", kLogExit);
  st = Run({""});
  EXPECT_EQ(st.exit_code, 0);
  EXPECT_TRUE(fs::exists(folder_ / "a.csv"));
  EXPECT_TRUE(fs::exists(folder_ / "b.csv"));
}

TEST_F(Vnrun, InteractiveRunPrintsUsage) {
  if (OnWindows()) GTEST_SKIP() << "a console session is interactive under Wine; covered natively";
  WriteAll(folder_ / "a.json", kLogExit);
  // script(1) gives the runner a terminal as standard input.
  auto st = Run({"-qec", std::string(VNRUN_EXE) + " a.json", "/dev/null"}, "script");
  EXPECT_EQ(st.exit_code, 0) << st.output;
  EXPECT_NE(st.output.find("Runs all jobs in default directory,"), std::string::npos) << st.output;
  EXPECT_NE(st.output.find("pass script as first parameter to run only one script."), std::string::npos);
  EXPECT_NE(st.output.find("All jobs stopped, exiting"), std::string::npos) << "the log stays on standard error";
  EXPECT_FALSE(fs::exists(folder_ / "servicelog.txt"));
}

TEST_F(Vnrun, StopRequestEndsWaitingJobs) {
  if (OnWindows()) GTEST_SKIP() << "service stop goes through the service manager on Windows";
  WriteAll(folder_ / "a.json", Job(R"("pause")", R"({"UID":"a","Name":"pause","Seconds":3600})"));
  // The stop request goes out once the job's worker has started (its "job:"
  // line is in the service log), so a slow start cannot meet it half set up.
  std::string script = "\"$0\" </dev/null & pid=$!; i=0; "
                       "while ! grep -q ' job: ' \"$1\" 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                       "kill -TERM $pid; wait $pid";
  auto st = Run({"-c", script, VNRUN_EXE, files::Utf8(folder_ / "servicelog.txt")}, "/bin/sh");
  EXPECT_EQ(st.exit_code, 0) << st.output;
  EXPECT_EQ(st.signal, 0);
  EXPECT_NE(ServiceLog().find("All jobs stopped, exiting"), std::string::npos) << ServiceLog();
}

// A stop that comes while the runner is still starting is a stop like any
// other: the runner ends with status 0 once its jobs (if it began any) have
// ended. The stop is sent
// while the runner reads the ODBC settings, a pipe here that the test opens:
// once the open returns, the runner is inside its start.
TEST_F(Vnrun, StopWhileStartingEndsTheRunnerCleanly) {
  if (OnWindows()) GTEST_SKIP() << "no signals on Windows";
  WriteAll(folder_ / "a.json", Job(R"("log","pause")", R"({"UID":"a","Name":"log","Text":"began"},{"UID":"b","Name":"pause","Seconds":3600})"));
  const fs::path ini = base_ / "odbc";
  fs::create_directories(ini);
  // Once the stop is sent, the pipe gives way to an empty file, so that a
  // later read of the settings does not wait for the test again.
  std::string script = "mkfifo \"$1/odbcinst.ini\" || exit 99; ODBCSYSINI=\"$1\" \"$0\" </dev/null & pid=$!; exec 3>\"$1/odbcinst.ini\"; "
                       "kill -TERM $pid; : >\"$1/new.ini\"; mv \"$1/new.ini\" \"$1/odbcinst.ini\"; exec 3>&-; wait $pid";
  auto st = Run({"120", "/bin/sh", "-c", script, VNRUN_EXE, files::Utf8(ini)}, "timeout");
  EXPECT_EQ(st.exit_code, 0) << st.output << ServiceLog();
  EXPECT_NE(ServiceLog().find("Stop requested, stopping all jobs"), std::string::npos) << ServiceLog();
  EXPECT_NE(ServiceLog().find("All jobs stopped, exiting"), std::string::npos) << ServiceLog();
}

#ifdef VNRUN_START_HOLD
// A stop that comes at the very start, while the runner's libraries are
// still being set up (long before main), waits for the runner's stop
// handling: the runner ends with "All jobs stopped, exiting" and status 0,
// not by the signal. The runner is held there by a helper library while
// the stop is sent.
TEST_F(Vnrun, StopAtTheVeryStartEndsTheRunnerCleanly) {
  WriteAll(folder_ / "a.json", Job(R"("pause")", R"({"UID":"a","Name":"pause","Seconds":3600})"));
  const std::string fifo = files::Utf8(base_ / "hold");
  // The pipe's open returns once the runner waits in it; the stop goes out
  // before the pipe is closed, which lets the runner go on.
  std::string script = "mkfifo \"$1\" || exit 99; "
                       "VNRUN_TEST_HOLD_FIFO=\"$1\" LD_PRELOAD=\"$2\" ASAN_OPTIONS=verify_asan_link_order=0 \"$0\" "
                       "</dev/null & pid=$!; exec 3>\"$1\"; kill -TERM $pid; exec 3>&-; wait $pid";
  auto st = Run({"120", "/bin/sh", "-c", script, VNRUN_EXE, fifo, VNRUN_START_HOLD}, "timeout");
  EXPECT_EQ(st.exit_code, 0) << st.output << ServiceLog();
  EXPECT_NE(ServiceLog().find("Stop requested, stopping all jobs"), std::string::npos) << ServiceLog();
  EXPECT_NE(ServiceLog().find("All jobs stopped, exiting"), std::string::npos) << ServiceLog();
}
#endif

// Started at a terminal, the runner takes Ctrl-C (SIGINT) and SIGTERM as a
// service takes a stop request: every job is asked to stop, the runner
// waits for them and ends with status 0.
TEST_F(Vnrun, InteractiveRunStopsOnCtrlCAndTerm) {
  if (OnWindows()) GTEST_SKIP() << "no signals on Windows; Ctrl-C under Wine is the test vnrun_console_stop";
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    WriteAll(folder_ / "a.json",
             Job(R"("log","pause")", R"({"UID":"a","Name":"log","Text":"waiting"},{"UID":"b","Name":"pause","Seconds":3600})"));
    fs::remove(folder_ / "a.csv");
    const fs::path pid_file = base_ / "pid";
    fs::remove(pid_file);
    // script(1) gives the runner a terminal; the shell tells its process id
    // and becomes the runner.
    WriteAll(base_ / "wrap.sh", "echo $$ > '" + pid_file.string() + "'\nexec '" + VNRUN_EXE + "'\n");
    std::stop_source kill_it;
    std::atomic<bool> ended{false};
    sys::ProcessStatus st;
    std::thread t([&] {
      sys::ProcessSpec spec{"script", {"-qec", "/bin/sh " + (base_ / "wrap.sh").string(), "/dev/null"}, 1 << 16};
      auto r = sys::RunProcess(kill_it.get_token(), spec);
      if (r) st = *r;
      ended = true;
    });
    auto wait_for = [&](auto done) {
      for (int i = 0; i < 600 && !done(); ++i) base::SleepFor(std::stop_source().get_token(), std::chrono::milliseconds(50));
      return done();
    };
    bool up = wait_for([&] { return ReadAll(folder_ / "a.csv").find("waiting") != std::string::npos; });
    std::string pid = ReadAll(pid_file);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    if (up && !pid.empty()) Run({std::string("-") + sig, pid}, "kill");
    bool stopped = up && wait_for([&] { return ended.load(); });
    if (!stopped) kill_it.request_stop();
    t.join();
    ASSERT_TRUE(up) << st.output;
    ASSERT_TRUE(stopped) << "the runner did not end on SIG" << sig << ": " << st.output;
    EXPECT_EQ(st.exit_code, 0) << st.output;
    EXPECT_NE(st.output.find("Stop requested, stopping all jobs"), std::string::npos) << st.output;
    EXPECT_NE(st.output.find("All jobs stopped, exiting"), std::string::npos) << st.output;
  }
}

// A runner started with child signals ignored (as some shells and service
// managers start programs) still learns how its programs ended.
TEST_F(Vnrun, ProgramTasksWorkWhenStartedWithChildSignalsIgnored) {
  if (OnWindows()) GTEST_SKIP() << "no child signals on Windows";
  std::string job = R"({"Options":{"StopOnError":true,"TaskTypes":["exec","log","exit"]},"Tasks":[)"
                    R"({"UID":"a","Name":"exec","Cmd":"true","Params":""},)"
                    R"({"UID":"b","Name":"log","Text":"after the program"},{"UID":"c","Name":"exit"}]})";
  WriteAll(folder_ / "a.json", job);
  // (A shell's trap does not pass the ignore on; perl's does.)
  auto st = Run({"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", VNRUN_EXE, "a.json"}, "perl");
  EXPECT_EQ(st.exit_code, 0) << st.output;
  std::string rows = ReadAll(folder_ / "a.csv");
  EXPECT_EQ(rows.find("ERROR"), std::string::npos) << rows;
  EXPECT_NE(rows.find("after the program"), std::string::npos) << rows;
}

// The service log holds no secrets: a new one is readable by all, whatever
// the mask the runner was started with.
TEST_F(Vnrun, NewServiceLogIsReadableByAll) {
  if (OnWindows()) GTEST_SKIP() << "no POSIX modes";
  WriteAll(folder_ / "a.json", kLogExit);
  unsigned old = sys::SetFileCreationMask(0);
  auto st = Run({"a.json"});
  sys::SetFileCreationMask(old);
  EXPECT_EQ(st.exit_code, 0) << st.output;
  ASSERT_FALSE(WasInteractive(st)) << "started without a terminal, the runner logs to its service log";
  for (const char* name : {"servicelog.txt", "a.csv"}) {
    EXPECT_EQ(fs::status(folder_ / name).permissions() & fs::perms::all, fs::perms(0644)) << name;
  }
}

// A second runner over the same folder refuses the job that the first one
// runs, with an error that names it, rather than move and send its files a
// second time; once the first runner is gone (killed, here), the job runs
// again.
TEST_F(Vnrun, JobRunsInOneProcessAtATime) {
  WriteAll(folder_ / "a.json",
           Job(R"("log","pause")", R"({"UID":"a","Name":"log","Text":"first runner"},{"UID":"b","Name":"pause","Seconds":3600})"));
  std::stop_source kill_first;
  sys::ProcessStatus first;
  std::thread t([&] {
    sys::ProcessSpec spec{VNRUN_EXE, {"a.json"}, 1 << 16};
    auto r = sys::RunProcess(kill_first.get_token(), spec);
    if (r) first = *r;
  });
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    up = ReadAll(folder_ / "a.csv").find("first runner") != std::string::npos;
    if (!up) base::SleepFor(std::stop_source().get_token(), std::chrono::milliseconds(50));
  }
  if (!up) {
    kill_first.request_stop();
    t.join();
    FAIL() << "the first runner did not start its job: " << first.output;
  }
  auto second = Run({"a.json"});
  EXPECT_EQ(second.exit_code, 1) << second.output;
  EXPECT_NE(Logs(second).find("job a.json is already running in another process"), std::string::npos) << Logs(second);
  kill_first.request_stop();
  t.join();
  EXPECT_TRUE(first.killed);
  std::string rows = ReadAll(folder_ / "a.csv");
  EXPECT_EQ(rows.find("first runner"), rows.rfind("first runner")) << "the job ran once: " << rows;

  WriteAll(folder_ / "a.json", kLogExit);
  auto third = Run({"a.json"});
  EXPECT_EQ(third.exit_code, 0) << Logs(third);
  EXPECT_NE(ReadAll(folder_ / "a.csv").find("hello"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder_ / "a.json.lock"));
}

// Installs vnrun as a service of Wine's service manager, starts it, and stops
// it: the start runs the job, the stop ends the job and the process. Only
// under Wine: on Windows it would install a service on the machine.
TEST_F(Vnrun, ServiceStartRunsJobsAndStopEndsThem) {
  if (!OnWindows() || !sys::UnderWine()) GTEST_SKIP() << "needs Wine's service manager";
  // A service gets the system's environment, not ours, so it runs over the
  // default job folder of the prefix's user.
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_TRUE(profile && *profile);
  const fs::path folder = fs::path(profile) / "Documents" / "vnserver";
  fs::create_directories(folder);
  const std::string job = "vnrun_service_test.json";
  fs::remove(folder / "vnrun_service_test.csv");
  fs::remove(folder / "servicelog.txt");
  WriteAll(folder / job, Job(R"("log","pause")", R"({"UID":"a","Name":"log","Text":"service is up"},{"UID":"b","Name":"pause","Seconds":3600})"));

  std::string exe = VNRUN_EXE;
  if (!exe.empty() && exe[0] == '/') exe = "Z:" + exe;
  for (char& c : exe) if (c == '/') c = '\\';
  const std::string name = "vnrun_test_service";
  auto sc = [&](std::vector<std::string> args) { return Run(std::move(args), "sc"); };
  auto state = [&] { return sc({"query", name}).output; };
  // Bounded waits: the runner polls every 2 s, so 30 s is ample.
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      base::SleepFor(std::stop_source().get_token(), std::chrono::milliseconds(100));
    }
    return done();
  };
  auto log = [&] { return ReadAll(folder / "servicelog.txt"); };

  sc({"stop", name});
  sc({"delete", name});
  auto st = sc({"create", name, "binPath=", "\"" + exe + "\" " + job});
  ASSERT_EQ(st.exit_code, 0) << st.output;

  st = Run({"start", name}, "net");
  EXPECT_EQ(st.exit_code, 0) << st.output;
  EXPECT_TRUE(wait_for([&] { return log().find(" service is up\n") != std::string::npos; })) << log();
  EXPECT_NE(state().find("RUNNING"), std::string::npos) << state();
  EXPECT_NE(ReadAll(folder / "vnrun_service_test.csv").find("service is up"), std::string::npos);

  st = Run({"stop", name}, "net");
  EXPECT_EQ(st.exit_code, 0) << st.output;
  EXPECT_TRUE(wait_for([&] { return state().find("STOPPED") != std::string::npos; })) << state();
  EXPECT_NE(log().find(" All jobs stopped, exiting\n"), std::string::npos) << log();

  sc({"delete", name});
  fs::remove(folder / job);
}

// A runner that fails at start (here: a job that is not in the folder) tells
// the service manager so, with a service-specific exit code (the runner's
// status), which is what the manager's recovery actions act on.
TEST_F(Vnrun, ServiceThatFailsAtStartReportsItsExitCode) {
  if (!OnWindows() || !sys::UnderWine()) GTEST_SKIP() << "needs Wine's service manager";
  std::string exe = VNRUN_EXE;
  if (!exe.empty() && exe[0] == '/') exe = "Z:" + exe;
  for (char& c : exe) if (c == '/') c = '\\';
  const std::string name = "vnrun_test_failing_service";
  auto sc = [&](std::vector<std::string> args) { return Run(std::move(args), "sc"); };
  sc({"stop", name});
  sc({"delete", name});
  auto st = sc({"create", name, "binPath=", "\"" + exe + "\" vnrun_no_such_job.json"});
  ASSERT_EQ(st.exit_code, 0) << st.output;
  sc({"start", name});
  std::string state;
  for (int i = 0; i < 300; ++i) {
    state = sc({"query", name}).output;
    if (state.find("STOPPED") != std::string::npos) break;
    base::SleepFor(std::stop_source().get_token(), std::chrono::milliseconds(100));
  }
  sc({"delete", name});
  EXPECT_NE(state.find("STOPPED"), std::string::npos) << state;
  // ERROR_SERVICE_SPECIFIC_ERROR, and the runner's status 1.
  EXPECT_TRUE(std::regex_search(state, std::regex(R"(WIN32_EXIT_CODE\s*:\s*1066\b)"))) << state;
  EXPECT_TRUE(std::regex_search(state, std::regex(R"(SERVICE_EXIT_CODE\s*:\s*1\b)"))) << state;
}

}  // namespace
