// Inputs that a task's listing passes over: those with the reserved name of
// a file being published, and those it finished in an earlier pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sys/copy.hpp"

namespace serv {

class Job;

// Writes a row for every publishing temporary that `pattern` matches and
// that is not in `told`, then keeps in `told` those found now: a temporary
// that stays is told of once, not at every pass. A publish cut off by a
// crash leaves such a file behind, and an operator may have given one such
// a name; neither is ever taken as an input. The records of InputsDone are
// the tasks' own and are not told of.
void LogPublishTemps(Job& job, std::set<std::string>* told, std::string_view pattern);

// Whether `name` (no folder) has the form of an InputsDone record:
// ".vnpub-once-<16 hex digits>.tmp".
bool IsDoneRecord(std::string_view name);

// The inputs a task finished (every output of theirs published) and that
// still stand unchanged where they were: a pass that fails half-way, or is
// stopped, does not do them again in the next. Each input folder holds one
// record per task, ".vnpub-once-<hash of the key>.tmp", a form that no
// listing returns; an input is the same while its name, its file (volume
// and number), its size and its modification time are. Entries of inputs
// that went or changed are dropped when the record is next read, and the
// record goes with its last entry.
//
// Every doubt falls to doing an input again, never to passing one over: a
// record that cannot be read or written, a torn or damaged line (each line
// carries a check of its own), a record of another key under the same
// name, an input that changed while it was worked on. Only a file given
// back the very name, file number, size and modification time of one
// finished before it (a copy that keeps the time, into a freed file number)
// is taken for it; the task tells of every input it passes over.
class InputsDone {
 public:
  // `key` tells the task apart from others that work on the same inputs:
  // its kind and where its outputs go.
  explicit InputsDone(std::string key) : key_(std::move(key)) {}

  // Whether `path`, which is `info` now, was finished and has not changed.
  bool Done(const std::string& path, const sys::FileInfo& info);
  // Records `path` as finished when it is still the file `info` was taken
  // from; an input that changed meanwhile is left to be done again. An
  // error when the record cannot be written (the input is then done again
  // at the next pass).
  base::Error Finish(const std::string& path, const sys::FileInfo& info);

  // Reads the record of `folder` (once), dropping the entries of inputs
  // that went or changed: for a folder with no inputs left to list.
  void Look(const std::string& folder) { (void)Load(folder); }

  // The record's path in `folder`.
  std::string RecordPath(std::string_view folder) const;

 private:
  struct Entry {
    uint64_t volume = 0, id = 0, size = 0;
    int64_t mtime_ns = 0;
  };
  struct Folder {
    bool ours = true;  // false: the name is taken by a record of another key
    std::map<std::string, Entry> entries;
  };
  Folder& Load(const std::string& folder);

  std::string key_;
  std::map<std::string, Folder> folders_;
};

// What a task that goes through its inputs one at a time does with each:
// those that InputsDone knows are passed over (a row each, once while they
// stay), the others handed to `work`. A finished input is recorded; a
// failed one gets a row, and the others are still done. Returns the first
// input's error, or at once an error that `stop_err` says ends the task (a
// stop).
struct InputOutcome {
  base::Error err;
  // False for an entry that `work` passed over with a row of its own (a
  // folder, a pipe): no input.
  bool input = true;
  // Every output of the input is published, also where `err` tells of
  // warnings: it is not done again.
  bool published = false;
};
struct EachInput {
  Job& job;
  InputsDone& done;
  std::set<std::string>* done_told;
  std::set<std::string>* record_told;
  std::string_view done_why;  // the row of an input passed over
};
base::Error ForEachInput(const EachInput& each, const std::vector<std::string>& paths,
                         const std::function<InputOutcome(const std::string& path)>& work,
                         const std::function<bool(const base::Error&)>& stop_err);

}  // namespace serv
