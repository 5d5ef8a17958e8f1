// Output names of the lite translator: a pattern whose macros are replaced
// for every input file.
//
//   $inputfile  the input's file name without its extension
//   $date       local date, YYYYMMDD
//   $time       local time on a 12-hour clock, hhmmss (no AM or PM)
//   $nano       nanoseconds within the current second, no leading zeros
//   $count      1 for the first name of this object, 2 for the next, ...
//   $uid        the first 18 characters of a new UUID
#pragma once

#include <string>
#include <string_view>

namespace macro {

class macro {
 public:
  explicit macro(std::string output) : output_(std::move(output)) {}

  // The output name for the input path `input`; counts the name.
  std::string GenerateName(std::string_view input);
  // The pattern with every macro replaced, `baseName` for "$inputfile".
  // The pattern is read once from its start: the text put in for a macro
  // (an input's name holding "$count", say) is kept as it is, never read
  // as macros.
  std::string replace(std::string_view baseName) const;

  const std::string& output() const { return output_; }
  int count() const { return count_; }

 private:
  std::string output_;
  int count_ = 0;
};

// `pattern` with its "$count" macros replaced by `count` and the others
// kept, the pattern read as replace reads it: for a caller that hands
// each input to a run of its own and counts them across the runs.
std::string WithCount(std::string_view pattern, int count);

// The input path's file name without its extension: what "$inputfile"
// stands for.
std::string BaseName(std::string_view input);

// Whether `baseName` can stand for "$inputfile" in an output path: a name
// made only of dots and blanks ("..", from an input named "...edi") would
// name the folder above, or (with the dots and blanks that Windows drops
// from the end of a name) the folder itself, instead of a file in it.
bool PlainName(std::string_view baseName);

// One object serves one translation run, so "$count" numbers its inputs
// from 1.
inline macro New(std::string output) { return macro(std::move(output)); }

}  // namespace macro
