// ReadDirectoryChangesW with overlapped I/O: one thread per watcher waits for
// either a completed read or the watcher's stop event; a stop cancels the
// pending read and waits for the cancellation to finish, so the buffer is
// never written after Close returns.
#include <windows.h>

#include <mutex>
#include <thread>

#include "lib/base/utf.hpp"
#include "lib/sys/oserror.hpp"
#include "lib/sys/watch.hpp"

namespace sys {

namespace {

std::wstring Wide(const std::string& utf8) {
  std::u16string s = base::Utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE;
// Notification buffers over the network are limited to 64 KiB.
constexpr DWORD kBufSize = 64 * 1024;

}  // namespace

struct Watcher::Impl {
  Watcher* owner = nullptr;
  HANDLE stop = nullptr;
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  alignas(DWORD) unsigned char buf[kBufSize];
  std::mutex mu;  // guards closed and dir
  bool closed = false;
  std::thread reader;

  // Issues the next read; false with the error when it cannot be issued.
  DWORD Issue() {
    ResetEvent(ov.hEvent);
    if (!ReadDirectoryChangesW(dir, buf, kBufSize, FALSE, kFilter, nullptr, &ov, nullptr)) return GetLastError();
    return ERROR_SUCCESS;
  }
  void Run();
  void Parse(DWORD n);
};

void Watcher::Impl::Run() {
  for (;;) {
    HANDLE hs[2] = {ov.hEvent, stop};
    DWORD w = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0) {
      DWORD got = 0;
      CancelIoEx(dir, &ov);
      GetOverlappedResult(dir, &ov, &got, TRUE);
      return;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(dir, &ov, &n, FALSE)) {
      DWORD err = GetLastError();
      if (err == ERROR_OPERATION_ABORTED) return;
      if (err == ERROR_NOTIFY_ENUM_DIR) {
        owner->errors_.Put(base::Error("watch: too many changes at once, some were not reported"));
      } else {
        owner->errors_.Put(base::Errorf("watch: %s", OsErrorText(err)));
        // The folder itself is gone or unreadable: nothing more will come.
        if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_HANDLE || err == ERROR_FILE_NOT_FOUND) return;
      }
    } else if (n == 0) {
      // The system's buffer overflowed: the changes are lost, not their fact.
      owner->errors_.Put(base::Error("watch: too many changes at once, some were not reported"));
    } else {
      Parse(n);
    }
    DWORD err = Issue();
    if (err != ERROR_SUCCESS) {
      owner->errors_.Put(base::Errorf("watch: %s", OsErrorText(err)));
      return;
    }
  }
}

void Watcher::Impl::Parse(DWORD n) {
  for (DWORD off = 0; off < n;) {
    auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buf + off);
    std::u16string_view wname(reinterpret_cast<const char16_t*>(info->FileName), info->FileNameLength / 2);
    std::string name = base::Utf8(wname);
    switch (info->Action) {
      case FILE_ACTION_ADDED:
      case FILE_ACTION_RENAMED_NEW_NAME:
        owner->events_.Put({WatchOp::kCreate, name});
        break;
      case FILE_ACTION_MODIFIED:
        owner->events_.Put({WatchOp::kWrite, name});
        break;
      case FILE_ACTION_REMOVED:
        owner->events_.Put({WatchOp::kRemove, name});
        break;
      case FILE_ACTION_RENAMED_OLD_NAME:
        owner->events_.Put({WatchOp::kRename, name});
        break;
      default:
        break;
    }
    if (info->NextEntryOffset == 0) break;
    off += info->NextEntryOffset;
  }
}

Watcher::Watcher(base::Signal* wake) : events_(wake), errors_(wake), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
}

base::Result<std::unique_ptr<Watcher>> Watcher::New(base::Signal* wake) {
  std::unique_ptr<Watcher> w(new Watcher(wake));
  Impl& im = *w->impl_;
  im.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  im.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!im.stop || !im.ov.hEvent) return base::Fail(base::Errorf("watch: CreateEvent: %s", OsErrorText(GetLastError())));
  return w;
}

base::Error Watcher::Add(const std::string& dir) {
  Impl& im = *impl_;
  std::lock_guard lock(im.mu);
  if (im.closed) return base::Error("watch: the watcher is closed");
  if (im.dir != INVALID_HANDLE_VALUE) return base::Errorf("watch %s: the watcher already watches a folder", dir);
  HANDLE h = CreateFileW(Wide(dir).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Errorf("watch %s: %s", dir, OsErrorText(GetLastError()));
  im.dir = h;
  // The system records changes only from the first read on, so the first
  // read is issued here, before Add returns.
  DWORD err = im.Issue();
  if (err != ERROR_SUCCESS) {
    CloseHandle(h);
    im.dir = INVALID_HANDLE_VALUE;
    return base::Errorf("watch %s: %s", dir, OsErrorText(err));
  }
  im.reader = std::thread([&im] { im.Run(); });
  return {};
}

void Watcher::Close() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    if (im.closed) return;
    im.closed = true;
  }
  if (im.reader.joinable()) {
    SetEvent(im.stop);
    im.reader.join();
  }
  if (im.dir != INVALID_HANDLE_VALUE) CloseHandle(im.dir);
  im.dir = INVALID_HANDLE_VALUE;
  if (im.ov.hEvent) CloseHandle(im.ov.hEvent);
  im.ov.hEvent = nullptr;
  if (im.stop) CloseHandle(im.stop);
  im.stop = nullptr;
}

Watcher::~Watcher() { Close(); }

}  // namespace sys
