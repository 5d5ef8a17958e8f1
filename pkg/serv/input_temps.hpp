// Inputs that a task's listing passes over: those with the reserved name of
// a file being published, and those it finished in an earlier pass while
// what they made still stands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/files/input.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/copy.hpp"

namespace serv {

class Job;

// An input that was written to, or replaced, while it was worked on.
inline const base::Error ErrInputChanged =
    base::Error::Sentinel("changed while it was worked on: what was made of it is not of its bytes now");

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

// The inputs a task finished, and what each of them made: a pass that fails
// half-way, or is stopped, does not do again in the next one what it
// finished, as long as that still stands. Each input folder holds one
// record per task, ".vnpub-once-<hash of the key>.tmp", a form that no
// listing returns. An entry holds:
//  - the input's name and identity (volume and file number, size,
//    modification and change time: an input written in place and given its
//    old size and time back has another change time);
//  - every output the input published, by path and identity as it stood
//    once named;
//  - a seal of all of it under the runner's own key (lib/seal), so that no
//    one who can merely write the folder can make an input pass for done.
//
// An input is done only while its entry is sealed right, the input is the
// very file the entry names, and every output stands as it was published
// (same name, file, size, times). In every other case it is done again: an
// output that a later task of the job loaded and deleted, moved on, or that
// someone changed; a record that cannot be read or written, is torn,
// damaged, another's, or sealed under another key (or none); an input that
// changed while it was worked on. Doing an input again may make what it
// made stand twice; passing one over on a guess could lose it, and a
// duplicate is the price of never losing one. Entries of inputs that went or
// changed are dropped when the record is next read, and the record goes with
// its last entry.
class InputsDone {
 public:
  // `key` tells the task apart from others that work on the same inputs:
  // its kind and where its outputs go.
  explicit InputsDone(std::string key) : key_(std::move(key)) {}

  // What the record knows of an input.
  struct Known {
    bool done = false;
    // Not done although recorded: the first output that no longer stands
    // as published.
    std::string gone;
  };
  // Whether `path`, which is `info` now, was finished, has not changed, and
  // everything it made still stands.
  Known Look(const std::string& path, const sys::FileInfo& info);
  bool Done(const std::string& path, const sys::FileInfo& info) { return Look(path, info).done; }
  // Records `path` as finished with the outputs it made, when it is still
  // the file `info` was taken from and every output stood once published;
  // otherwise nothing is recorded and the input is done again. An error when
  // the record cannot be written or sealed (the input is then done again at
  // the next pass); ErrInputChanged when another file, or other bytes, stand
  // under its name now (what was made is not of them).
  base::Error Finish(const std::string& path, const sys::FileInfo& info, const std::vector<files::Made>& outputs);

  // Reads the record of `folder` (once), dropping the entries of inputs
  // that went or changed: for a folder with no inputs left to list.
  void LookAt(const std::string& folder) { (void)Load(folder); }

  // The record's path in `folder`.
  std::string RecordPath(std::string_view folder) const;
  // Records read so far that held entries not sealed by this runner (those
  // entries count as none, and are dropped).
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  struct Entry {
    seal::Identity input;
    std::vector<std::pair<std::string, seal::Identity>> outputs;
  };
  struct Folder {
    bool ours = true;  // false: the name is taken by something not ours
    std::map<std::string, Entry> entries;
  };
  Folder& Load(const std::string& folder);
  std::string Header() const;
  std::string Line(const std::string& key, const std::string& name, const Entry& e) const;

  std::string key_;
  std::map<std::string, Folder> folders_;
  std::vector<std::string> refused_;
};

// What a task that goes through its inputs one at a time does with each:
// those that InputsDone knows are passed over (a row each, once while they
// stay), the others handed to `work`; an input recorded as done whose
// output no longer stands gets a row saying it is done again. A finished
// input is recorded with what it made; a failed one gets a row, and the
// others are still done. Returns the first input's error, or at once an
// error that `stop_err` says ends the task (a stop).
struct InputOutcome {
  base::Error err;
  // False for an entry that `work` passed over with a row of its own (a
  // folder, a pipe, a link): no input.
  bool input = true;
  // Every output of the input is published, also where `err` tells of
  // warnings: it is not done again while they stand.
  bool published = false;
  // What it published.
  std::vector<files::Made> outputs;
};
struct EachInput {
  Job& job;
  InputsDone& done;
  std::set<std::string>* done_told;
  std::set<std::string>* record_told;
  std::string_view done_why;  // the row of an input passed over
  std::string_view again_why;  // the row of one recorded whose output went
};
base::Error ForEachInput(const EachInput& each, const std::vector<std::string>& paths,
                         const std::function<InputOutcome(const std::string& path)>& work,
                         const std::function<bool(const base::Error&)>& stop_err);

// Whether each split set's bytes are forced to the disk as it is written:
// only where the whole file system cannot be flushed at the end, which costs
// far less for a thousand small sets than a flush of each. (A power cut
// during the split may then leave sets of its input cut short under their
// names; the input is still there, and split again.) A translation's output
// is always forced before it is named: one of a fixed name that a power cut
// left cut short would be taken by the job's next pass in place of the one
// the input is translated to again.
bool SyncEachOutput();

// Forces what a task published into `folders` (its outputs' folders, and
// those whose flush failed before, kept in `owed`) to the disk before the
// task reports it done: a later task that moves or deletes the inputs must
// not lose them to a power cut. `each_synced`: every output's bytes were
// forced as it was written, and only the folders' entries are left. A folder
// whose flush fails stays owed and is flushed again at the next pass, also
// when that publishes nothing.
base::Error FlushOutputs(const std::set<std::string>& folders, std::set<std::string>* owed, bool each_synced);

// The folders of `outputs`, added to `folders`.
void AddFolders(const std::vector<files::Made>& outputs, std::set<std::string>* folders);

}  // namespace serv
