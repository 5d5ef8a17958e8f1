// inotify. One thread per watcher reads the inotify descriptor and puts what
// it reads on the queues; a pipe wakes it when the watcher closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "lib/sys/oserror.hpp"
#include "lib/sys/watch.hpp"

namespace sys {

namespace {

// IN_ONLYDIR makes inotify_add_watch fail for a path that is not a folder. The _SELF bits report
// when the watched folder itself is deleted or moved.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

// Shared between the Watcher and its reader thread. The thread polls fd and wake_pipe[0] until
// Close writes the pipe and joins it.
struct Watcher::Impl {
  Watcher* owner = nullptr;
  int fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::mutex mu;  // guards wd and closed
  int wd = -1;
  bool closed = false;
  std::thread reader;

  void Run();
  // Reads every pending event; false when the descriptor failed for good.
  bool ReadAll();
};

// Polls both descriptors with no timeout. It returns on a wake byte, on a poll or descriptor
// failure (which it first puts on Errors), or when ReadAll reports the descriptor dead. Before
// Add, fd has no watch and never becomes readable.
void Watcher::Impl::Run() {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      owner->errors_.Put(base::Errorf("watch: poll: %s", OsErrorText(errno)));
      return;
    }
    // The pipe is checked first, so once Close has written, pending changes are not read.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      owner->errors_.Put(base::Error("watch: the notification descriptor failed"));
      return;
    }
    if ((fds[0].revents & POLLIN) && !ReadAll()) return;
  }
}

bool Watcher::Impl::ReadAll() {
  // Aligned for inotify_event; large enough for many events at once.
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    // fd is non-blocking, so the loop drains it until EAGAIN.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      owner->errors_.Put(base::Errorf("watch: read: %s", OsErrorText(errno)));
      return false;
    }
    if (n == 0) return true;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Each record is a header followed by ev->len bytes of NUL-padded name, and the next record
      // starts right after.
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        owner->errors_.Put(base::Error("watch: too many changes at once, some were not reported"));
        continue;
      }
      // Building from a char pointer stops at the first NUL, which drops the padding.
      std::string name = ev->len ? std::string(ev->name) : std::string();
      // An event becomes at most one WatchEvent, chosen in this order. A rename within the folder
      // arrives as IN_MOVED_FROM for the old name and then IN_MOVED_TO for the new one, which
      // gives kRename and then kCreate.
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        owner->events_.Put({WatchOp::kCreate, name});
      } else if (ev->mask & IN_MODIFY) {
        owner->events_.Put({WatchOp::kWrite, name});
      } else if (ev->mask & IN_DELETE) {
        owner->events_.Put({WatchOp::kRemove, name});
      } else if (ev->mask & IN_MOVED_FROM) {
        owner->events_.Put({WatchOp::kRename, name});
      } else if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        owner->events_.Put({(ev->mask & IN_DELETE_SELF) ? WatchOp::kRemove : WatchOp::kRename, ""});
      }
      // IN_IGNORED (the watch went with its folder) needs no report: the
      // removal of the folder came just before it.
    }
  }
}

// Both queues notify the same `wake`, and owner lets the reader thread reach them.
Watcher::Watcher(base::Signal* wake) : events_(wake), errors_(wake), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
}

base::Result<std::unique_ptr<Watcher>> Watcher::New(base::Signal* wake) {
  std::unique_ptr<Watcher> w(new Watcher(wake));
  Impl& im = *w->impl_;
  im.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (im.fd < 0) return base::Fail(base::Errorf("watch: inotify_init1: %s", OsErrorText(errno)));
  if (::pipe2(im.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(im.fd);
    // Reset so that Close, run when w is destroyed, does not close it again.
    im.fd = -1;
    return base::Fail(base::Errorf("watch: pipe: %s", OsErrorText(err)));
  }
  // The reader starts before any folder is watched. im stays put because Impl is held on the heap,
  // and Close joins the thread before Impl is destroyed.
  im.reader = std::thread([&im] { im.Run(); });
  return w;
}

base::Error Watcher::Add(const std::string& dir) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return base::Error("watch: the watcher is closed");
  if (impl_->wd >= 0) return base::Errorf("watch %s: the watcher already watches a folder", dir);
  int wd = ::inotify_add_watch(impl_->fd, dir.c_str(), kMask);
  if (wd < 0) return base::Errorf("watch %s: %s", dir, OsErrorText(errno));
  impl_->wd = wd;
  return {};
}

// closed is set under mu, so Add fails once Close has begun, and a second Close returns at the
// check. The pipe byte wakes poll, and join waits until the reader can no longer put anything on
// the queues.
void Watcher::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  if (impl_->reader.joinable()) {
    char b = 1;
    while (::write(impl_->wake_pipe[1], &b, 1) < 0 && errno == EINTR) {
    }
    impl_->reader.join();
  }
  // The descriptors are closed only after the join, because the reader polls them until it
  // returns.
  for (int* fd : {&impl_->fd, &impl_->wake_pipe[0], &impl_->wake_pipe[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

Watcher::~Watcher() { Close(); }

}  // namespace sys
