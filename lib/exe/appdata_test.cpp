/*
 * Tests EnsureAppDataPath inside a fresh temporary folder: each test points the settings variables
 * into it, then checks the returned path, that the folder exists, and the error messages. SetUp
 * clears APPDATA, XDG_CONFIG_HOME and HOME first, so each test sees only the variables it sets
 * itself. TearDown deletes the folder.
 */
#include "lib/exe/appdata.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/files/path.hpp"
#include "lib/sys/random.hpp"

namespace exe {
// Sets (or, for an empty value, removes) an environment variable.
void SetEnvForTest(const char* name, const std::string& value);

namespace {

namespace fs = std::filesystem;

// Only POSIX builds use the XDG/HOME fallbacks and have permission bits to check.
bool Posix() { return files::kNativeStyle == files::Style::kPosix; }

class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sys::RandomBytes(6);
    ASSERT_TRUE(r);
    std::string name = "exe_test_";
    // Each random byte becomes two lowercase hex digits, high nibble first; for example 0xa3 gives
    // "a3", so six bytes make a 12-character suffix.
    for (unsigned char c : *r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
    dir_ = files::Utf8(fs::temp_directory_path() / name);
    fs::create_directories(files::Path(dir_));
    for (const char* v : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) SetEnvForTest(v, "");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(files::Path(dir_), ec);
  }
  std::string dir_;
};

TEST_F(AppDataTest, CreatesTheFolderUnderAppData) {
  SetEnvForTest("APPDATA", dir_ + "/roaming");
  SetEnvForTest("XDG_CONFIG_HOME", dir_ + "/xdg");  // APPDATA wins
  auto [path, err] = EnsureAppDataPath("quorvel", "corvane");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(path, files::Join({dir_, "roaming", "quorvel", "corvane"}));
  EXPECT_TRUE(fs::is_directory(files::Path(path)));
  // A second call finds it.
  auto again = EnsureAppDataPath("quorvel", "corvane");
  // An existing folder is not an error, so a repeated call gives the same path.
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first, path);
  if (Posix()) {
    // MakeFolders creates with mode 0775, and a umask can only remove bits, so others never get
    // write access.
    auto perms = fs::status(files::Path(path)).permissions();
    EXPECT_EQ(perms & fs::perms::others_write, fs::perms::none);
  }
}

TEST_F(AppDataTest, WithoutAppDataOnPosix) {
  if (!Posix()) GTEST_SKIP() << "APPDATA is the only settings folder on Windows";
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/xdg", "/home", "/xdg/quorvel/vnserver"},
      {"", "/home", "/home/.config/quorvel/vnserver"},
      {"relative/xdg", "/home", "/home/.config/quorvel/vnserver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg);
    // Absolute values are moved under dir_. The relative one is set as given and must be passed
    // over in favour of HOME.
    SetEnvForTest("XDG_CONFIG_HOME", *c.xdg == '/' ? dir_ + c.xdg : c.xdg);
    SetEnvForTest("HOME", dir_ + c.home);
    auto [path, err] = EnsureAppDataPath("quorvel", "vnserver");
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(path, dir_ + c.want);
    EXPECT_TRUE(fs::is_directory(files::Path(path)));
  }
}

TEST_F(AppDataTest, Failures) {
  // SetUp cleared every variable, so no base folder exists.
  auto [none, err] = EnsureAppDataPath("quorvel", "corvane");
  EXPECT_EQ(none, "");
  EXPECT_EQ(err.message(), "no APPDATA environment variable");

  // A file where the folder should go.
  std::ofstream(files::Path(dir_ + "/file")) << "x";
  SetEnvForTest("APPDATA", dir_ + "/file");
  auto [path, cerr] = EnsureAppDataPath("quorvel", "corvane");
  // Even on failure the joined path is returned, and the error carries the mkdir failure as its
  // cause.
  EXPECT_EQ(path, files::Join({dir_, "file", "quorvel", "corvane"}));
  EXPECT_EQ(cerr.message(), "create folder for configuration files under APPDATA");
  EXPECT_TRUE(cerr.cause());
}

}  // namespace
}  // namespace exe
