/*
 * Tests the key's creation, mode, caching per folder and refusal of a key file of the wrong size,
 * then Mac's lengths and part separation, SameSeal, the round trip of Identity's text form, and
 * Stands against in-place rewrites, missing paths and symbolic links. The key folder is
 * process-wide state, so a test that uses the key sets the folder first.
 */
#include "lib/seal/seal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"

namespace seal {
namespace {

using files::testing::TempDir;

// Truncates and rewrites the existing file, which keeps its file number; the in-place rewrite test
// depends on that.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(files::Path(path), std::ios::binary) << bytes;
}

TEST(Seal, KeyIsMadeOnceAndKeptAndAForeignOneIsRefused) {
  TempDir dir;
  SetKeyFolder(dir.path());
  auto key = Key();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->size(), 32u);
  const std::string path = files::Join(dir.path(), "claim.key");
#ifndef _WIN32
  auto perms = std::filesystem::status(files::Path(path)).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // The second call is served from the cache and returns the same bytes.
  EXPECT_EQ(Key().value(), *key);

  // A second folder holding a key cut short: refused, and left as it was.
  TempDir other;
  Write(files::Join(other.path(), "claim.key"), "short");
  SetKeyFolder(other.path());
  // A 5-byte key file is an error from Key(), Sealed then returns "", and the file keeps its 5
  // bytes.
  EXPECT_FALSE(Key());
  EXPECT_EQ(Sealed({"a"}), "");
  EXPECT_EQ(std::filesystem::file_size(files::Path(files::Join(other.path(), "claim.key"))), 5u);
  SetKeyFolder(dir.path());
  // Back in the first folder, the cached key for that folder comes back unchanged.
  EXPECT_EQ(Key().value(), *key);
}

TEST(Seal, MacTellsEveryPartApart) {
  const std::string key(32, 'k');
  EXPECT_EQ(Mac(key, {"ab", "c"}).size(), 32u);
  EXPECT_EQ(Mac(key, {"ab", "c"}, 16).size(), 16u);
  // An odd digit count still works: 4 bytes are encoded and the result is cut to 7 digits.
  EXPECT_EQ(Mac(key, {"ab", "c"}, 7).size(), 7u);
  EXPECT_NE(Mac(key, {"ab", "c"}), Mac(key, {"a", "bc"}));
  EXPECT_NE(Mac(key, {"ab", "c"}), Mac(std::string(32, 'j'), {"ab", "c"}));
  EXPECT_EQ(Mac(key, {"ab", "c"}), Mac(key, {"ab", "c"}));
  EXPECT_TRUE(SameSeal("00ff", "00ff"));
  EXPECT_FALSE(SameSeal("00ff", "00fe"));
  EXPECT_FALSE(SameSeal("", ""));
}

TEST(Seal, IdentityTextRoundTripsAndRefusesAnythingElse) {
  Identity id{1, 2, 3, -4, 5};
  EXPECT_EQ(Identity::Parse(id.Text()), id);
  // Each string breaks one rule: empty, four fields, a trailing space, a non-digit, a double
  // space, and a sixth field.
  for (std::string_view bad : {"", "1 2 3 4", "1 2 3 4 5 ", "1 2 3 4 x", "1  2 3 4 5", "1 2 3 4 5 6"}) {
    EXPECT_FALSE(Identity::Parse(bad)) << bad;
  }
}

TEST(Seal, AFileChangedInPlaceOrReplacedOrLinkedNoLongerStands) {
  TempDir dir;
  const std::string path = files::Join(dir.path(), "in.edi");
  Write(path, "ISA");
  auto first = Look(path);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(Stands(path, **first));

  // Same size, modification time set back: the change time tells.
  auto mtime = std::filesystem::last_write_time(files::Path(path));
  Write(path, "XYZ");
  // Same length and the old modification time, but the change time has moved, so the file no
  // longer stands.
  std::filesystem::last_write_time(files::Path(path), mtime);
  auto now = Look(path);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->size, (*first)->size);
#ifndef _WIN32
  // (The Windows library sets file times only to a coarser step.)
  EXPECT_EQ((*now)->mtime_ns, (*first)->mtime_ns);
#endif
  EXPECT_FALSE(Stands(path, **first));

  EXPECT_FALSE(Stands(files::Join(dir.path(), "gone.edi"), **now));
#ifndef _WIN32
  const std::string link = files::Join(dir.path(), "link.edi");
  std::filesystem::create_symlink(files::Path(path), files::Path(link));
  auto through = Look(link);
  ASSERT_TRUE(through);
  // Looking through a link succeeds but finds no identity, because links are not followed.
  EXPECT_FALSE(*through);
  EXPECT_FALSE(Stands(link, **now));
#endif
}

}  // namespace
}  // namespace seal
