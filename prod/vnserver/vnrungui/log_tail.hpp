// The last rows of a job log, read from the end of the file: a log of a
// million rows costs the rows shown, not the whole file.
#pragma once

#include <string>
#include <vector>

namespace vngui {

// The last `n` records of the CSV log at `path`, newest first. A record
// with fewer fields than the others is kept as it is; a missing or
// unreadable file gives no rows, and a malformed record ends the rows at the
// ones read before it.
std::vector<std::vector<std::string>> ReadLogTail(const std::string& path, int n);

}  // namespace vngui
