// vnrun: runs the jobs of the job folder without a window, from a console or
// as a service, and ends when no job runs any more.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#endif

#include "lib/base/log.hpp"
#include "lib/base/utf.hpp"
#include "lib/base/wait.hpp"
#include "lib/daemora/daemora.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/console_stop.hpp"
#include "lib/sys/env.hpp"
#include "pkg/odbc/driver.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/valid/state.hpp"

namespace {

constexpr char kUsage[] = "Runs all jobs in default directory,\npass script as first parameter to run only one script.\n";

std::atomic<bool> g_stop_requested{false};
base::Signal g_wake;

// Ends the process without running static destructors: job workers may still
// be running (a program a task started is never waited for here).
[[noreturn]] void Quit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(status));
#else
  std::quick_exit(status);
#endif
}

[[noreturn]] void End(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  daemora::Finish(status);
  Quit(status);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; w && i < n; ++i) {
    args.push_back(base::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w[i]))));
  }
  if (w) LocalFree(w);
#else
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  if (args.empty()) args.emplace_back("vnrun");
  return args;
}

// The option check: no option is defined, so any argument that looks like one
// before the first plain argument is refused with the usual messages.
// Returns the first plain argument ("" when there is none).
std::string ParseCommandLine(const std::vector<std::string>& args) {
  const std::string& program = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') return a;
    if (a == "--") return i + 1 < args.size() ? args[i + 1] : "";
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      std::fprintf(stderr, "bad flag syntax: %s\n", a.c_str());
    } else {
      name = name.substr(0, name.find('='));
      if (name != "h" && name != "help") std::fprintf(stderr, "flag provided but not defined: -%s\n", name.c_str());
    }
    std::fprintf(stderr, "Usage of %s:\n", program.c_str());
    End(2);
  }
  return "";
}

// Test runs shorten the poll through the environment; the default is 2 s.
std::chrono::milliseconds PollInterval() {
  std::string v = sys::Getenv("VNRUN_POLL_INTERVAL_MS").value_or("");
  if (!v.empty()) {
    char* end = nullptr;
    long ms = std::strtol(v.c_str(), &end, 10);
    if (end && *end == 0 && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(2);
}

#ifndef _WIN32
// A stop (SIGTERM, say, of a service manager that restarts the runner) may
// come at any moment of the start, also while the libraries and static
// objects are being set up, long before main: from the program's very first
// code on it waits (blocked) for the stop handling that main puts in place,
// instead of ending the process by the signal's default.
__attribute__((section(".preinit_array"), used)) void (*const kHoldStops)() = &sys::HoldConsoleStops;
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Texts go out byte for byte, as on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A runner started with child signals ignored (some shells and service
  // managers hand that on) would have its ended programs reaped by the
  // system, and every program task would fail without an exit status.
  ::signal(SIGCHLD, SIG_DFL);
#endif
  // A stop or shutdown request (of the service manager, or Ctrl-C and
  // SIGTERM at a console) stops every job; the process still ends only when
  // the last job has ended. Taken over before anything else is started: a
  // request that comes while the runner starts (a service manager that
  // restarts it, say) is a stop like any other, not the end of the process
  // by the signal's default.
  if (base::Error err = daemora::Start([] {
        g_stop_requested = true;
        g_wake.Notify();
      })) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    Quit(1);
  }
  // The process-wide ODBC environment, before any job.
  if (base::Error err = odbc::Start()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    Quit(1);
  }
  // The validation's settings folder exists before the first task.
  valid::Start();

  std::vector<std::string> args = Arguments(argc, argv);
  std::string script = ParseCommandLine(args);

  std::unique_ptr<serv::Runtime> rt = serv::NewRuntime();

  if (daemora::Interactive()) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
  } else {
    std::string log_path = files::Utf8(files::Path(rt->ConfigPath()) / "servicelog.txt");
    (void)daemora::RedirectLog(log_path);
  }

  if (base::Error err = rt->Preload()) {
    base::LogLine(err.message());
    End(1);
  }
  // Nothing to run ends the runner at once: the folder it looked in tells an
  // operator whether the runner read the folder meant.
  if (rt->List().empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(files::Path(rt->ConfigPath()), ec)) {
      base::Logf("No job folder %s: no jobs to run", rt->ConfigPath());
    } else {
      base::Logf("No job files (*.json) in %s: no jobs to run", rt->ConfigPath());
    }
  }

  // A stop seen while the runner started: no job is begun (the loop below
  // says so and ends). One that comes from now on stops the jobs.
  base::Error err;
  if (!g_stop_requested) err = script.empty() ? rt->RunAll() : rt->Run(script);
  if (err) {
    base::LogLine(err.message());
    End(1);
  }

  const auto poll = PollInterval();
  std::stop_source never;
  bool stopped_all = false;
  for (;;) {
    g_wake.Wait(never.get_token(), poll);
    if (g_stop_requested && !stopped_all) {
      stopped_all = true;
      base::LogLine("Stop requested, stopping all jobs");
      rt->StopAll();
    }
    if (rt->RunningCount() == 0) {
      base::LogLine("All jobs stopped, exiting");
      End(0);
    }
  }
}
