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
  auto damaged = Protect("x");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message().find("damaged"), std::string::npos) << damaged.error().message();
}

#endif

}  // namespace
}  // namespace sys
