// Publishing files: every output the system puts into a folder (split sets,
// reports, acknowledgements, translations, copies, received and moved files)
// appears under its name only when it is complete, and never takes the place
// of a file that is there.
//
//   files::PublishWriter w;
//   if (auto err = w.Open(folder, "order.x12")) return err;  // nothing shows yet
//   if (auto err = w.Write(bytes)) return err;               // buffered, checked
//   auto got = w.Commit();   // the path it got: ".../order.x12", or
//   if (!got) return got.error();  // ".../order_2.x12" when that was taken
//
// - While it is written the file has no name in the folder (an unnamed file
//   where the platform has them) or a temporary name of a reserved form
//   (IsPublishTemp) that Glob and GlobPath never list, so no job's pattern,
//   move, poll or send takes it.
// - Commit gives the file its name atomically with a link or a rename that
//   refuses to replace. When the name is taken it takes the next free one
//   of "name_2.ext", "name_3.ext", ... (NumberedName), so two writers, in one
//   process or in two, never get the same name and nothing is overwritten.
// - A writer that is abandoned, destroyed before Commit, or whose write or
//   close fails leaves nothing behind: no file under the name, no temporary
//   (a crash may leave a temporary of the reserved form, never listed).
// - Error texts name the file as it was meant to be called and give the
//   system's reason.
// - Not thread-safe: one writer per thread; any number of writers at once.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/files/replace.hpp"

namespace sys {
class PendingFile;
}

namespace files {

struct PublishOptions {
  // Forces the file's bytes, and its new folder entry, to the disk before
  // Commit returns: for a file whose source is deleted next. Callers that
  // publish many files may instead flush the file system once at the end
  // (sys::SyncFileSystem).
  bool sync = false;
  // With sync, whether the folder's new entry is forced too; false forces
  // only the bytes, for a caller that flushes the folder itself once for
  // many files.
  bool sync_folder = true;
  // The file's permission bits on POSIX (less the umask); Windows files take
  // the access rules of their folder.
  unsigned mode = kModeShared;
};

// Whether `name` (a name without folder) has the reserved form of a
// publishing temporary: ".vnpub-" ... ".tmp". Glob and GlobPath skip such
// names; so does every listing made with them.
bool IsPublishTemp(std::string_view name);

// A fresh temporary name of the reserved form, for files that must stand in
// a folder under a name of their own while they are written.
std::string PublishTempName();

// Try `n` (from 1) of a name: NumberedName("a.edi", 1) is "a.edi", 2 gives
// "a_2.edi", 3 "a_3.edi"; the number goes before the last extension
// ("a.tar_2.gz"), at the end of a name without one ("a_2", ".profile_2").
// A name that the number would make longer than a folder takes (255 bytes,
// on Windows 255 UTF-16 units) loses the end of its part before the number.
std::string NumberedName(std::string_view name, int n);

// How many names Commit tries ("name" to "name_10000") before it gives up.
inline constexpr int kMaxNumberedNames = 10000;

// A file being written for publishing.
class PublishWriter {
 public:
  PublishWriter();
  ~PublishWriter();  // Abandon() unless committed
  PublishWriter(PublishWriter&&) noexcept;
  PublishWriter& operator=(PublishWriter&&) noexcept;

  // Starts a file meant to be called `name` (no separators, not "." or "..")
  // in `folder` (UTF-8; "" is the working folder). Fails when the folder
  // cannot take a new file.
  base::Error Open(std::string_view folder, std::string_view name, PublishOptions options = {});
  // Appends bytes (through a buffer). After a failed write every later call
  // returns that failure and Commit publishes nothing.
  base::Error Write(std::string_view bytes);
  // Flushes, closes and names the file; returns its path (folder joined with
  // the name it got). On failure nothing is published.
  base::Result<std::string> Commit();
  // Drops the file; harmless when nothing is open.
  void Abandon();

  bool is_open() const { return file_ != nullptr; }

 private:
  base::Error Flush();

  std::unique_ptr<sys::PendingFile> file_;
  std::string folder_, name_;
  PublishOptions options_;
  std::string buf_;
  base::Error failed_;
};

// What PublishCopy and PublishMove did.
struct Published {
  std::string path;     // where the file now stands
  bool existed = false;  // a copy with if_identical found these bytes there already
};

struct CopyOptions {
  bool sync = false;
  // The copy ends with base::ErrContextCanceled() when this stops (looked at
  // between chunks); nothing is published then.
  std::stop_token stop;
  // When a name it tries is taken by a file holding exactly the source's
  // bytes, that file is the copy: nothing new is written (repeated copies of
  // an unchanged file make no "_2" files).
  bool if_identical = false;
};

// Publishes a copy of the regular file `src` as `name` in `folder`.
// sys::ErrNotRegular (wrapped) for a source that is not a regular file,
// sys::ErrSameFile when the name is the source itself, ErrSourceChanged
// when the source's size or modification time changed during the copy
// (nothing is published then). Times and attributes are not copied.
base::Result<Published> PublishCopy(std::string_view src, std::string_view folder, std::string_view name,
                                    const CopyOptions& options = {});

// Moves the file `src` into `folder` as `name` (or the next free name),
// never replacing a file. On one volume it is renamed, so it stands under
// exactly one of its two names at every moment. Across volumes (or for a
// symbolic link, whose target's bytes are moved) it is copied, forced to the
// disk and published, and the source is deleted only if it is still the
// file that was copied and did not change meanwhile; otherwise it is kept
// and the move fails with ErrSourceChanged. Errors as for PublishCopy.
base::Result<Published> PublishMove(std::string_view src, std::string_view folder, std::string_view name,
                                    std::stop_token stop = {});

// The identity of the error for a source that changed while it was copied.
const base::Error& ErrSourceChanged();

// For tests of sources written while they are copied: `hook` is called by
// every copy (PublishCopy, PublishMove across volumes) with the source's
// path once its bytes are copied, before the source is looked at again. An
// empty hook removes it.
void SetCopiedHook(std::function<void(const std::string& src)> hook);

}  // namespace files
