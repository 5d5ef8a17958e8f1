// Process-wide settings that tests change: the largest file the process may
// write (a full disk) and the mask of new files' modes.
#pragma once

#include <cstdint>

#include "lib/base/error.hpp"

namespace sys {

// From now on a write that would take a file of this process past `bytes`
// goes only up to there and then fails, as on a full disk; 0 lifts the limit.
// POSIX: the process's file size limit (its signal is ignored, so the write
// fails instead of ending the process). Windows, which has no such limit:
// the files that lib/base and the standards store write honour an emulated
// one.
base::Error LimitFileSize(uint64_t bytes);

// POSIX: sets the process's file creation mask and returns the one before.
// Windows, which keeps no mode bits: does nothing and returns 0.
unsigned SetFileCreationMask(unsigned mask);

}  // namespace sys
