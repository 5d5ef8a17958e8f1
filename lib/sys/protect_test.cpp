#include "lib/sys/protect.hpp"

#include <gtest/gtest.h>

#include "lib/sys/emulated.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sys {
namespace {

namespace fs = std::filesystem;

// Points the machine key setting at a fresh temporary folder (POSIX) for the
// life of the fixture.
class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("protect-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    key_ = (dir_ / "keys" / "machine.key").string();
#ifndef _WIN32
    ::setenv("VNSERVER_MACHINE_KEY", key_.c_str(), 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    ::unsetenv("VNSERVER_MACHINE_KEY");
#endif
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string key_;
};

TEST_F(ProtectTest, RoundTrips) {
  for (std::string plain : {std::string(""), std::string("s3cret p\xC3\xA4ssword"), std::string(5000, 'x'),
                            std::string("a\0b", 3)}) {
    auto text = ProtectText(plain);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(text->find(plain.empty() ? "\x01" : plain), std::string::npos);
    auto back = UnprotectText(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, plain);
  }
  // The same secret protects differently each time.
  EXPECT_NE(*ProtectText("same"), *ProtectText("same"));
}

TEST_F(ProtectTest, DamagedValuesFail) {
  auto blob = Protect("secret");
  ASSERT_TRUE(blob);
  std::string bad = *blob;
  bad[bad.size() / 2] ^= 1;
  // Wine's machine protection carries no integrity check; Windows and our
  // own form both refuse a damaged value.
  if (!UnderWine()) {
    EXPECT_FALSE(Unprotect(bad));
  }
  EXPECT_FALSE(Unprotect(blob->substr(0, 10)));
  EXPECT_FALSE(UnprotectText("not base64!"));
  EXPECT_FALSE(Unprotect(""));
}

TEST(Base64, Table) {
  struct Case {
    std::string plain, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.text);
    auto back = Base64Decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.plain);
  }
  for (std::string bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

#ifndef _WIN32

TEST_F(ProtectTest, KeyFileIsMadeOnFirstUseOwnerOnly) {
  ASSERT_FALSE(fs::exists(key_));
  auto first = Protect("x");
  ASSERT_TRUE(first) << first.error().message();
  struct stat st;
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir_ / "keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The key is kept: a later value is read with the same key.
  auto second = Protect("y");
  ASSERT_TRUE(second);
  EXPECT_EQ(*Unprotect(*first), "x");
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_ / "keys")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(ProtectTest, ForeignOrMissingKeyGivesAClearError) {
  auto blob = Protect("secret");
  ASSERT_TRUE(blob);
  // Another machine's key.
  fs::remove(key_);
  ASSERT_TRUE(Protect("other"));  // makes a new key
  auto foreign = Unprotect(*blob);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().message().find("another machine"), std::string::npos) << foreign.error().message();
  // No key at all: Unprotect names the file and does not make a new one.
  fs::remove(key_);
  auto missing = Unprotect(*blob);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(key_), std::string::npos) << missing.error().message();
  EXPECT_NE(missing.error().message().find("missing"), std::string::npos) << missing.error().message();
  EXPECT_FALSE(fs::exists(key_));
  // A damaged key file.
  std::ofstream(key_) << "short";
  fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
  auto damaged = Protect("x");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("damaged"), std::string::npos) << damaged.error().message();
}

// Whoever else can read the key reads every secret of the machine's job
// files; whoever else can write it, or its folder, picks the key. Such a key
// is refused, for protecting and for reading back.
TEST_F(ProtectTest, KeyOrFolderOpenToOthersIsRefused) {
  auto blob = Protect("secret");
  ASSERT_TRUE(blob) << blob.error().message();
  const std::string folder = (dir_ / "keys").string();
  struct Case {
    const char* name;
    std::string path;
    mode_t mode, fine;
    std::string text;
  } cases[] = {
      {"key readable by the group", key_, 0640, 0600, "machine key " + key_ + " is refused: others can read"},
      {"key writable by others", key_, 0602, 0600, "machine key " + key_ + " is refused: others can read"},
      {"folder readable by others", folder, 0704, 0700, "machine key folder " + folder + " is refused: others"},
      {"folder writable by the group", folder, 0720, 0700, "machine key folder " + folder + " is refused: others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    auto p = Protect("x");
    auto u = Unprotect(*blob);
    ASSERT_EQ(::chmod(c.path.c_str(), c.fine), 0);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message().rfind(c.text, 0), 0u) << p.error().message();
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message().rfind(c.text, 0), 0u) << u.error().message();
    EXPECT_EQ(*Unprotect(*blob), "secret");
  }
  // Another user's key (only a privileged test run can hand it over).
  if (::chown(key_.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
    auto p = Protect("x");
    ASSERT_EQ(::chown(key_.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find("is refused: it belongs to another user"), std::string::npos)
        << p.error().message();
  }
}

// Tasks move the process to other folders: a relative key path keeps
// meaning the same file, in the folder the program started in.
TEST_F(ProtectTest, RelativeKeyPathIsTakenFromTheStartFolder) {
  ::setenv("VNSERVER_MACHINE_KEY", "k", 1);
  const fs::path start = fs::path(MachineKeyPath()).parent_path();
  ASSERT_TRUE(start.is_absolute()) << MachineKeyPath();
  const fs::path rel = fs::relative(fs::path(key_), start);
  ASSERT_TRUE(rel.is_relative()) << rel;
  ::setenv("VNSERVER_MACHINE_KEY", rel.c_str(), 1);
  const fs::path was = fs::current_path();
  fs::create_directories(dir_ / "elsewhere");
  fs::current_path(dir_ / "elsewhere");
  auto blob = Protect("x");
  fs::current_path(was);
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_TRUE(fs::exists(key_));
  EXPECT_EQ(fs::path(MachineKeyPath()).lexically_normal(), fs::path(key_).lexically_normal());
}

#endif

}  // namespace
}  // namespace sys
