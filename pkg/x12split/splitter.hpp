// Splits X12 files into one file per transaction set. Every output file
// holds the ISA and GS the set stands under, the set from ST to SE, and the
// GE and IEA that close its group and interchange, all as in the input (same
// separators, same line ends, nothing renumbered).
//
// The input is read once. A set's GE and IEA come after the set, so a set
// whose SE has been read waits for them: in memory while it is small and the
// sets waiting together are, else in an output file that is open but not yet
// named. Only where an interchange holds more waiting sets than that allows
// is the rest of its group read ahead a second time for its trailers.
// Outputs are published complete, under a name of their own (see
// files::PublishWriter): a set that cannot be completed leaves no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/files/input.hpp"

namespace x12split {

// The job was stopped while splitting; compared by identity.
inline const base::Error ErrCancel = base::Error::Sentinel("x12split: cancelled");

// A count together with the error that ended the work, if any.
struct Counted {
  std::int64_t count = 0;
  base::Error err;
};

// How much the sets that wait for their trailers may hold.
struct WaitLimits {
  // Bytes of waiting sets kept in memory; beyond it the oldest go to their
  // output files.
  std::size_t memory = 16u << 20;
  // A set longer than this is written to its output file as it is read.
  std::size_t set_in_memory = 64u << 10;
  // Output files open at once for waiting sets; beyond it (or when the
  // process can open no more files) the trailers are read ahead.
  std::size_t open_files = 512;
};

// A matching entry that is not split: a folder, a named pipe, device or
// socket, or a symbolic link (whatever it leads to), never opened for
// reading.
struct Skipped {
  std::string path;
  std::string why;
};

// How the outputs are made to last.
struct Durability {
  // Every output's bytes are forced to the disk before it is named; the
  // caller then flushes the output folder's entries once (sys::SyncFolder).
  // Where the whole file system can be flushed at the end instead
  // (sys::SyncFileSystem) that is far cheaper for many small files, and
  // this stays off.
  bool sync_each = false;
};

// Opens a second reading of the input being split (any position; it is
// sought), or gives null with the error in `err`.
using Reopen = std::function<std::unique_ptr<std::istream>(base::Error* err)>;

class Splitter {
 public:
  Splitter() = default;
  explicit Splitter(WaitLimits limits) : limits_(limits) {}
  Splitter(WaitLimits limits, Durability durability) : limits_(limits), durability_(durability) {}

  // Splits every file that `glob` matches, in name order, into `outputDir`
  // (next to each input when empty); folders, named pipes, devices and
  // sockets and symbolic links are passed over (see skipped()). Returns the number of transaction sets
  // met by this splitter so far and the first error; the first error ends
  // the run, and an error of one input's split names that input. A stop
  // token without a stop source is never looked at.
  Counted Write(std::stop_token ctx, std::string_view glob, std::string_view outputDir);

  // Splits one input read through `r`; `again` opens a second reading of it
  // where trailers must be read ahead (may be empty: they are then waited
  // for however many sets wait). Returns the segments handled.
  Counted split(std::stop_token ctx, std::istream& r, const Reopen& again, std::string_view fileIn,
                std::string_view outputDir);

  int fileCount() const { return fileCount_; }
  // The entries Write passed over so far, in the order met.
  const std::vector<Skipped>& skipped() const { return skipped_; }
  // The output files published so far, in the order published.
  const std::vector<files::Made>& published() const { return published_; }

 private:
  int fileCount_ = 0;
  std::vector<Skipped> skipped_;
  std::vector<files::Made> published_;
  WaitLimits limits_;
  Durability durability_;
};

// "<n>_<name><yyyy-mm-dd>-<hh-mm-ss>_split<ext>" in `outputDir`, or in the
// input's folder when `outputDir` is empty; the hour on the 12-hour clock.
// The file is published under this name, or the next free one of
// "..._split_2<ext>", "..._split_3<ext>", ... when it is taken. A name that
// no folder takes (an input name of 255 bytes makes one) has the end of the
// input's name cut, at a character's start, so that it fits with room for
// the "_10000" of a taken name; the extension stays (its own end is cut
// only when it alone is too long).
std::string mangleFile(std::string_view fileIn, std::string_view outputDir, int fileCount);

}  // namespace x12split
