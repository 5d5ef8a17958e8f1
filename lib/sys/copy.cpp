/*
 * Defines the two error identities of copy.hpp and gives each FileKind the name that is shown for
 * a skipped entry.
 */
#include "lib/sys/copy.hpp"

namespace sys {

const base::Error ErrNotRegular = base::Error::Sentinel("not a regular file");
const base::Error ErrSameFile = base::Error::Sentinel("source and destination are the same file");

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing:
      return "missing";
    case FileKind::kRegular:
      return "regular file";
    case FileKind::kFolder:
      return "folder";
    case FileKind::kPipe:
      return "named pipe";
    case FileKind::kDevice:
      return "device";
    case FileKind::kSocket:
      return "socket";
    case FileKind::kOther:
      // kOther leaves the switch and, like any value outside the enum, gets the shared "special
      // file" name.
      break;
  }
  return "special file";
}

}  // namespace sys
