/*
 * Checks the lexical path operations against tables of inputs and expected outputs under both
 * styles, so POSIX and Windows rules run on any platform. Two tests touch the real file system.
 * One checks that names outside ASCII survive Path and Utf8 and come back unchanged from a
 * directory listing. The other checks that ProgramsFolder names a folder holding the test binary.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"

namespace files {
namespace {

// Every call passes its style explicitly, so the results do not depend on kNativeStyle.
constexpr Style P = Style::kPosix;
constexpr Style W = Style::kWindows;

// Covers ".." removing the element before it, staying as ".." once a relative path has nothing
// left to remove, and vanishing at the root.
TEST(Path, CleanPosix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"abc", "abc"},          {"a/b/c", "a/b/c"},       {".", "."},
      {"../../abc", "../../abc"}, {"/", "/"},          {"", "."},
      {"abc/", "abc"},         {"./", "."},              {"../../", "../.."},
      {"abc//def//ghi", "abc/def/ghi"},                  {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},        {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},              {"abc/def/../..", "."},
      {"/abc/def/../..", "/"}, {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},                        {"/../abc", "/abc"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/../../././../def", "../../def"},
      // Backslashes are ordinary characters of names here.
      {"a\\b/../c", "c"},      {"C:\\x", "C:\\x"},
  };
  // The input is streamed into the failure message so the failing row is named.
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in, P), c.want) << c.in;
}

// Drive-relative paths pile up ".." after "c:" because they are not rooted. UNC and device volumes
// are never climbed past.
TEST(Path, CleanWindows) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"c:\\abc", "c:\\abc"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:/a//b/", "c:\\a\\b"},
      {"/", "\\"},
      {"a/b\\..\\c", "a\\c"},
      {"\\\\host\\share\\foo\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share\\foo\\..\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\.\\C:\\a\\..\\..\\bar", "\\\\.\\C:\\bar"},
      // A colon that comes to the front must not make a drive.
      {"a/../c:", ".\\c:"},
      {".\\c:foo", ".\\c:foo"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in, W), c.want) << c.in;
}

TEST(Path, JoinSplitBaseDirExt) {
  EXPECT_EQ(Join("a", "b", P), "a/b");
  // Separators at the joint collapse, and the trailing one goes in Clean.
  EXPECT_EQ(Join("a/", "/b/", P), "a/b");
  EXPECT_EQ(Join("", "b", P), "b");
  EXPECT_EQ(Join("", "", P), "");
  EXPECT_EQ(Join({"/jobs", "", "x.json"}, P), "/jobs/x.json");
  EXPECT_EQ(Join("C:\\jobs", "*.json", W), "C:\\jobs\\*.json");
  // A drive followed by a relative name gets no separator. A rooted second element keeps its own
  // separator.
  EXPECT_EQ(Join("C:", "f", W), "C:f");
  EXPECT_EQ(Join("C:", "\\f", W), "C:\\f");
  EXPECT_EQ(Join("\\\\host\\share", "x", W), "\\\\host\\share\\x");
  EXPECT_EQ(Join("\\", "\\host", W), "\\host");  // not a UNC name

  using SV = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(Split("a/b.txt", P), SV("a/", "b.txt"));
  EXPECT_EQ(Split("b.txt", P), SV("", "b.txt"));
  // A trailing separator leaves an empty name.
  EXPECT_EQ(Split("a/", P), SV("a/", ""));
  EXPECT_EQ(Split("c:\\in\\x.edi", W), SV("c:\\in\\", "x.edi"));
  EXPECT_EQ(Split("c:x.edi", W), SV("c:", "x.edi"));
  // In POSIX style a backslash is part of the name, so there is nothing to split.
  EXPECT_EQ(Split("a\\b", P), SV("", "a\\b"));

  EXPECT_EQ(Base("", P), ".");
  EXPECT_EQ(Base("/a/b/", P), "b");
  EXPECT_EQ(Base("///", P), "/");
  EXPECT_EQ(Base("c:\\a\\b.json", W), "b.json");
  // The volume is cut and only the root separator remains.
  EXPECT_EQ(Base("c:\\", W), "\\");

  EXPECT_EQ(Dir("/a/b", P), "/a");
  EXPECT_EQ(Dir("b", P), ".");
  EXPECT_EQ(Dir("/b", P), "/");
  EXPECT_EQ(Dir("a//b/../c/d", P), "a/c");
  EXPECT_EQ(Dir("c:\\prog\\vnrun.exe", W), "c:\\prog");
  // A file relative to a drive's current folder gets the folder "c:.".
  EXPECT_EQ(Dir("c:vnrun.exe", W), "c:.");
  // The folder keeps the separator after the share.
  EXPECT_EQ(Dir("\\\\host\\share\\x", W), "\\\\host\\share\\");

  EXPECT_EQ(Ext("a/b.tar.gz", P), ".gz");
  EXPECT_EQ(Ext("a.b/c", P), "");
  EXPECT_EQ(Ext("a.b\\c", W), "");
  EXPECT_EQ(Ext("noext", P), "");
  // A leading dot counts as an extension here, unlike in NumberedName.
  EXPECT_EQ(Ext(".json", P), ".json");
}

TEST(Path, VolumeNames) {
  EXPECT_EQ(VolumeName("/a/b", P), "");
  EXPECT_EQ(VolumeName("C:\\a", W), "C:");
  EXPECT_EQ(VolumeName("\\\\host\\share\\a", W), "\\\\host\\share");
  // Forward slashes count on Windows, and the volume is returned as written.
  EXPECT_EQ(VolumeName("//host/share", W), "//host/share");
  // A single leading separator makes the path rooted; it is not a volume.
  EXPECT_EQ(VolumeName("\\a", W), "");
}

// Names outside ASCII reach the file system as the same characters: a file
// made through Path() is listed back under the same UTF-8 name.
TEST(Path, Utf8RoundTripThroughTheFileSystem) {
  testing::TempDir dir;
  const std::string names[] = {"gr\xc3\xbc\xc3\x9f.json", "\xe2\x82\xac-\xe6\x97\xa5\xe6\x9c\xac.edi",
                               "\xf0\x9f\x98\x80 emoji.txt"};
  for (const std::string& n : names) {
    // The text round trip is checked before any file is made, so conversion and file system
    // failures show apart.
    EXPECT_EQ(Utf8(Path(n)), n);
    dir.Write(n, "x");
  }
  std::vector<std::string> listed;
  // filename() drops the folder, so entries compare with the bare names.
  for (const auto& e : std::filesystem::directory_iterator(Path(dir.path()))) listed.push_back(Utf8(e.path().filename()));
  // Directory order is unspecified, so both sides are sorted.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want(std::begin(names), std::end(names));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
}

TEST(Path, ProgramsFolderHoldsThisTest) {
  std::string folder = ProgramsFolder();
  std::error_code ec;
  // Passing ec keeps the calls from throwing; a failure shows as a false result with the folder in
  // the message.
  EXPECT_TRUE(std::filesystem::is_directory(Path(folder), ec)) << folder;
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(Path(folder), ec)) {
    // stem() drops any extension, so the entry matches with or without an executable suffix.
    if (Utf8(e.path().stem()) == "files_test") found = true;
  }
  EXPECT_TRUE(found) << folder;
}

}  // namespace
}  // namespace files
