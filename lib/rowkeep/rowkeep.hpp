// A CSV file of rows that only grows: appended one row at a time, read back
// as its last rows. Records end with CR LF.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.hpp"

namespace rowkeep {

// Appends `row` as one CSV record to the file `path` (UTF-8; created when
// missing). The record is formatted whole and written with one write, so a
// reader never sees half of it; a record that could not be written whole (a
// full disk) is cut off again, so the file keeps only whole records.
base::Error Add(const std::string& path, const std::vector<std::string>& row);

// The last `n` records of the file, newest first; nothing for n <= 0. The
// whole file is read, but only n records are held. Every record must have as
// many fields as the first; a record with another count or a malformed quote
// fails the read.
base::Result<std::vector<std::vector<std::string>>> Read(const std::string& path, int n);

}  // namespace rowkeep
