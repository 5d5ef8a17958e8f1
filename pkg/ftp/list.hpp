// Directory listings: one line of a machine listing (MLSD) or of free-form
// LIST output turned into one entry. LIST output has no standard form, so a
// fixed chain of parsers is tried in turn: the machine-listing form, Unix ls,
// MS-DOS dir, then the ls lines of a hosted service that shows a link count
// of 0, and the mailbox lines of an EDI network that begin with "ISA" or
// "Type".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.hpp"
#include "lib/base/error.hpp"

namespace ftp {

using EntryType = int;
inline constexpr EntryType EntryTypeFile = 0;
inline constexpr EntryType EntryTypeFolder = 1;
inline constexpr EntryType EntryTypeLink = 2;

// The time of an entry whose line gives none.
inline constexpr base::TimePoint kZeroTime{};

// One listed name.
struct Entry {
  std::string Name;
  EntryType Type = EntryTypeFile;
  uint64_t Size = 0;
  // Whether the line gave the size (a machine listing may leave it out; a
  // size fact that is not a number leaves it out too).
  bool HasSize = false;
  // Modification time in UTC; kZeroTime when the line gives none.
  base::TimePoint Time = kZeroTime;

  // The size from a number text: 0x hexadecimal, 0b binary, 0o or a bare
  // leading 0 octal, else decimal; underscores between digits allowed.
  base::Error setSize(std::string_view text);
  // The time of an ls line from its month, day and third field (a time of
  // day in the current year, or a four-character year).
  base::Error setTime(std::string_view month, std::string_view day, std::string_view third);
};

// "Unsupported LIST line": the line is not of the parser's kind. Compared by
// identity; any other error means a line of the parser's kind that is broken.
const base::Error& errUnsupportedListLine();

// Tries every parser in order; the first answer that is not
// errUnsupportedListLine (entry or error) is the result.
base::Result<Entry> parseListLine(std::string_view line);
// A machine-listing line: facts, one blank, the name.
base::Result<Entry> parseRFC3659ListLine(std::string_view line);
base::Result<Entry> parseLsListLine(std::string_view line);
base::Result<Entry> parseDirListLine(std::string_view line);
base::Result<Entry> parseHostedFTPLine(std::string_view line);
base::Result<Entry> parseLiaisonFTPLine(std::string_view line);

// Fields of one line, separated by blanks (code 32 only: a tab is an
// ordinary character).
class scanner {
 public:
  explicit scanner(std::string_view line) : bytes_(line) {}
  // Skips blanks, returns the characters up to the next blank and moves
  // past that one blank; empty at the end of the line.
  std::string_view Next();
  // Up to `count` fields, stopping at the first empty one.
  std::vector<std::string_view> NextFields(size_t count);
  // The rest of the line from the cursor, unchanged.
  std::string_view Remaining() const { return bytes_.substr(position_); }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace ftp
