#include "lib/files/replace.hpp"

#include <filesystem>
#include <system_error>

#include "lib/files/path.hpp"
#include "lib/sys/random.hpp"
#include "lib/sys/rename.hpp"
#include "lib/sys/syncfile.hpp"

namespace files {

namespace {

constexpr std::size_t kMaxNameKept = 200;

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(Path(path), ec);
}

}  // namespace

base::Error ReplaceFile(std::string_view path, std::string_view bytes, unsigned mode) {
  auto [folder, name] = Split(path);
  if (name.empty() || name == "." || name == "..") return base::Errorf("replace %s: not a file name", path);
  // A hidden name of its own in the same folder: the rename stays on one
  // volume, and the name ends in ".tmp" so no "*.json"-style pattern of the
  // real files picks it up.
  auto salt = sys::RandomBytes(6);
  if (!salt) return salt.error();
  // Long names are cut (at a character boundary) so the temporary name
  // stays within the file system's limit of 255 bytes.
  std::size_t keep = name.size();
  if (keep > kMaxNameKept) {
    keep = kMaxNameKept;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string tmp(folder);
  tmp += '.';
  tmp += name.substr(0, keep);
  tmp += '.';
  for (unsigned char c : *salt) {
    tmp += "0123456789abcdef"[c >> 4];
    tmp += "0123456789abcdef"[c & 15];
  }
  tmp += ".tmp";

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
