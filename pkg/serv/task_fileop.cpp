// The file operation task: copies, deletes or moves the matching files of one
// folder, or lets the job go on only when such a file exists (polling), or
// waits for the folder to change (watch).
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include <fmt/printf.h>

#include "lib/base/crash.hpp"
#include "lib/base/log.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/remove.hpp"
#include "lib/sys/watch.hpp"
#include "pkg/serv/fileop.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

namespace {

std::atomic<int64_t> watch_tick_ns{std::chrono::duration_cast<std::chrono::nanoseconds>(kWatchTick).count()};

// Stops a polling walk at its first file; never leaves the task.
const base::Error haveFiles = base::Error::Sentinel("have files");

// How much of a file the IfContains test looks at.
constexpr size_t kContainsWindow = 1024;

using FileAction = std::function<base::Error(const std::string& entry, const std::string& name)>;

base::Error checkSourceDir(const FileOp& op) {
  std::error_code ec;
  auto st = std::filesystem::status(files::Path(op.Dir), ec);
  // Only a folder that is not there stops the task; any other trouble shows
  // up when the folder is listed or its files are opened.
  if (st.type() == std::filesystem::file_type::not_found) return base::Errorf("Path does not exist: %s", op.Dir);
  return {};
}

bool checkContains(const FileOp& op, const std::string& entry) {
  std::ifstream in(files::Path(entry), std::ios::binary);
  if (!in) return false;
  std::array<char, kContainsWindow> buf{};
  in.read(buf.data(), buf.size());
  if (in.bad()) return false;
  // The whole window counts, zeros after a short file included.
  return std::string_view(buf.data(), buf.size()).find(op.IfContains) != std::string_view::npos;
}

base::Error fileList(FileOp& op, std::stop_token stop, const FileAction& action) {
  if (base::Error err = checkSourceDir(op)) return err;
  auto names = files::Glob(op.Dir, op.FilePattern);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (stop.stop_requested()) return Canceled;
    std::string entry = files::Join(op.Dir, name);
    if (!op.IfContains.empty() && !checkContains(op, entry)) continue;
    if (base::Error err = action(entry, name)) return err;
    ++op.count;
    if (op.Action == OpMoveSequential) break;
    // A negative limit stops after the first file.
    if (op.Limit != 0 && op.count >= op.Limit) break;
  }
  return {};
}

base::Error fileCopy(const std::string& src, const std::string& dst, bool sync) {
  return sys::CopyReplace(src, dst, {.sync = sync});
}

base::Error Copy(FileOp& op, std::stop_token stop, Job& job) {
  return fileList(op, stop, [&](const std::string& entry, const std::string& name) {
    std::string dst = files::Join(op.DestDir, name);
    job.Log("copy", entry, dst);
    return fileCopy(entry, dst, false);
  });
}

base::Error Delete(FileOp& op, std::stop_token stop, Job& job) {
  return fileList(op, stop, [&](const std::string& entry, const std::string&) {
    job.Log("delete", entry, "");
    return sys::RemovePath(entry);
  });
}

base::Error Move(FileOp& op, std::stop_token stop, Job& job) {
  return fileList(op, stop, [&](const std::string& entry, const std::string& name) {
    std::string dst = files::Join(op.DestDir, name);
    job.Log("move", entry, dst);
    // The source goes only once its copy is whole and on the disk.
    if (base::Error err = fileCopy(entry, dst, true)) return err;
    return sys::RemovePath(entry);
  });
}

base::Error hasFiles(FileOp& op, std::stop_token stop, Job& job) {
  base::Error err = fileList(op, stop, [&](const std::string& entry, const std::string&) {
    job.Log("file", entry, "");
    return haveFiles;
  });
  if (base::Is(err, haveFiles)) return {};
  if (!err) return ErrJobRestart;
  return err;
}

base::Error Polling(FileOp& op, std::stop_token stop, Job& job) { return hasFiles(op, stop, job); }

void drain(sys::Watcher& w) {
  while (w.Events().TryTake()) {
  }
}

base::Error Watch(FileOp& op, std::stop_token stop, Job& job) {
  if (base::Error err = checkSourceDir(op)) return err;
  if (!hasFiles(op, stop, job)) return {};

  base::Signal wake;
  auto made = sys::Watcher::New(&wake);
  if (!made) return made.error();
  std::unique_ptr<sys::Watcher> watcher = std::move(*made);
  // Without a watch on the folder only the tick wakes the task.
  (void)watcher->Add(op.Dir);

  auto tick = std::chrono::steady_clock::now() + WatchTick();
  for (;;) {
    auto left = tick - std::chrono::steady_clock::now();
    bool woke = left > base::Duration::zero() && wake.Wait(stop, std::chrono::duration_cast<base::Duration>(left));
    if (stop.stop_requested()) return Canceled;
    if (!woke) {
      // The tick: look again whatever happened.
      drain(*watcher);
      return hasFiles(op, stop, job);
    }
    while (auto err = watcher->Errors().TryTake()) base::LogLine(err->message());
    if (watcher->Events().TryTake()) {
      drain(*watcher);
      return hasFiles(op, stop, job);
    }
  }
}

}  // namespace

base::Duration WatchTick() { return base::Duration(watch_tick_ns.load()); }
void SetWatchTick(base::Duration tick) { watch_tick_ns.store(tick.count()); }

std::string_view fopName(Op op) {
  static constexpr std::string_view names[] = {"copy", "delete", "move", "move sequential", "polling", "watch"};
  return op >= 0 && op < 6 ? names[op] : std::string_view();
}

base::Error FileOp::Run(std::stop_token stop, Job& job) {
  count = 0;
  switch (Action) {
    case OpCopy:
      return Copy(*this, stop, job);
    case OpDelete:
      return Delete(*this, stop, job);
    case OpMove:
    case OpMoveSequential:
      return Move(*this, stop, job);
    case OpPolling:
      return Polling(*this, stop, job);
    case OpWatch:
      return Watch(*this, stop, job);
    default:
      throw base::Crash("unexpected file operation");
  }
}

std::string FileOp::String() const {
  return fmt::sprintf("%s: %s [%s] %s", std::string(fopName(Action)), Dir, FilePattern, DestDir);
}

}  // namespace serv
