// A named temporary (of the caller's reserved form) in the destination's
// folder, moved to its name with MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which refuses a name that is taken.
#include <windows.h>

#include "lib/sys/oserror.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/publish_win32.hpp"

namespace sys {

namespace {

// Widens the Win32 code to the long that OsPathError takes.
base::Error PathError(const char* op, const std::string& path, DWORD code) {
  return OsPathError(op, path, static_cast<long>(code));
}

// Adds a backslash unless the folder already ends in a separator or a drive colon: "out" with
// "t.tmp" gives "out\t.tmp", and "C:" gives "C:t.tmp". An empty folder leaves the bare name, which
// is taken from the working folder.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '\\' || last == '/' || last == ':') return folder + name;
  return folder + "\\" + name;
}

// Decides whether a failed move means the target name is in use, which callers report as false
// rather than as an error.
bool Taken(DWORD err, const std::wstring& path) {
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return true;
  // A folder under the name refuses the move with "access denied".
  return err == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<Impl> impl, std::string label)
    : impl_(std::move(impl)), label_(std::move(label)) {}

PendingFile::~PendingFile() { Discard(); }

// `mode` is unnamed and unused here. CREATE_NEW fails when the temporary name exists, and that
// failure becomes ErrTempTaken so the caller can try another name.
base::Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& folder, TempNamer temp_name,
                                                               unsigned, std::string label) {
  auto impl = std::make_unique<Impl>();
  impl->temp = WidePath(InFolder(folder, temp_name()));
  impl->h = CreateFileW(impl->temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (impl->h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
      return base::Fail(base::Wrapf(ErrTempTaken, "create %s: temporary name taken", label));
    }
    return base::Fail(PathError("create", label, err));
  }
  return std::unique_ptr<PendingFile>(new PendingFile(std::move(impl), std::move(label)));
}

base::Error PendingFile::Write(const char* p, size_t n) {
  if (impl_->finished) return base::Errorf("write %s: file already closed", label_);
  while (n > 0) {
    // WriteFile takes a DWORD length, so large buffers go in pieces of at most 1 GiB; 3 GiB takes
    // three calls. A successful write of zero bytes counts as a fault so the loop cannot spin.
    DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    DWORD w = 0;
    if (!WriteFile(impl_->h, p, want, &w, nullptr)) return PathError("write", label_, GetLastError());
    if (w == 0) return PathError("write", label_, ERROR_WRITE_FAULT);
    p += w;
    n -= w;
  }
  return {};
}

base::Error PendingFile::Sync() {
  // After Finish the handle is closed, so syncing is refused.
  if (impl_->finished) return base::Errorf("sync %s: file already closed", label_);
  if (!FlushFileBuffers(impl_->h)) return PathError("sync", label_, GetLastError());
  // Remembered so that LinkAs writes the move through even when its own caller does not ask for
  // it.
  impl_->sync = true;
  return {};
}

base::Error PendingFile::Finish() {
  if (impl_->finished) return {};
  impl_->finished = true;
  // The handle is cleared before it is closed, so Discard never closes it a second time. Because
  // `finished` is already set, a repeated Finish reports nothing, even after a failed close.
  HANDLE h = impl_->h;
  impl_->h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return PathError("close", label_, GetLastError());
  return {};
}

base::Result<bool> PendingFile::LinkAs(const std::string& path, bool sync) {
  if (impl_->done) return base::Fail(base::Errorf("create %s: file already published or discarded", path));
  // The close comes first, so a write error that surfaces only at the close stops the publish
  // before the file gets its name.
  if (base::Error err = Finish()) return base::Fail(err);
  std::wstring to = WidePath(path);
  // The move is written through when the caller asks for it, or when the bytes were already
  // synced.
  DWORD flags = (sync || impl_->sync) ? MOVEFILE_WRITE_THROUGH : 0;
  // Without MOVEFILE_REPLACE_EXISTING, the move fails on a taken name. The temporary stays in
  // place, and is still this object's to retry or discard.
  if (!MoveFileExW(impl_->temp.c_str(), to.c_str(), flags)) {
    DWORD err = GetLastError();
    if (Taken(err, to)) return false;
    return base::Fail(PathError("create", path, err));
  }
  // Set only after success, so that neither Discard nor the destructor deletes the file that is
  // now published.
  impl_->done = true;
  return true;
}

// Runs from the destructor too. Because `done` is set first, later calls do nothing, and the
// result of the delete is ignored.
void PendingFile::Discard() {
  if (!impl_ || impl_->done) return;
  impl_->done = true;
  if (impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
  impl_->h = INVALID_HANDLE_VALUE;
  DeleteFileW(impl_->temp.c_str());
}

base::Result<bool> RenameNoReplace(const std::string& from, const std::string& to, bool sync) {
  std::wstring wfrom = WidePath(from), wto = WidePath(to);
  if (!MoveFileExW(wfrom.c_str(), wto.c_str(), sync ? MOVEFILE_WRITE_THROUGH : 0)) {
    DWORD err = GetLastError();
    // Checked before Taken, because a move across volumes has its own sentinel, which tells the
    // caller to copy instead.
    if (err == ERROR_NOT_SAME_DEVICE) {
      return base::Fail(base::Wrapf(ErrCrossVolume, "rename %s %s: %s", from, to, OsErrorText(static_cast<long>(err))));
    }
    if (Taken(err, wto)) return false;
    return base::Fail(base::Errorf("rename %s %s: %s", from, to, OsErrorText(static_cast<long>(err))));
  }
  return true;
}

// Folder entries are written through with the move itself.
base::Error SyncFolder(const std::string&) { return {}; }

// Flushing a volume needs rights the job server does not have: files are
// forced to the disk one by one instead.
const bool kCanSyncFileSystem = false;

// Always fails here, since kCanSyncFileSystem is false on this platform and callers force files
// one by one.
base::Error SyncFileSystem(const std::string& path) {
  return base::Errorf("sync %s: not available on this system", path);
}

}  // namespace sys
