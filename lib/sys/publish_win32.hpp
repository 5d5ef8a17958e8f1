// Internal to the Win32 platform layer: what a source and a pending file
// hold, shared by copy_win32.cpp and publish_win32.cpp.
#pragma once

#include <windows.h>

#include <string>

#include "lib/sys/copy.hpp"
#include "lib/sys/publish.hpp"

namespace sys {

struct SourceFile::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  FileInfo opened;  // the state at the open
};

struct PendingFile::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring temp;  // the temporary's path
  bool sync = false;  // the bytes were forced to the disk: so is the rename
  bool finished = false;
  bool done = false;  // named, or discarded
};

std::wstring WidePath(const std::string& utf8);

}  // namespace sys
