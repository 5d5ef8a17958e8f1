// The file operation task: copies, deletes or moves the matching files of one
// folder, or lets the job go on only when such a file exists (polling), or
// waits for the folder to change (watch).
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "lib/base/crash.hpp"
#include "lib/base/log.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/remove.hpp"
#include "lib/sys/watch.hpp"
#include "pkg/serv/fileop.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

namespace {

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
  auto in = sys::SourceFile::Open(entry);
  if (!in) return false;
  std::array<char, kContainsWindow> buf{};
  if (!(*in)->ReadAt(0, buf.data(), buf.size())) return false;
  // The whole window counts, zeros after a short file included.
  return std::string_view(buf.data(), buf.size()).find(op.IfContains) != std::string_view::npos;
}

// Why an entry is not handled, or empty when it is a file the actions may
// open: named pipes, devices and sockets (and links to them) are never read,
// since a pipe would hang the job beyond any stop and a device such as
// /dev/zero would fill the disk.
std::string notRegular(const std::string& entry) {
  auto info = sys::StatPath(entry);
  if (!info) return {};
  switch (info->kind) {
    case sys::FileKind::kPipe:
    case sys::FileKind::kDevice:
    case sys::FileKind::kSocket:
    case sys::FileKind::kOther:
      return fmt::format("not a regular file ({}{})", info->link ? "symbolic link to a " : "",
                         sys::FileKindName(info->kind));
    default:
      return {};
  }
}

base::Error fileList(FileOp& op, std::stop_token stop, Job& job, const FileAction& action) {
  if (base::Error err = checkSourceDir(op)) return err;
  // The folder is resolved once: what is listed is what is acted on, even
  // when Dir holds ".." after a symbolic link or a link in it is changed
  // meanwhile.
  std::string dir = sys::ResolveFolder(op.Dir).value_or(op.Dir);
  auto names = files::Glob(dir, op.FilePattern);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (stop.stop_requested()) return Canceled;
    std::string entry = files::Join(dir, name);
    if (std::string why = notRegular(entry); !why.empty()) {
      job.Log("skipped", entry, why);
      continue;
    }
    if (!op.IfContains.empty() && !checkContains(op, entry)) continue;
    if (base::Error err = action(entry, name)) {
      // Made a pipe or a device since it was looked at: skipped as well.
      if (!base::Is(err, sys::ErrNotRegular)) return err;
      job.Log("skipped", entry, "not a regular file");
      continue;
    }
    ++op.count;
    if (op.Action == OpMoveSequential) break;
    // A negative limit stops after the first file.
    if (op.Limit != 0 && op.count >= op.Limit) break;
  }
  return {};
}

// A copy or a move never replaces a file in DestDir: when the name is taken
// the file gets the next free one ("a_2.edi"), and a row says so.
void logSavedAs(Job& job, const std::string& entry, const std::string& wanted, const std::string& got) {
  if (got != wanted) job.Log("saved as", entry, got);
}

base::Result<files::Published> fileCopy(const std::string& src, const FileOp& op, const std::string& name,
                                        std::stop_token stop) {
  // A copy of bytes that already stand under the name (or a numbered one)
  // is that file: a copy task run pass after pass over the same files adds
  // nothing. Where the file system can be flushed whole, that happens once
  // at the end of the walk instead of file by file.
  return files::PublishCopy(src, op.DestDir, name,
                            {.sync = !sys::kCanSyncFileSystem, .stop = stop, .if_identical = true});
}

base::Error Copy(FileOp& op, std::stop_token stop, Job& job) {
  bool copied = false;
  base::Error err = fileList(op, stop, job, [&](const std::string& entry, const std::string& name) {
    std::string dst = files::Join(op.DestDir, name);
    job.Log("copy", entry, dst);
    auto got = fileCopy(entry, op, name, stop);
    if (!got) return got.error();
    copied = copied || !got->existed;
    logSavedAs(job, entry, dst, got->path);
    return base::Error();
  });
  // What the task reports as copied is on the disk when it returns: a job
  // that deletes the sources next must not lose them to a power cut.
  if (copied && sys::kCanSyncFileSystem) {
    base::Error synced = sys::SyncFileSystem(op.DestDir);
    if (!err) err = synced;
  }
  return err;
}

base::Error Delete(FileOp& op, std::stop_token stop, Job& job) {
  return fileList(op, stop, job, [&](const std::string& entry, const std::string&) {
    job.Log("delete", entry, "");
    return sys::RemovePath(entry);
  });
}

base::Error Move(FileOp& op, std::stop_token stop, Job& job) {
  return fileList(op, stop, job, [&](const std::string& entry, const std::string& name) {
    std::string dst = files::Join(op.DestDir, name);
    job.Log("move", entry, dst);
    // On one volume a rename; across volumes a copy on the disk, after which
    // the source goes only if it did not change meanwhile.
    auto got = files::PublishMove(entry, op.DestDir, name, stop);
    if (!got) return got.error();
    logSavedAs(job, entry, dst, got->path);
    return base::Error();
  });
}

base::Error hasFiles(FileOp& op, std::stop_token stop, Job& job) {
  base::Error err = fileList(op, stop, job, [&](const std::string& entry, const std::string&) {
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
  // The watch is in place before the folder is looked at, so a file that
  // appears right after the look wakes the wait instead of waiting a tick.
  base::Signal wake;
  auto made = sys::Watcher::New(&wake);
  std::unique_ptr<sys::Watcher> watcher;
  if (made) {
    watcher = std::move(*made);
    // Without a watch on the folder only the tick wakes the task.
    (void)watcher->Add(op.Dir);
  }
  if (!hasFiles(op, stop, job)) return {};
  if (!made) return made.error();

  auto tick = std::chrono::steady_clock::now() + job.watchTick;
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
