#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/files/replace.hpp"
#include "lib/files/testing.hpp"

namespace files {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Every entry of the folder: nothing temporary may stay behind.
  std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Path(folder), ec)) out.push_back(Utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir dir_;
};

TEST_F(ReplaceFileTest, CreatesAndReplacesWholeFiles) {
  const std::string name = "j\xc3\xb6" "b-\xe2\x82\xac.json";
  std::string path = dir_.At(name);
  ASSERT_FALSE(ReplaceFile(path, "first"));
  EXPECT_EQ(testing::ReadAll(path), "first");

  // Binary content, shorter than before: nothing of the old file remains.
  std::string bytes("x\r\n\0\xff", 5);
  ASSERT_FALSE(ReplaceFile(path, bytes));
  EXPECT_EQ(testing::ReadAll(path), bytes);
  ASSERT_FALSE(ReplaceFile(path, ""));
  EXPECT_EQ(testing::ReadAll(path), "");
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{name});

  // A name near the file system's limit still has room for the temporary.
  std::string longest;
  while (longest.size() + 2 <= 250) longest += "\xc3\xa4";  // 250 bytes of UTF-8
  longest += ".json";
  ASSERT_FALSE(ReplaceFile(dir_.At(longest), "long")) << longest.size();
  EXPECT_EQ(testing::ReadAll(dir_.At(longest)), "long");
}

TEST_F(ReplaceFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  // The rename fails: the target is a folder.
  std::string folder = dir_.Mkdir("job.json");
  dir_.Write("job.json/inside", "kept");
  base::Error err = ReplaceFile(folder, "new");
  EXPECT_TRUE(err);
  EXPECT_EQ(testing::ReadAll(dir_.At("job.json/inside")), "kept");
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"job.json"});

  // The folder does not exist.
  EXPECT_TRUE(ReplaceFile(dir_.At("missing/a.json"), "new"));
  EXPECT_FALSE(fs::exists(Path(dir_.At("missing"))));

  // No file name at all.
  EXPECT_TRUE(ReplaceFile(dir_.path() + "/", "new"));
}

TEST_F(ReplaceFileTest, ReadOnlyFolderKeepsTheOldFile) {
  std::string ro = dir_.Mkdir("ro");
  std::string path = dir_.Write("ro/a.json", "old");
  fs::permissions(Path(ro), fs::perms::owner_read | fs::perms::owner_exec);
  {
    // Some accounts (root) and systems write anyway: nothing to show there.
    std::ofstream probe(Path(Join(ro, "probe")), std::ios::binary);
    if (probe) {
      probe.close();
      fs::remove(Path(Join(ro, "probe")));
      GTEST_SKIP() << "the folder stays writable for this account";
    }
  }
  base::Error err = ReplaceFile(path, "new");
  EXPECT_TRUE(err);
  EXPECT_NE(err.message().find(ro), std::string::npos) << err.message();
  EXPECT_EQ(testing::ReadAll(path), "old");
  fs::permissions(Path(ro), fs::perms::owner_all);
  EXPECT_EQ(Entries(ro), std::vector<std::string>{"a.json"});
}

TEST_F(ReplaceFileTest, OwnerOnlyMode) {
  if (kNativeStyle != Style::kPosix) GTEST_SKIP() << "file modes are POSIX";
  std::string path = dir_.At("secret.json");
  ASSERT_FALSE(ReplaceFile(path, "pw", kModeOwnerOnly));
  EXPECT_EQ(fs::status(Path(path)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace files
