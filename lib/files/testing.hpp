// Test helper: a fresh folder under the system's temporary folder, removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/files/path.hpp"
#include "lib/sys/random.hpp"

namespace files::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vn_test_") {
    std::string name(prefix);
    auto salt = sys::RandomBytes(8);
    for (unsigned char c : salt.value_or(std::string(8, '\0'))) {
      name += "0123456789abcdef"[c >> 4];
      name += "0123456789abcdef"[c & 15];
    }
    path_ = Join(Utf8(std::filesystem::temp_directory_path()), name);
    std::filesystem::create_directories(Path(path_));
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Read-only folders left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(Path(path_), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::permissions(Path(path_), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(Path(path_), ec);
  }

  // The folder, UTF-8.
  const std::string& path() const { return path_; }
  // A path inside the folder; `name` may hold separators ("a/b.txt").
  std::string At(std::string_view name) const { return Join(path_, name); }

  // Writes a file (folders on the way are made); returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    std::string p = At(name);
    std::filesystem::create_directories(Path(p).parent_path());
    std::ofstream out(Path(p), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Makes a folder (and those on the way); returns its path.
  std::string Mkdir(std::string_view name) const {
    std::string p = At(name);
    std::filesystem::create_directories(Path(p));
    return p;
  }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(std::string_view path) {
  std::ifstream in(Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace files::testing
