#include <gtest/gtest.h>

#include "lib/sys/emulated.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

#include "lib/base/file.hpp"
#include "lib/base/log.hpp"
#include "lib/base/testing.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/process_lock.hpp"

namespace sys {
namespace {

using namespace std::chrono;
using base::testing::kPromptly;

// Built beside this test, so found in the programs' folder by this name.
constexpr const char* kHelper = "sys_process_helper";

ProcessSpec Helper(std::vector<std::string> args, size_t keep = 4096) {
  return ProcessSpec{kHelper, std::move(args), keep};
}

ProcessStatus MustRun(const ProcessSpec& spec, std::stop_token stop = {}) {
  auto r = RunProcess(stop, spec);
  if (!r) ADD_FAILURE() << r.error().message();
  return r ? *r : ProcessStatus{};
}

TEST(Process, ArgumentsArriveSeparately) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"a b"}, "[a b]\n"},
      {{""}, "[]\n"},
      {{"x", "", "y"}, "[x]\n[]\n[y]\n"},
      {{"say \"hi\"", "tab\there", "back\\slash\\", "\\\"", "trail\\ space\\\\"},
       "[say \"hi\"]\n[tab\there]\n[back\\slash\\]\n[\\\"]\n[trail\\ space\\\\]\n"},
      {{"caf\xC3\xA9 \xE2\x82\xAC"}, "[caf\xC3\xA9 \xE2\x82\xAC]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"args"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessStatus st = MustRun(Helper(args));
    EXPECT_EQ(st.output, c.want);
    EXPECT_TRUE(st.ok());
  }
}

TEST(Process, OutputAndErrorTogetherInOrder) {
  ProcessStatus st = MustRun(Helper({"mixed"}));
  EXPECT_EQ(st.output, "out1\nerr1\nout2\n");
}

TEST(Process, ExitStatus) {
  ProcessStatus st = MustRun(Helper({"exit", "3"}));
  EXPECT_EQ(st.exit_code, 3);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(StatusError("helper", st).message(), "helper: exit status 3");
  EXPECT_FALSE(StatusError("helper", MustRun(Helper({"exit", "0"}))));
}

TEST(Process, KeepsOnlyTheFirstBytes) {
  ProcessStatus st = MustRun(Helper({"flood", "5000000"}, 200));
  EXPECT_EQ(st.output_size, 5000000u);
  std::string want;
  for (int i = 0; i < 20; ++i) want += "0123456789";
  EXPECT_EQ(st.output, want);
  EXPECT_TRUE(st.ok());
}

