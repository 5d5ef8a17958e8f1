/*
 * Tests WriteNewFile and ReplaceRename in a fresh, randomly named folder under the system temp
 * folder, one per test. The TempDir fixture makes that folder in SetUp and removes it in TearDown.
 * Paths are kept as UTF-8 strings and turned into std::filesystem paths through u8string, so
 * non-ASCII names mean the same on every platform.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "lib/sys/random.hpp"
#include "lib/sys/rename.hpp"
#include "lib/sys/syncfile.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;

// The bytes are taken as UTF-8 whatever the locale, and S converts back the same way.
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string S(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = RandomBytes(6);
    ASSERT_TRUE(r);
    std::string name = "sys_test_";
    // Each random byte gives two hex digits, for example 0x3c gives "3c", so the name ends in 12
    // hex characters.
    for (unsigned char c : *r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
    dir_ = fs::temp_directory_path() / name;
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner access is added back first so that permissions cannot stop remove_all, and errors are
    // ignored through ec.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A path in the folder, from a UTF-8 name.
  std::string At(const std::string& name) { return S(dir_ / U8(name)); }
  fs::path dir_;
};

using WriteNewFileTest = TempDir;
using ReplaceRenameTest = TempDir;

TEST_F(WriteNewFileTest, WritesBytesAndRefusesAnExistingFile) {
  // Binary bytes, a non-ASCII name.
  std::string bytes("a\r\nb\0c\xff", 7);
  std::string path = At("neu-\xc3\xbc\xe2\x82\xac.json");
  ASSERT_FALSE(WriteNewFile(path, bytes)) << path;
  EXPECT_EQ(Slurp(U8(path)), bytes);

  // A second write to an existing path must fail, name the path and leave the first bytes as they
  // were.
  base::Error again = WriteNewFile(path, "other");
  ASSERT_TRUE(again);
  EXPECT_NE(again.message().find(path), std::string::npos) << again.message();
  EXPECT_EQ(Slurp(U8(path)), bytes);
}

TEST_F(WriteNewFileTest, EmptyFileAndMissingFolder) {
  ASSERT_FALSE(WriteNewFile(At("empty"), ""));
  EXPECT_EQ(fs::file_size(U8(At("empty"))), 0u);
  // The parent folder is not created, so this must fail.
  EXPECT_TRUE(WriteNewFile(At("no-such-folder/x"), "x"));
}

#ifndef _WIN32
TEST_F(WriteNewFileTest, OwnerOnlyMode) {
  ASSERT_FALSE(WriteNewFile(At("secret"), "pw", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(At("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(ReplaceRenameTest, ReplacesTheTarget) {
  std::string from = At("\xce\xb1.tmp");
  std::string to = At("\xce\xb1.json");
  ASSERT_FALSE(WriteNewFile(to, "old"));
  ASSERT_FALSE(WriteNewFile(from, "new"));
  ASSERT_FALSE(ReplaceRename(from, to));
  EXPECT_EQ(Slurp(U8(to)), "new");
  EXPECT_FALSE(fs::exists(U8(from)));
  // A target that does not exist yet.
  ASSERT_FALSE(WriteNewFile(from, "first"));
  ASSERT_FALSE(ReplaceRename(from, At("fresh")));
  EXPECT_EQ(Slurp(U8(At("fresh"))), "first");
}

TEST_F(ReplaceRenameTest, MissingSourceNamesBothPaths) {
  ASSERT_FALSE(WriteNewFile(At("keep"), "kept"));
  base::Error err = ReplaceRename(At("gone"), At("keep"));
  ASSERT_TRUE(err);
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // both paths.
  EXPECT_EQ(err.message().rfind("rename " + At("gone") + " " + At("keep") + ": ", 0), 0u) << err.message();
#ifndef _WIN32
  // The wording of the OS error is checked only on POSIX.
  EXPECT_NE(err.message().find("no such file or directory"), std::string::npos) << err.message();
#endif
  EXPECT_EQ(Slurp(U8(At("keep"))), "kept");
}

}  // namespace
}  // namespace sys
