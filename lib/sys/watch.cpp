/*
 * Maps each WatchOp to its lowercase name for messages; a value outside the enum gives "?".
 */
#include "lib/sys/watch.hpp"

namespace sys {

const char* WatchOpName(WatchOp op) {
  switch (op) {
    case WatchOp::kCreate:
      return "create";
    case WatchOp::kWrite:
      return "write";
    case WatchOp::kRemove:
      return "remove";
    case WatchOp::kRename:
      return "rename";
  }
  return "?";
}

}  // namespace sys
