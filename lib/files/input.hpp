// Inputs and what is made of them.
//
// Opening what a task's listing matched as an input: only the regular files
// that the folder itself holds are inputs. Anything else is passed over with
// the reason, never opened for reading: a folder; a named pipe, device or
// socket (its open or its reads could wait for good); and a symbolic link,
// whatever it leads to (whoever can write the folder could make the task
// read, and publish the bytes of, a file that only the runner may read).
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.hpp"
#include "lib/sys/copy.hpp"

namespace files {

struct OpenedInput {
  // The open input; null when it is passed over (see `skip`) or failed.
  std::unique_ptr<sys::SourceFile> file;
  // Why the entry is no input, for its row; empty when it is one.
  std::string skip;
  // The entry could not be looked at or opened.
  base::Error err;
};

// Looks at `path` without following it and opens it when it is a regular
// file. The name is looked at again once it is open: a name that became a
// link meanwhile is passed over as well (the file opened is not the one the
// folder holds), so that no swap between the look and the open makes the
// task read through a link; one that names another regular file now is an
// error (`err`), since passing it over would let the job's next task move
// it on unread.
OpenedInput OpenInput(const std::string& path);

// An output as it stood right after it was published: a record of what an
// input made holds it to this (looked at after its naming, which changes
// the change time of the file). `stands` is false when it could not be
// looked at then, or was no longer the regular file published.
struct Made {
  std::string path;
  sys::FileInfo info;
  bool stands = false;
};
Made MadeAt(std::string path);

}  // namespace files
