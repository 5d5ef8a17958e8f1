/*
 * Tests RemovePath in a fresh folder under the temporary directory with a random suffix. A file
 * without write bits, an empty folder and a name written as escaped bytes must all disappear,
 * while a missing name and a non-empty folder must fail. Str and U8 go through u8string, so the
 * path's bytes pass unchanged between std::string and fs::path.
 */
#include "lib/sys/remove.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace sys {
namespace {

namespace fs = std::filesystem;

std::string Str(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TEST(RemovePath, FilesReadOnlyFilesEmptyFoldersAndErrors) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("vn-remove-" + std::to_string(rd()));
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  std::string name = "\xc3\xbc" "ber.edi";
  for (const char* f : {"full/x", "ro.edi"}) std::ofstream(dir / f) << "x";
  std::ofstream(dir / U8(name)) << "x";
  // Removing every write bit gives the file the read-only mark, which exercises the path where
  // RemovePath clears that mark.
  fs::permissions(dir / "ro.edi", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  for (const char* rel : {"ro.edi", "empty"}) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(RemovePath(Str(dir / rel)));
    EXPECT_FALSE(fs::exists(dir / rel));
  }
  EXPECT_FALSE(RemovePath(Str(dir / U8(name))));
  EXPECT_FALSE(fs::exists(dir / U8(name)));

  // The message must start with "remove <path>: ", which rfind at position 0 checks.
  base::Error err = RemovePath(Str(dir / "missing.edi"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("remove " + Str(dir / "missing.edi") + ": ", 0), 0u) << err.message();
  // A folder that still holds a file is refused, and its contents stay.
  EXPECT_TRUE(RemovePath(Str(dir / "full")));
  EXPECT_TRUE(fs::exists(dir / "full/x"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sys
