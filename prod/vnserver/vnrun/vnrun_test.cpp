// Runs the built vnrun over throwaway job folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/base/testing.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/emulated.hpp"
#include "lib/sys/process.hpp"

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

}  // namespace
