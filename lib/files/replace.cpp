#include "lib/files/replace.hpp"

#include <filesystem>
#include <system_error>

#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/rename.hpp"
#include "lib/sys/syncfile.hpp"

namespace files {

namespace {

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(Path(path), ec);
}

}  // namespace

base::Error ReplaceFile(std::string_view path, std::string_view bytes, unsigned mode) {
  auto [folder, name] = Split(path);
  if (name.empty() || name == "." || name == "..") return base::Errorf("replace %s: not a file name", path);
  // A temporary of the reserved form in the same folder: the rename stays
  // on one volume, and no listing of the folder (a pattern of the real
  // files, a poll for "*") ever takes it.
  std::string tmp(folder);
  tmp += PublishTempName();

  if (base::Error err = sys::WriteNewFile(tmp, bytes, mode)) {
    RemoveQuietly(tmp);
    return err;
  }
  if (base::Error err = sys::ReplaceRename(tmp, std::string(path))) {
    RemoveQuietly(tmp);
    return err;
  }
  return {};
}

}  // namespace files
