// Internal to the POSIX platform layer: what a source and a pending file
// hold, shared by copy_posix.cpp and publish_posix.cpp.
#pragma once

#include <string>

#include "lib/sys/copy.hpp"
#include "lib/sys/publish.hpp"

namespace sys {

struct SourceFile::Impl {
  int fd = -1;
  FileInfo opened;  // the state at the open
};

struct PendingFile::Impl {
  int fd = -1;
  std::string folder;  // "" is the working folder
  std::string temp;    // the temporary's path; empty for an unnamed file
  TempNamer temp_name = nullptr;  // names a temporary where one is needed
  unsigned mode = 0666;
  bool synced = false;
  bool finished = false;
  bool done = false;   // named, or discarded
};

}  // namespace sys
