// Splits X12 files into one file per transaction set. Every output file
// holds the ISA and GS the set stands under, the set from ST to SE, and the
// GE and IEA that close its group and interchange, all as in the input (same
// separators, same line ends, nothing renumbered).
#pragma once

#include <istream>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace x12split {

// The job was stopped while splitting; compared by identity.
inline const base::Error ErrCancel = base::Error::Sentinel("x12split: cancelled");

// A count together with the error that ended the work, if any.
struct Counted {
  int count = 0;
  base::Error err;
};

class Splitter {
 public:
  // Splits every file that `glob` matches, in name order, into `outputDir`
  // (next to each input when empty). Returns the number of transaction sets
  // met by this splitter so far and the first error; the first error ends
  // the run. A stop token without a stop source is never looked at.
  Counted Write(std::stop_token ctx, std::string_view glob, std::string_view outputDir);

  // Splits one input read through `r`, with `rs` a second reader over the
  // same bytes that finds the trailers ahead. Returns the segments handled.
  Counted split(std::stop_token ctx, std::istream& r, std::istream& rs, std::string_view fileIn,
                std::string_view outputDir);

  int fileCount() const { return fileCount_; }

 private:
  int fileCount_ = 0;
};

// "<n>_<name><yyyy-mm-dd>-<hh-mm-ss>_split<ext>" in `outputDir`, or in the
// input's folder when `outputDir` is empty; the hour on the 12-hour clock.
std::string mangleFile(std::string_view fileIn, std::string_view outputDir, int fileCount);

// One output file behind a 4096-byte buffer.
class OutputFile {
 public:
  ~OutputFile();
  const std::string& name() const { return name_; }
  base::Error Write(std::string_view bytes);
  // Flushes and closes; the error of either is returned.
  base::Error Close();
  // Closes and deletes the file (a set that could not be written whole).
  void Remove();

 private:
  friend base::Result<std::unique_ptr<OutputFile>> newOutputFile(std::string_view, std::string_view, int);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_;
};

// Creates or truncates the file named by mangleFile.
base::Result<std::unique_ptr<OutputFile>> newOutputFile(std::string_view fileIn, std::string_view outputDir,
                                                        int fileCount);

// Writes `raw`, the segment terminator and the line-end bytes.
base::Error writeSegment(OutputFile& output, std::string_view raw, char sep1, std::string_view crlf);

}  // namespace x12split
