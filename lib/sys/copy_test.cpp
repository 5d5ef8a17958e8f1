/*
 * Tests CopyReplace and CopyTempName on real files in a fresh folder under the system's temporary
 * folder, with "in" and "out" inside it, removed again after each test. Helpers turn UTF-8 test
 * names into paths and back, write and read whole files, and list a folder's names sorted; the
 * tests use that list to show that no temporary name stays behind. The cases cover exact bytes,
 * replacement, failures that leave the destination as it was, copying a file onto itself, a disk
 * that fills midway, /proc files, kept permissions and, on Linux, the unnamed temporary and its
 * fallback to a named one.
 */
#include "lib/sys/copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#endif

namespace sys {
namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path take the bytes as UTF-8 rather than in the platform's
// narrow encoding.
fs::path U8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string Str(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test runs that happen at the same time apart.
    root_ = fs::temp_directory_path() / ("vn-copy-" + std::to_string(rd()));
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps TearDown from throwing when removal fails.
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
  // A fixed seed gives the same bytes on every call.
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
  // 3 MiB plus 7 bytes fills three of the 1 MiB read buffers of the plain-read copy and leaves a
  // part for a fourth; the last case checks that no tail of the longer old file survives.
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
    // A new destination and then the same one replaced, with and without
    // the forced write to the disk.
    for (bool sync : {false, true}) {
      SCOPED_TRACE(sync ? "sync" : "no sync");
      if (!c.old_dest.empty()) Put("out/a.edi", c.old_dest);
      // The second round replaces the destination that the first one made.
      for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(CopyReplace(P("in/a.edi"), P("out/a.edi"), {.sync = sync}));
        // A plain == keeps a failure from printing megabytes of binary data.
        EXPECT_TRUE(Get("out/a.edi") == c.bytes);
        EXPECT_EQ(Names("out"), std::vector<std::string>{"a.edi"});
      }
      EXPECT_TRUE(Get("in/a.edi") == c.bytes);
      fs::remove(root_ / "out/a.edi");
    }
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
  // in_error is a part of the path that the error message must name.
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
  // A hard link is a second name of the same file, so only the file's identity can show that it is
  // the source.
  fs::create_hard_link(root_ / "in/a.edi", root_ / "out/link.edi");
  // The same file spelled four ways: plainly, with ".", through "out/..", and through the hard
  // link.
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
  // An rfind at position 0 tests for a prefix: the temporary name starts with a dot, the name and
  // a dot.
  EXPECT_EQ(a.rfind(".x.edi.", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  // Two-byte runes from offset 1: byte 64 is the middle of one, so the cut
  // falls before it.
  std::string longname = "x";
  for (int i = 0; i < 100; ++i) longname += "\xc3\xa4";
  std::string t = CopyTempName(longname);
  EXPECT_LT(t.size(), 90u);
  // t[0] is the leading dot, so bytes 1 to 63 hold "x" and 31 whole two-byte pairs (63 bytes); the
  // 32nd pair would span byte 64, so it is dropped and the dot follows.
  EXPECT_EQ(t.substr(1, 63), longname.substr(0, 63));
  EXPECT_EQ(t[64], '.');
}

#ifndef _WIN32
TEST_F(CopyTest, ADiskFullMidwayLeavesTheEarlierDestination) {
  // A file-size limit fails the copy the way a full disk does, part way in:
  // over an earlier destination, and to a new one (which must not appear).
  Put("in/big.edi", Bytes(256 * 1024));
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "earlier destination" : "new destination");
    if (earlier) Put("out/big.edi", "earlier");
    struct sigaction ign {}, old {};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old);
    rlimit lim{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    lim = saved;
    // A 64 KiB limit against a 256 KiB source makes the copy fail a quarter of the way in.
    lim.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &lim);
    base::Error err = CopyReplace(P("in/big.edi"), P("out/big.edi"));
    // Restored at once, before the asserts, which could return early and leave the limit in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("big.edi"), std::string::npos) << err.message();
    if (earlier) {
      EXPECT_EQ(Get("out/big.edi"), "earlier");
      EXPECT_EQ(Names("out"), std::vector<std::string>{"big.edi"});
      fs::remove(root_ / "out/big.edi");
    } else {
      // A failed copy to a new destination leaves no file at all, neither partial nor temporary.
      EXPECT_EQ(Names("out"), std::vector<std::string>{});
    }
  }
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
  // The mask 07777 also compares the setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

#ifdef __linux__
// Whether the folder takes unnamed files; where it does not, the copy goes
// through a named temporary and the tests of the unnamed way are moot.
bool TakesUnnamedFiles(const std::string& dir) {
  // O_TMPFILE makes an unnamed file in the folder; file systems that do not support it fail the
  // open.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(CopyTest, ANewDestinationShowsNoOtherNameWhileItIsWritten) {
  if (!TakesUnnamedFiles(P("out"))) GTEST_SKIP() << "the temporary folder takes no unnamed files";
  // A job polling the folder for "*" must never see a temporary name: the
  // only name that appears is the destination's, once.
  Put("in/a.edi", Bytes(3 << 20));
  int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(ino, 0);
  // Creations and renames into the folder are the two ways a name can appear there.
  ASSERT_GE(::inotify_add_watch(ino, P("out").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_FALSE(CopyReplace(P("in/a.edi"), P("out/a.edi")));
  std::vector<std::string> seen;
  alignas(inotify_event) char buf[4096];
  // IN_NONBLOCK makes read fail once the queue is empty, which ends the loop; the events were
  // already queued when CopyReplace returned.
  for (ssize_t n; (n = ::read(ino, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // An event without a name has len 0 and is recorded as an empty string.
      seen.push_back(ev->len ? ev->name : "");
      // Each record is a header followed by len bytes of padded name.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(ino);
  EXPECT_EQ(seen, std::vector<std::string>{"a.edi"});
  EXPECT_TRUE(Get("out/a.edi") == Get("in/a.edi"));
}

TEST_F(CopyTest, WithoutProcTheCopyGoesThroughANamedTemporary) {
  if (!TakesUnnamedFiles(P("out"))) GTEST_SKIP() << "the temporary folder takes no unnamed files";
  // An unnamed file gets its name through /proc; without it the copy is
  // written once more from the source's start under a temporary name. A
  // child in a namespace of its own hides /proc under an empty folder.
  Put("in/a.edi", Bytes(300000));
  const std::string src = P("in/a.edi"), dst = P("out/a.edi");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    auto put = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // A user namespace maps the caller's ids to root, setgroups must be denied before the gid map
    // is written, mounts are made private so the tmpfs over /proc stays in the child, and any
    // failing step exits 77.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    ::_exit(CopyReplace(src, dst) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 means the child could not set up the namespace, so nothing was tested.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no namespace of our own to hide /proc in";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The fallback must still give the source's exact bytes and leave only the destination's name.
  EXPECT_TRUE(Get("out/a.edi") == Get("in/a.edi"));
  EXPECT_EQ(Names("out"), std::vector<std::string>{"a.edi"});
}
#endif

}  // namespace
}  // namespace sys