TEST(Process, AlreadyStoppedDoesNotStart) {
  std::stop_source src;
  src.request_stop();
  auto r = RunProcess(src.get_token(), Helper({"exit", "0"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrProcessCanceled));
  EXPECT_EQ(r.error().message(), "context canceled");
}

// Whether the process still runs (a killed child that nobody has reaped
// yet does not).
bool Running(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return !(close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
#endif
}

// Whether the process ends within kPromptly.
bool Gone(long pid) {
  for (auto end = steady_clock::now() + kPromptly; Running(pid);) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

void Kill(long pid) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

long ChildPid(const std::string& output) {
  if (output.rfind("child ", 0) != 0) return -1;
  return std::stol(output.substr(6));
}

// Runs the helper in `mode` and stops it once it and its child both run
// (the helper then makes a marker file). Returns how long the stop took.
struct StoppedRun {
  ProcessStatus status;
  steady_clock::duration stop_took{};
};

StoppedRun RunAndStop(const std::string& mode) {
  auto marker = std::filesystem::temp_directory_path() /
                ("vn-process-ready-" + std::to_string(steady_clock::now().time_since_epoch().count()));
  std::stop_source src;
  steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    // Bounded: a helper that never gets ready is stopped after 50 s anyway.
    for (int i = 0; i < 5000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(milliseconds(10));
    stopped_at = steady_clock::now();
    src.request_stop();
  });
  StoppedRun out;
  out.status = MustRun(Helper({mode, marker.string()}), src.get_token());
  auto ended = steady_clock::now();
  stopper.join();
  out.stop_took = ended - stopped_at;
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  return out;
}

// The program and a child holding the pipe sleep a minute; a stop ends both,
// and the wait with them: a wait held by the child's pipe would last until
// the child's own end.
TEST(Process, StopKillsTheWholeTree) {
  StoppedRun run = RunAndStop("tree");
  const ProcessStatus& st = run.status;
  EXPECT_LT(run.stop_took, kPromptly);
  EXPECT_TRUE(st.killed);
  EXPECT_FALSE(st.ok());
#ifdef _WIN32
  EXPECT_EQ(StatusError("helper", st).message(), "helper: exit status 1");
#else
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_EQ(StatusError("helper", st).message(), "helper: killed by signal 9");
#endif
  long child = ChildPid(st.output);
  // Under Wine the killed program's last output can be lost with the pipe;
  // the stop itself is shown by the times above.
  if (child <= 0 && UnderWine()) GTEST_SKIP() << "the child's id did not arrive before the kill";
  ASSERT_GT(child, 0) << st.output;
  EXPECT_TRUE(Gone(child));
}

// A child that outlives the program and keeps the pipe open does not hold
// the wait: the wait ends while the child still runs (it sleeps a minute,
// and a wait that it held would end only with it).
TEST(Process, ChildKeepingThePipeDoesNotHoldTheWait) {
  ProcessStatus st = MustRun(Helper({"orphan"}));
  EXPECT_TRUE(st.ok());
  EXPECT_FALSE(st.killed);
  long child = ChildPid(st.output);
  ASSERT_GT(child, 0) << st.output;
  EXPECT_TRUE(Running(child)) << "the wait ended only with the child";
  Kill(child);
}

#ifndef _WIN32
TEST(Process, StopEndsTheWaitWhenAChildLeftTheGroup) {
  StoppedRun run = RunAndStop("escape");
  EXPECT_LT(run.stop_took, kPromptly);
  EXPECT_TRUE(run.status.killed);
  long child = ChildPid(run.status.output);
  EXPECT_GT(child, 0) << run.status.output;
  if (child > 0) Kill(child);
}
#endif

class ProcessInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("vn-process-test-" + std::to_string(steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path old_, dir_;
};

std::string Exe(std::string name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

// A program planted in the working folder is not found by its bare name.
TEST_F(ProcessInFolder, BareNamesSkipTheWorkingFolder) {
  auto helper = FindProgram(kHelper);
  ASSERT_TRUE(helper) << helper.error().message();
  std::filesystem::copy_file(*helper, dir_ / Exe("vn_planted"));
  auto r = FindProgram("vn_planted");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "start vn_planted: executable file not found in the programs' folder or on the search path");
  // Named with its folder it is what the caller asked for.
  std::string explicit_path = std::string(".") + "/" + Exe("vn_planted");
  EXPECT_TRUE(FindProgram(explicit_path)) << "explicit path";
  auto run = RunProcess({}, ProcessSpec{"vn_planted", {"exit", "0"}, 200});
  EXPECT_FALSE(run);
}

TEST(Process, LooksOnTheSearchPath) {
#ifdef _WIN32
  const char* name = "cmd";
#else
  const char* name = "sh";
#endif
  auto r = FindProgram(name);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::filesystem::path(*r).is_absolute()) << *r;
}

TEST(Process, StartFailuresNameTheProgram) {
  auto r = RunProcess({}, ProcessSpec{"vn-no-such-program", {}, 200});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "start vn-no-such-program: executable file not found in the programs' folder or on the search path");
  EXPECT_FALSE(RunProcess({}, ProcessSpec{"", {}, 200}));
}

#ifndef _WIN32
TEST_F(ProcessInFolder, NotExecutable) {
  { std::ofstream(dir_ / "plain.sh") << "#!/bin/sh\necho hi\n"; }
  std::string path = (dir_ / "plain.sh").string();
  auto r = RunProcess({}, ProcessSpec{path, {}, 200});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "start " + path + ": permission denied");
  ::chmod(path.c_str(), 0755);
  auto ok = RunProcess({}, ProcessSpec{path, {}, 200});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->output, "hi\n");
}
#endif

// A program that a task starts inherits none of the files the system holds
// open: the service log, a job log being written, a job's run lock, a file
// being read.
TEST(Process, ProgramsInheritNoneOfTheSystemsFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("vn_inherit_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  // What the test process itself was handed and passes on is no concern here.
  const std::string before = MustRun(Helper({"fds"})).output;
  ASSERT_FALSE(base::SetLogFile((dir / "servicelog.txt").string()));
  base::LogLine("the service log is open");
  auto log = base::AppendFile::Open((dir / "a.csv").string());
  ASSERT_TRUE(log) << log.error().message();
  auto lock = ProcessLock::TryLock((dir / "a.json.lock").string());
  ASSERT_TRUE(lock && *lock);
  auto in = base::InputFile::Open((dir / "a.csv").string());
  ASSERT_TRUE(in) << in.error().message();
#ifdef _WIN32
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(log->native()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#endif
  ProcessStatus st = MustRun(Helper({"fds"}));
  base::SetLogSink(nullptr);
  EXPECT_EQ(st.output, before);
  EXPECT_EQ(st.exit_code, 0);
  log->Close();
  lock->reset();
  in->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(WindowsCommandLine, QuotesByTheParserRules) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;
  } cases[] = {
      {{"prog", "a b"}, "prog \"a b\""},
      {{"prog", ""}, "prog \"\""},
      {{"prog", "plain", "x\\y"}, "prog plain x\\y"},
      {{"prog", "say \"hi\""}, "prog \"say \\\"hi\\\"\""},
      {{"prog", "a\"b"}, "prog \"a\\\"b\""},
      {{"prog", "end\\ "}, "prog \"end\\ \""},
      {{"prog", "dir\\ x\\"}, "prog \"dir\\ x\\\\\""},
      {{"prog", "\\\\\"q"}, "prog \"\\\\\\\\\\\"q\""},
      {{"C:\\Program Files\\x.exe", "-input", "in file"}, "\"C:\\Program Files\\x.exe\" -input \"in file\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.want);
}

}  // namespace
}  // namespace sys
