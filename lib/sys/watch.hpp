// Folder-change notification for one folder: the platform tells us when an
// entry of the folder is created, written, removed or renamed. Events and
// errors arrive on queues that wake a shared base::Signal, so the waiter can
// wait on them, on its stop token and on a timeout in one wait.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/wait.hpp"

namespace sys {

enum class WatchOp {
  kCreate,  // an entry appeared (also: renamed into the folder)
  kWrite,   // an entry's contents changed
  kRemove,  // an entry was deleted (empty name: the folder itself went)
  kRename,  // an entry was renamed away (its old name)
};

struct WatchEvent {
  WatchOp op;
  // The entry's name within the folder, UTF-8; empty for the folder itself.
  std::string name;
};

// Returns "create", "write", "remove" or "rename".
const char* WatchOpName(WatchOp op);

class Watcher {
 public:
  // Makes a watcher that watches nothing yet. `wake`, when set, is notified
  // for every event and every error put on the queues; it must outlive the
  // watcher.
  static base::Result<std::unique_ptr<Watcher>> New(base::Signal* wake = nullptr);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Closes the watcher.
  ~Watcher();

  // Starts watching the entries of folder `dir` (UTF-8; subfolders' contents
  // are not watched). A watcher watches one folder: a second Add fails.
  // Changes made after Add returns are reported.
  base::Error Add(const std::string& dir);

  // What happened, in the order the platform reported it.
  base::Queue<WatchEvent>& Events() { return events_; }
  // Failures of the watch after Add (lost events, the platform's errors).
  base::Queue<base::Error>& Errors() { return errors_; }

  // Stops watching and releases the platform's resources; nothing is put on
  // the queues after it returns. Closing twice is harmless.
  void Close();

  struct Impl;

 private:
  explicit Watcher(base::Signal* wake);

  base::Queue<WatchEvent> events_;
  base::Queue<base::Error> errors_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sys
