// Large blocks of memory for the key directory, straight from the system:
// address space reserved up front and paid for page by page as it is first
// written. Where the system can, such a block is backed by huge pages, so
// that a directory of a few megabytes costs a few page faults, not a
// thousand (a fault costs tens of microseconds on some virtual machines).
#pragma once

#include <cstddef>

namespace jsondb {

// A block of `n` bytes that read as zero until written, or nullptr where the
// system gives none (the caller then takes memory from the heap).
char* MapMemory(size_t n);
// Gives back a block of MapMemory with the same size.
void UnmapMemory(char* p, size_t n);
// Tells the system that [p, p + n), inside a block, is written next, so that
// it can provide the pages at once rather than one fault at a time.
void PrepareMemory(char* p, size_t n);

}  // namespace jsondb
