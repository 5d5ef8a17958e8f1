#include "pkg/jsondb/memory.hpp"

namespace jsondb {

// The heap serves as well here: its large blocks are already committed page
// by page as they are touched, and huge pages need a privilege that
// programs do not have.
char* MapMemory(size_t) { return nullptr; }
void UnmapMemory(char*, size_t) {}
void PrepareMemory(char*, size_t) {}

}  // namespace jsondb
