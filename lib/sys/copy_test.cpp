#include "lib/sys/copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace sys {
namespace {

namespace fs = std::filesystem;

fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string Str(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("vn-copy-" + std::to_string(rd()));
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string P(const std::string& rel) { return Str(root_ / U8(rel)); }
  void Put(const std::string& rel, const std::string& bytes) {
    std::ofstream f(root_ / U8(rel), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string Get(const std::string& rel) {
    std::ifstream f(root_ / U8(rel), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Names in a folder, to show that no temporary file stayed behind.
  std::vector<std::string> Names(const std::string& rel) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_ / U8(rel))) out.push_back(Str(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  std::mt19937 gen(42);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(CopyTest, CopiesExactBytesAndReplacesTheDestination) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string old_dest;  // empty: no earlier destination
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"crlf", "ISA*00*\r\n\x00\x1a~\r\n", ""},
      {"larger than one buffer", Bytes((size_t{1} << 20) * 3 + 7), ""},
      {"shorter than the old destination", "new", std::string(100000, 'o')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("in/a.edi", c.bytes);
    if (!c.old_dest.empty()) Put("out/a.edi", c.old_dest);
    ASSERT_FALSE(CopyReplace(P("in/a.edi"), P("out/a.edi")));
    EXPECT_TRUE(Get("out/a.edi") == c.bytes);
    EXPECT_EQ(Names("out"), std::vector<std::string>{"a.edi"});
    EXPECT_TRUE(Get("in/a.edi") == c.bytes);
    ASSERT_FALSE(CopyReplace(P("in/a.edi"), P("out/a.edi"), {.sync = true}));
    EXPECT_TRUE(Get("out/a.edi") == c.bytes);
    fs::remove(root_ / "out/a.edi");
  }
}

TEST_F(CopyTest, NonAsciiNames) {
  std::string name = "Rechnung-\xc3\xa4\xc3\xb6\xc3\xbc-\xe6\x97\xa5\xe6\x9c\xac.x12";
  fs::create_directory(root_ / U8("out/\xc3\xa9t\xc3\xa9"));
  Put("in/" + name, "ISA");
  ASSERT_FALSE(CopyReplace(P("in/" + name), P("out/\xc3\xa9t\xc3\xa9/" + name)));
  EXPECT_EQ(Get("out/\xc3\xa9t\xc3\xa9/" + name), "ISA");
  EXPECT_EQ(Names("out/\xc3\xa9t\xc3\xa9"), std::vector<std::string>{name});
}

TEST_F(CopyTest, FailuresLeaveTheDestinationAsItWas) {
  Put("out/a.edi", "earlier");
  fs::create_directory(root_ / "in/dir");
  struct Case {
    const char* name;
    std::string src, dst, in_error;
  };
  const Case cases[] = {
      {"missing source", "in/none.edi", "out/a.edi", "none.edi"},
      {"source is a folder", "in/dir", "out/a.edi", "dir"},
      {"missing destination folder", "in/a.edi", "gone/a.edi", "gone"},
      {"destination is a folder", "in/a.edi", "in/dir", "dir"},
  };
  Put("in/a.edi", "new bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = CopyReplace(P(c.src), P(c.dst));
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.in_error), std::string::npos) << err.message();
    EXPECT_EQ(Get("out/a.edi"), "earlier");
    EXPECT_EQ(Names("out"), std::vector<std::string>{"a.edi"});
    EXPECT_EQ(Names("in"), (std::vector<std::string>{"a.edi", "dir"}));
  }
}

TEST_F(CopyTest, RefusesToCopyAFileOntoItself) {
  Put("in/a.edi", "keep me");
  fs::create_hard_link(root_ / "in/a.edi", root_ / "out/link.edi");
  const std::string same[] = {P("in/a.edi"), Str(root_ / "in" / "." / "a.edi"), Str(root_ / "out/../in/a.edi"),
                              P("out/link.edi")};
  for (const std::string& dst : same) {
    SCOPED_TRACE(dst);
    base::Error err = CopyReplace(P("in/a.edi"), dst);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, ErrSameFile));
    EXPECT_EQ(Get("in/a.edi"), "keep me");
  }
  EXPECT_EQ(Names("in"), std::vector<std::string>{"a.edi"});
}

TEST(CopyTempName, KeepsNamesShortAndWhole) {
  std::string a = CopyTempName("x.edi"), b = CopyTempName("x.edi");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(".x.edi.", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  // Two-byte runes from offset 1: byte 64 is the middle of one, so the cut
  // falls before it.
  std::string longname = "x";
  for (int i = 0; i < 100; ++i) longname += "\xc3\xa4";
  std::string t = CopyTempName(longname);
  EXPECT_LT(t.size(), 90u);
  EXPECT_EQ(t.substr(1, 63), longname.substr(0, 63));
  EXPECT_EQ(t[64], '.');
}

#ifndef _WIN32
TEST_F(CopyTest, ADiskFullMidwayLeavesTheEarlierDestination) {
  // A file-size limit fails the copy the way a full disk does, part way in.
  Put("in/big.edi", Bytes(256 * 1024));
  Put("out/big.edi", "earlier");
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ign, &old);
  rlimit lim{}, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  lim = saved;
  lim.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &lim);
  base::Error err = CopyReplace(P("in/big.edi"), P("out/big.edi"));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("big.edi"), std::string::npos) << err.message();
  EXPECT_EQ(Get("out/big.edi"), "earlier");
  EXPECT_EQ(Names("out"), std::vector<std::string>{"big.edi"});
}

TEST_F(CopyTest, AFileThatClaimsNoSizeIsCopiedWhole) {
  // The kernel's own files report size 0 and still have contents.
  ASSERT_FALSE(CopyReplace("/proc/self/status", P("out/status")));
  EXPECT_NE(Get("out/status").find("Name:"), std::string::npos);
}

TEST_F(CopyTest, AReplacedDestinationKeepsItsPermissions) {
  Put("in/a.edi", "x");
  Put("out/a.edi", "old");
  ASSERT_EQ(::chmod(P("out/a.edi").c_str(), 0600), 0);
  ASSERT_FALSE(CopyReplace(P("in/a.edi"), P("out/a.edi")));
  struct stat st;
  ASSERT_EQ(::stat(P("out/a.edi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace sys
