#include "lib/files/input.hpp"

#include <fmt/format.h>

namespace files {

namespace {

constexpr const char* kLink = "a symbolic link: never followed, only the folder's own files are inputs";

// Why `info` is no input; empty for a regular file of the folder's own.
std::string NoInput(const sys::FileInfo& info) {
  if (info.link) return kLink;
  if (info.kind == sys::FileKind::kFolder) return "a folder, not a file";
  if (info.kind != sys::FileKind::kRegular) return fmt::format("not a regular file ({})", sys::FileKindName(info.kind));
  return "";
}

}  // namespace

OpenedInput OpenInput(const std::string& path) {
  OpenedInput in;
  auto info = sys::StatPath(path);
  // A name that is gone (or cannot be looked at) is left to the open, which
  // tells why.
  if (info && info->kind != sys::FileKind::kMissing) {
    in.skip = NoInput(*info);
    if (!in.skip.empty()) return in;
  } else if (info && info->link) {
    in.skip = kLink;
    return in;
  }
  auto opened = sys::SourceFile::Open(path);
  if (!opened) {
    if (base::Is(opened.error(), sys::ErrNotRegular)) {
      in.skip = "not a regular file";
    } else {
      in.err = opened.error();
    }
    return in;
  }
  auto now = sys::StatPath(path);
  if (!now) {
    in.err = now.error();
    return in;
  }
  if (now->link) {
    in.skip = kLink;
    return in;
  }
  if (now->kind == sys::FileKind::kMissing) {
    in.skip = "gone while it was opened (another job took it)";
    return in;
  }
  // Another file under its name now: the task fails for it rather than
  // pass it over, so that the job's next task (a move of the inputs) does
  // not take it on before its bytes were worked on.
  if (!now->SameFile((*opened)->opened())) {
    in.err = base::Errorf("%s was replaced by another file while it was opened: it is taken at the next pass", path);
    return in;
  }
  in.file = std::move(*opened);
  return in;
}

Made MadeAt(std::string path) {
  Made m{std::move(path)};
  if (auto info = sys::StatPath(m.path); info && !info->link && info->kind == sys::FileKind::kRegular) {
    m.info = *info;
    m.stands = true;
  }
  return m;
}

}  // namespace files
