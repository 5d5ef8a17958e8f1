/*
 * Finds a program and runs it to its end on POSIX. FindProgram resolves the path; RunProcess
 * spawns it in its own process group, with input on /dev/null and both output streams on one pipe,
 * and reads that pipe while a waiter thread watches for the end. The reader, the waiter and a stop
 * callback share state under a mutex and wake the reader through a non-blocking second pipe.
 * Output is counted in full but kept only up to spec.keep bytes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/sys/exepath.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/process.hpp"

extern char** environ;

namespace sys {
namespace {

// After the program has ended, what a child of it still writes is read only
// up to this much more, so that such a writer cannot hold the wait.
constexpr uint64_t kDrainAfterExit = 1 << 20;

// Owns one descriptor, closed on Close or destruction; -1 means none, so a second Close does
// nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// True only for a regular file this process may execute; a folder or missing path gives false.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of this program's executable, or empty when unknown: "/usr/bin/x" gives "/usr/bin",
// "/x" gives "/".
std::string ProgramsFolder() {
  auto exe = ExecutablePath();
  if (!exe) return {};
  size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : exe->substr(0, slash);
}

std::string Join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// A name with '/' is used as given after checking it; a bare name is tried in this program's
// folder, then along PATH.
base::Result<std::string> FindProgram(std::string_view program) {
  std::string name(program);
  if (name.empty()) return base::Fail(base::Error("start: no program named"));
  if (name.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return base::Fail(base::Errorf("start %s: %s", name, OsErrorText(errno)));
    if (S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("start %s: %s", name, OsErrorText(EISDIR)));
    if (!S_ISREG(st.st_mode) || ::access(name.c_str(), X_OK) != 0) {
      return base::Fail(base::Errorf("start %s: %s", name, OsErrorText(EACCES)));
    }
    return name;
  }
  std::string own = ProgramsFolder();
  if (!own.empty() && IsExecutableFile(Join(own, name))) return Join(own, name);
  // Only absolute entries: an empty or relative entry of the search path
  // would mean the working folder.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = Join(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return base::Fail(
      base::Errorf("start %s: executable file not found in the programs' folder or on the search path", name));
}

base::Result<ProcessStatus> RunProcess(std::stop_token stop, const ProcessSpec& spec) {
  if (stop.stop_requested()) return base::Fail(ErrProcessCanceled);
  auto path = FindProgram(spec.program);
  if (!path) return base::Fail(path.error());

  int out_fds[2];
  // Both ends close on exec, so only the dup2 copies made for the child reach it.
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return base::Fail(base::Errorf("start %s: pipe: %s", spec.program, OsErrorText(errno)));
  Fd out_r(out_fds[0]);
  Fd out_w(out_fds[1]);
  int wake_fds[2];
  // Non-blocking so that wake() never blocks on a full pipe and draining it stops when empty.
  if (::pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Fail(base::Errorf("start %s: pipe: %s", spec.program, OsErrorText(errno)));
  }
  Fd wake_r(wake_fds[0]);
  Fd wake_w(wake_fds[1]);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of its own, so that a stop can end the whole tree; no
  // blocked signals and default dispositions, whatever this process uses.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::Errorf("start %s: %s", spec.program, OsErrorText(rc)));
  // Closed here so the read sees end of file once the program and its descendants close theirs.
  out_w.Close();

  // The waiter learns of the end without reaping first, so that the pid
  // cannot be reused while a stop may still kill its group.
  std::mutex mu;
  // Guarded by mu: the waiter sets exited after reaping, and the stop callback sets killed,
  // killing only while exited is false.
  bool exited = false;
  bool killed = false;
  int wstatus = 0;
  bool status_known = false;
  auto wake = [&] {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_w.get(), &c, 1);
  };
  std::thread waiter([&] {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    {
      // Reaping under mu means a stop either kills before the reap or sees exited and leaves the
      // group alone.
      std::lock_guard lock(mu);
      int st = 0;
      pid_t got;
      do {
        got = ::waitpid(pid, &st, 0);
      } while (got < 0 && errno == EINTR);
      // waitpid fails when the child was already reaped elsewhere; status_known then stays false.
      if (got == pid) {
        wstatus = st;
        status_known = true;
      }
      exited = true;
    }
    wake();
  });

  ProcessStatus result;
  {
    // Runs at once on this thread if a stop is already requested, otherwise on the thread that
    // requests it.
    std::stop_callback on_stop(stop, [&] {
      {
        std::lock_guard lock(mu);
        if (!exited && !killed) {
          killed = true;
          ::kill(-pid, SIGKILL);
        }
      }
      wake();
    });

    auto buf = std::make_unique<char[]>(64 * 1024);
    auto take = [&](ssize_t n) {
      size_t k = static_cast<size_t>(n);
      result.output_size += k;
      // With keep 200, a first read of 65536 bytes keeps 200 and counts 65536.
      if (result.output.size() < spec.keep) result.output.append(buf.get(), std::min(k, spec.keep - result.output.size()));
    };
    bool out_open = true;
    for (;;) {
      {
        std::lock_guard lock(mu);
        // Checked before each poll: once the waiter has reaped, reading stops even if a descendant
        // still holds the pipe.
        if (exited) break;
      }
      pollfd fds[2] = {{wake_r.get(), POLLIN, 0}, {out_r.get(), POLLIN, 0}};
      // After the pipe closes only the wake pipe is watched, so the loop sleeps until the waiter
      // or a stop writes.
      int r = ::poll(fds, out_open ? 2 : 1, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;  // cannot wait: the waiter still ends it below
      }
      if (fds[0].revents) {
        char drain[64];
        while (::read(wake_r.get(), drain, sizeof drain) > 0) {
        }
      }
      if (out_open && fds[1].revents) {
        ssize_t n = ::read(out_r.get(), buf.get(), 64 * 1024);
        if (n > 0) {
          take(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          out_open = false;
          out_r.Close();
        }
      }
    }
    // Ended on its own: what it wrote is still in the pipe.
    bool was_killed;
    {
      std::lock_guard lock(mu);
      was_killed = killed;
    }
    if (out_open && !was_killed) {
      ::fcntl(out_r.get(), F_SETFL, ::fcntl(out_r.get(), F_GETFL) | O_NONBLOCK);
      uint64_t budget = kDrainAfterExit;
      for (;;) {
        ssize_t n = ::read(out_r.get(), buf.get(), 64 * 1024);
        if (n > 0) {
          take(n);
          // Stops after about kDrainAfterExit bytes; the read that crosses it is still counted in
          // full.
          if (static_cast<uint64_t>(n) >= budget) break;
          budget -= static_cast<uint64_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
    }
  }
  // Joined after on_stop is gone; after a poll failure this waits until the program ends on its
  // own.
  waiter.join();

  // Read without mu: the callback is gone and the waiter joined, so nothing writes these now.
  result.killed = killed;
  if (!status_known) {
    // Someone else reaped it: how it ended is not known.
    result.exit_code = -1;
  } else if (WIFEXITED(wstatus)) {
    result.exit_code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace sys
