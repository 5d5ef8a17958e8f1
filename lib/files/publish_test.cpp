/*
 * Tests the publishing layer: NumberedName's numbering and trimming, PublishWriter's hidden
 * writing and commit under a free name, and PublishCopy and PublishMove with their refusals and
 * failures. The PublishTest fixture gives each test a fresh folder, an Entries listing that also
 * shows temporaries, and a Publish helper that runs Open, Write and Commit in that order. Most
 * tests check the folder's full listing afterwards, so a stray temporary or a replaced file fails
 * them. Tests that change process-wide state (the copied hook, the file-size limit, the SIGXFSZ
 * handler) restore it before their first ASSERT, since a failed ASSERT returns at once.
 */
#include "lib/files/publish.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/copy.hpp"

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

namespace files {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;

// Pseudo-random bytes covering every byte value, including zero and CR; the same n and seed always
// give the same string, so a test compares a published file with a fresh Bytes(n) instead of
// keeping the original.
std::string Bytes(size_t n, unsigned seed = 42) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class PublishTest : public ::testing::Test {
 protected:
  // Every entry of a folder, temporaries included.
  std::vector<std::string> Entries(const std::string& folder) const {
    // The error_code overload turns a missing folder into an empty list rather than an exception;
    // the list is the folder's raw entries, sorted so whole vectors can be compared.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Path(folder), ec)) out.push_back(Utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each failing step returns its error; the writer's destructor then abandons whatever was
  // opened.
  base::Result<std::string> Publish(const std::string& folder, std::string_view name, std::string_view bytes) {
    PublishWriter w;
    if (base::Error err = w.Open(folder, name)) return base::Fail(err);
    if (base::Error err = w.Write(bytes)) return base::Fail(err);
    return w.Commit();
  }
  testing::TempDir dir_{"vn_publish_"};
};

TEST(NumberedName, PutsTheNumberBeforeTheLastExtension) {
  struct Case {
    const char* name;
    int n;
    const char* want;
  };
  const Case cases[] = {
      {"a.edi", 1, "a.edi"},          {"a.edi", 2, "a_2.edi"},     {"a.edi", 10, "a_10.edi"},
      {"a.tar.gz", 3, "a.tar_3.gz"},  {"noext", 2, "noext_2"},     {".profile", 2, ".profile_2"},
      {"x.", 2, "x_2."},
  };
  // The number goes before the last dot only: "x." has an empty extension, so it becomes "x_2.".
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.name, c.n), c.want) << c.name << " " << c.n;
  // A name that its number would make longer than file systems take (255)
  // loses the end of the part before the number, at a character's start.
  const std::string longest = std::string(251, 'n') + ".edi";
  // 251 n plus ".edi" is 255 bytes; "_2" would make 257, so two n go: 249 + 2 + 4 = 255.
  EXPECT_EQ(NumberedName(longest, 2), std::string(249, 'n') + "_2.edi");
  // "_10000" is 6 bytes, so six n go: 245 + 6 + 4 = 255.
  EXPECT_EQ(NumberedName(longest, kMaxNumberedNames), std::string(245, 'n') + "_10000.edi");
  EXPECT_EQ(NumberedName(std::string(256, 'n'), 2), std::string(256, 'n') + "_2");  // too long already
#ifndef _WIN32  // Windows counts UTF-16 units: these 125 characters are 125 there
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\xc3\xa9";
  // 125 two-byte characters plus ".edi" is 254 bytes; "_2" makes 256, and a cut of one byte would
  // split a character, so a whole character (two bytes) goes: 248 + 2 + 4 = 254.
  EXPECT_EQ(NumberedName(accents + ".edi", 2), accents.substr(0, 248) + "_2.edi");
#endif
}

TEST_F(PublishTest, ATakenNameGetsTheNextFreeNumberAndIsNeverReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> there;
    const char* want;
  };
  const Case cases[] = {
      {"a.edi", {}, "a.edi"},
      {"b.edi", {"b.edi"}, "b_2.edi"},
      {"c.edi", {"c.edi", "c_2.edi", "c_4.edi"}, "c_3.edi"},
      {"d", {"d"}, "d_2"},
      {"e.x12", {"e.x12/"}, "e_2.x12"},  // a folder takes a name as well
  };
  // All cases share one folder; each uses its own base name, so files from earlier cases never
  // collide.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& t : c.there) {
      // A trailing slash in the case table marks a folder to create instead of a file.
      if (t.back() == '/') {
        dir_.Mkdir(t.substr(0, t.size() - 1));
      } else {
        dir_.Write(t, "earlier " + t);
      }
    }
    auto got = Publish(dir_.path(), c.name, "new");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dir_.At(c.want));
    EXPECT_EQ(ReadAll(*got), "new");
    for (const std::string& t : c.there) {
      if (t.back() != '/') {
        EXPECT_EQ(ReadAll(dir_.At(t)), "earlier " + t);
      }
    }
  }
  // The longest name a file system takes, taken: the next one fits.
  const std::string longest = std::string(251, 'n') + ".edi";
  // The second publish must trim the name to fit "_2": 249 n + "_2.edi".
  ASSERT_TRUE(Publish(dir_.path(), longest, "first"));
  auto again = Publish(dir_.path(), longest, "second");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(ReadAll(*again), "second");
}

TEST_F(PublishTest, NothingIsListedBeforeTheCommitAndOnlyTheNameAfter) {
  PublishWriter w;
  ASSERT_FALSE(w.Open(dir_.path(), "set.x12"));
  ASSERT_FALSE(w.Write(Bytes(300000)));  // past the buffer: bytes are in the file
  // The file being written is not there for any listing; whatever stands in
  // the folder meanwhile is a temporary of the reserved form.
  EXPECT_TRUE(Glob(dir_.path(), "*")->empty());
  EXPECT_TRUE(GlobPath(Join(dir_.path(), "*"))->empty());
  // Where unnamed files are used the folder is empty and this loop checks nothing; otherwise each
  // entry must be a reserved temporary that even a pattern naming it exactly does not match.
  for (const std::string& e : Entries(dir_.path())) {
    EXPECT_TRUE(IsPublishTemp(e)) << e;
    EXPECT_TRUE(GlobPath(dir_.At(e))->empty()) << e;
  }
  auto got = w.Commit();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"set.x12"});
  EXPECT_EQ(ReadAll(*got), Bytes(300000));
  EXPECT_EQ(*Glob(dir_.path(), "*"), std::vector<std::string>{"set.x12"});
}

TEST_F(PublishTest, AnAbandonedFileLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void(PublishWriter&)> end;
  };
  const Case cases[] = {
      {"abandon", [](PublishWriter& w) { w.Abandon(); }},
      {"destroyed", [](PublishWriter& w) { PublishWriter gone = std::move(w); }},
      {"opened again", [&](PublishWriter& w) { ASSERT_FALSE(w.Open(dir_.Mkdir("other"), "b.edi")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishWriter w;
    ASSERT_FALSE(w.Open(dir_.path(), "a.edi"));
    ASSERT_FALSE(w.Write(Bytes(100000)));
    c.end(w);
    std::vector<std::string> left = Entries(dir_.path());
    std::erase(left, "other");
    // The streamed left[0] is only evaluated when the expectation fails, that is when the list is
    // not empty.
    EXPECT_TRUE(left.empty()) << left[0];
  }
}

TEST_F(PublishTest, BadNamesAndFoldersAreClearErrors) {
  struct Case {
    std::string folder, name, in_error;
  };
  const Case cases[] = {
      {dir_.At("missing"), "a.edi", Join(dir_.At("missing"), "a.edi")},
      {dir_.path(), "", "not a file name"},
      {dir_.path(), "..", "not a file name"},
      {dir_.path(), "sub/a.edi", "holds no folder"},
      {dir_.path(), ".vnpub-0123.tmp", "reserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishWriter w;
    base::Error err = w.Open(c.folder, c.name);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.in_error), std::string::npos) << err.message();
  }
  // None of the refused opens left anything in the folder.
  EXPECT_TRUE(Entries(dir_.path()).empty());
  // The reason is the system's, not an earlier call's.
  PublishWriter w;
  base::Error err = w.Open(dir_.At("missing"), "a.edi");
  auto want = sys::SourceFile::Open(dir_.At("missing/a.edi"));
  ASSERT_FALSE(want);
  // The reason is taken as the text after the last ": ", from opening the same missing path
  // another way, so both must carry the same system reason.
  std::string reason = want.error().message().substr(want.error().message().rfind(": "));
  EXPECT_EQ(err.message().substr(err.message().rfind(": ")), reason) << err.message();
}

TEST_F(PublishTest, WritersRacingForOneNameGetDistinctNames) {
  constexpr int kWriters = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string folder = dir_.Mkdir("r" + std::to_string(round));
    std::vector<std::string> got(kWriters);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        PublishWriter w;
        // A writer that fails to open or write leaves its slot empty, which the check below
        // reports by index.
        if (w.Open(folder, "set.x12") || w.Write("writer " + std::to_string(i))) return;
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        auto p = w.Commit();
        if (p) got[i] = *p;
      });
    }
    for (auto& t : threads) t.join();
    std::vector<std::string> names;
    for (int i = 0; i < kWriters; ++i) {
      ASSERT_FALSE(got[i].empty()) << i;
      EXPECT_EQ(ReadAll(got[i]), "writer " + std::to_string(i));
      names.push_back(Base(got[i]));
    }
    std::vector<std::string> want = {"set.x12"};
    for (int n = 2; n <= kWriters; ++n) want.push_back(NumberedName("set.x12", n));
    // Which thread got which name varies, so both lists are sorted: set.x12, set_2.x12 ...
    // set_8.x12.
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // The folder holds exactly these eight names, so no temporary was left either.
    EXPECT_EQ(Entries(folder), want);
  }
}

TEST_F(PublishTest, CopiesExactBytesUnderAFreeName) {
  const std::string out = dir_.Mkdir("out");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"crlf", std::string("ISA*00*\r\n\x00\x1a~\r\n", 14)},
      {"several chunks", Bytes((size_t{1} << 20) * 3 + 7)},
      {"R\xc3\xa4" "chnung-\xe6\x97\xa5.x12", "ISA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = dir_.Write(std::string("in/") + c.name, c.bytes);
    // Each case is copied twice, so the second copy finds the name taken and lands under "_2",
    // which the check after the loop reads.
    for (bool sync : {false, true}) {
      auto got = PublishCopy(src, out, c.name, {.sync = sync});
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_FALSE(got->existed);
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of bytes, as
      // EXPECT_EQ would.
      EXPECT_TRUE(ReadAll(got->path) == c.bytes);
    }
    EXPECT_EQ(ReadAll(Join(out, NumberedName(c.name, 2))).size(), c.bytes.size());
    EXPECT_TRUE(ReadAll(src) == c.bytes);
  }
}

TEST_F(PublishTest, ACopyOfBytesThatAreThereAlreadyIsThatFile) {
  const std::string out = dir_.Mkdir("out");
  std::string src = dir_.Write("in/a.edi", "v1");
  struct Step {
    const char* bytes;  // the source's bytes now
    const char* want;   // the file that holds them after the copy
    bool existed;
  };
  const Step steps[] = {
      {"v1", "a.edi", false}, {"v1", "a.edi", true},   {"v2", "a_2.edi", false},
      {"v2", "a_2.edi", true}, {"v1", "a.edi", true},  {"v3", "a_3.edi", false},
  };
  // Trace: v1 makes a.edi; v1 again matches a.edi; v2 differs from a.edi and makes a_2.edi; v2
  // matches a_2.edi; v1 matches a.edi first; v3 differs from both and makes a_3.edi.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.bytes);
    dir_.Write("in/a.edi", s.bytes);
    auto got = PublishCopy(src, out, "a.edi", {.if_identical = true});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->path, Join(out, s.want));
    EXPECT_EQ(got->existed, s.existed);
    EXPECT_EQ(ReadAll(got->path), s.bytes);
  }
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.edi", "a_2.edi", "a_3.edi"}));
}

TEST_F(PublishTest, FailedCopiesLeaveNothing) {
  const std::string out = dir_.Mkdir("out");
  dir_.Write("out/a.edi", "earlier");
  dir_.Write("in/a.edi", "new bytes");
  dir_.Mkdir("in/dir");
  std::stop_source stopped;
  // The stop is requested before the copy starts, so the copy must cancel and publish nothing.
  stopped.request_stop();
  struct Case {
    const char* name;
    std::string src, folder, in_error;
    std::stop_token stop;
  };
  const Case cases[] = {
      {"missing source", dir_.At("in/none.edi"), out, "none.edi", {}},
      {"source is a folder", dir_.At("in/dir"), out, "dir", {}},
      {"missing destination folder", dir_.At("in/a.edi"), dir_.At("gone"), "gone", {}},
      {"stopped", dir_.At("in/a.edi"), out, "context canceled", stopped.get_token()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = PublishCopy(c.src, c.folder, "a.edi", {.stop = c.stop});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.in_error), std::string::npos) << got.error().message();
    // After every failure the earlier a.edi is the only entry and keeps its bytes.
    EXPECT_EQ(Entries(out), std::vector<std::string>{"a.edi"});
    EXPECT_EQ(ReadAll(Join(out, "a.edi")), "earlier");
  }
  // Checks the error's identity, not only its text.
  EXPECT_TRUE(base::Is(PublishCopy(dir_.At("in/a.edi"), out, "a.edi", {.stop = stopped.get_token()}).error(),
                       base::ErrContextCanceled()));
}

TEST_F(PublishTest, CopyOrMoveOntoItselfIsRefused) {
  std::string src = dir_.Write("in/a.edi", "keep me");
  // Three spellings of the source's own folder: plain, with "/." appended, and through "../in"
  // from a sibling; each must be recognised as the same file.
  const std::string same[] = {dir_.At("in"), dir_.At("in") + "/.", Join(dir_.Mkdir("out"), "../in")};
  for (const std::string& folder : same) {
    SCOPED_TRACE(folder);
    // Even with if_identical, the source itself does not count as an existing copy: the call must
    // fail with ErrSameFile.
    auto copied = PublishCopy(src, folder, "a.edi", {.if_identical = true});
    ASSERT_FALSE(copied);
    EXPECT_TRUE(base::Is(copied.error(), sys::ErrSameFile)) << copied.error().message();
    auto moved = PublishMove(src, folder, "a.edi");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(base::Is(moved.error(), sys::ErrSameFile)) << moved.error().message();
  }
  EXPECT_EQ(Entries(dir_.At("in")), std::vector<std::string>{"a.edi"});
  EXPECT_EQ(ReadAll(src), "keep me");
}

TEST_F(PublishTest, AMoveOnOneVolumeRenamesUnderAFreeName) {
  const std::string out = dir_.Mkdir("out");
  dir_.Write("out/a.edi", "earlier");
  std::string src = dir_.Write("in/a.edi", "moved");
  // The identity is taken before the move so that the result can be shown to be the same file,
  // renamed, not a copy.
  auto id = sys::StatPath(src);
  auto got = PublishMove(src, out, "a.edi");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->path, Join(out, "a_2.edi"));
  EXPECT_EQ(ReadAll(got->path), "moved");
  EXPECT_EQ(ReadAll(Join(out, "a.edi")), "earlier");
  EXPECT_TRUE(Entries(dir_.At("in")).empty());
  // The same file under its new name, not a copy.
  EXPECT_TRUE(sys::StatPath(got->path)->SameFile(*id));
}

TEST_F(PublishTest, AChangingSourceIsNeverPublished) {
  // A writer appends to the source while it is copied (after its bytes were
  // read, before the copy looks at it again): the copy publishes nothing,
  // and the source keeps everything written.
  const std::string src = dir_.Write("in/a.edi", Bytes(1 << 20));
  const std::string out = dir_.Mkdir("out");
  int appended = 0;
  // The hook appends one byte after the source's bytes are copied and before it is looked at
  // again.
  SetCopiedHook([&](const std::string& path) {
    std::ofstream(Path(path), std::ios::binary | std::ios::app) << 'x';
    ++appended;
  });
  auto got = PublishCopy(src, out, "a.edi", {});
  SetCopiedHook(nullptr);
  ASSERT_EQ(appended, 1);
  // The streamed got->path is only evaluated when got holds a value, that is when the assertion
  // fails.
  ASSERT_FALSE(got) << got->path;
  EXPECT_TRUE(base::Is(got.error(), ErrSourceChanged())) << got.error().message();
  EXPECT_TRUE(Entries(out).empty());
  EXPECT_EQ(ReadAll(src), Bytes(1 << 20) + "x");
}

#ifndef _WIN32
TEST_F(PublishTest, AFailedWriteLeavesNothingUnderTheName) {
  // A file-size limit fails the write the way a full disk does, part way in,
  // for the writer and for the copy; the name stays free.
  const std::string out = dir_.Mkdir("out");
  std::string src = dir_.Write("in/big.edi", Bytes(256 * 1024));
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
  sigaction(SIGXFSZ, &ign, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lim = saved;
  // 64 KiB against 256 KiB of bytes: both the writer and the copy fail part way in.
  lim.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &lim);
  PublishWriter w;
  base::Error open = w.Open(out, "big.edi");
  base::Error write = w.Write(Bytes(256 * 1024));
  auto committed = w.Commit();
  auto copied = PublishCopy(src, out, "big.edi");
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  // Opening creates no bytes, so it succeeds under the limit; the failure must come at Write.
  ASSERT_FALSE(open);
  EXPECT_TRUE(write);
  ASSERT_FALSE(committed);
  // The commit repeats the write's failure and names the file by its intended path.
  EXPECT_NE(committed.error().message().find(Join(out, "big.edi")), std::string::npos) << committed.error().message();
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().message().find("big.edi"), std::string::npos) << copied.error().message();
  EXPECT_TRUE(Entries(out).empty());
}

TEST_F(PublishTest, OnlyRegularFilesAreRead) {
  const std::string out = dir_.Mkdir("out");
  ASSERT_EQ(::mkfifo(dir_.At("fifo.edi").c_str(), 0600), 0);
  fs::create_symlink(dir_.At("fifo.edi"), Path(dir_.At("link.edi")));
  fs::create_symlink("/dev/zero", Path(dir_.At("zero.edi")));
  for (const char* name : {"fifo.edi", "link.edi", "zero.edi"}) {
    SCOPED_TRACE(name);
    // Neither waits for a writer nor reads without end.
    auto copied = PublishCopy(dir_.At(name), out, name);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(base::Is(copied.error(), sys::ErrNotRegular)) << copied.error().message();
    auto moved = PublishMove(dir_.At(name), out, name);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(base::Is(moved.error(), sys::ErrNotRegular)) << moved.error().message();
  }
  EXPECT_TRUE(Entries(out).empty());
}

TEST_F(PublishTest, AFileThatClaimsNoSizeIsCopiedWhole) {
  // Files under /proc report a size of zero yet have content, so the copy must read to the end
  // rather than stop at the reported size.
  auto got = PublishCopy("/proc/self/status", dir_.path(), "status");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_NE(ReadAll(got->path).find("Name:"), std::string::npos);
}

// A fresh folder on another volume than `here` (in /dev/shm), removed at
// the end; its path is empty when the machine has no such volume.
class FarDir {
 public:
  explicit FarDir(const std::string& here) {
    auto mine = sys::StatPath(here);
    auto shm = sys::StatPath("/dev/shm");
    // The path stays empty when either lookup fails, /dev/shm is not a folder, or it lies on the
    // same volume.
    if (!mine || !shm || shm->kind != sys::FileKind::kFolder || shm->volume == mine->volume) return;
    char tmpl[] = "/dev/shm/vn_publish_far_XXXXXX";
    // mkdtemp replaces the X's with a unique suffix and creates the folder.
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~FarDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!path_.empty()) fs::remove_all(Path(path_), ec);
  }
  const std::string& path() const { return path_; }
  std::string At(std::string_view name) const { return Join(path_, name); }

 private:
  std::string path_;
};

TEST_F(PublishTest, AMoveAcrossVolumesCopiesThenDeletesTheSource) {
  FarDir far(dir_.path());
  if (far.path().empty()) GTEST_SKIP() << "no second volume to move to";
  // An earlier file under the name, so the move must land on a_2.edi.
  std::ofstream(Path(far.At("a.edi"))) << "earlier";
  std::string src = dir_.Write("in/a.edi", Bytes(3 << 20));
  // A link moves its target's bytes; the target stays, the link goes.
  std::string target = dir_.Write("t.edi", "through a link");
  fs::create_symlink(Path(target), Path(dir_.At("in/l.edi")));
  auto got = PublishMove(src, far.path(), "a.edi");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->path, Join(far.path(), "a_2.edi"));
  EXPECT_TRUE(ReadAll(got->path) == Bytes(3 << 20));
  EXPECT_EQ(ReadAll(far.At("a.edi")), "earlier");
  auto linked = PublishMove(dir_.At("in/l.edi"), far.path(), "l.edi");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(ReadAll(linked->path), "through a link");
  // Both the moved file and the link are gone from "in", while the link's target remains.
  EXPECT_TRUE(Entries(dir_.At("in")).empty());
  EXPECT_EQ(ReadAll(target), "through a link");
}

TEST_F(PublishTest, AMoveAcrossVolumesKeepsASourceThatChanged) {
  FarDir far(dir_.path());
  if (far.path().empty()) GTEST_SKIP() << "no second volume to move to";
  // A writer appends to the source after its bytes were copied and before
  // the move looks at it again: the copy is neither the old file nor the
  // new one, so nothing is published and the source stays whole.
  const std::string src = dir_.Write("in/a.edi", Bytes(1 << 20));
  int appended = 0;
  SetCopiedHook([&](const std::string& path) {
    // The hook receives the source's own path, not a resolved or temporary one.
    EXPECT_EQ(path, src);
    std::ofstream(Path(path), std::ios::binary | std::ios::app) << 'x';
    ++appended;
  });
  auto got = PublishMove(src, far.path(), "a.edi");
  SetCopiedHook(nullptr);
  ASSERT_EQ(appended, 1);
  ASSERT_FALSE(got) << got->path;
  EXPECT_TRUE(base::Is(got.error(), ErrSourceChanged())) << got.error().message();
  EXPECT_EQ(ReadAll(src), Bytes(1 << 20) + "x");
  EXPECT_TRUE(Entries(far.path()).empty());
  // Unchanged, it moves.
  got = PublishMove(src, far.path(), "a.edi");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(ReadAll(got->path), Bytes(1 << 20) + "x");
  EXPECT_TRUE(Entries(dir_.At("in")).empty());
}
#endif

#ifdef __linux__
TEST_F(PublishTest, NoOtherNameShowsWhileAFileIsWritten) {
  // A job polling the folder for "*" must never see a temporary name: where
  // the folder takes unnamed files, the only name that ever appears is the
  // file's own, once.
  int probe = ::open(dir_.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the temporary folder takes no unnamed files";
  ::close(probe);
  std::string src = dir_.Write("a.edi", Bytes(3 << 20));
  const std::string out = dir_.Mkdir("out");
  int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(ino, 0);
  // Only creations and moves into the folder are watched: the names that ever appear there.
  ASSERT_GE(::inotify_add_watch(ino, out.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_TRUE(PublishCopy(src, out, "a.edi"));
  ASSERT_TRUE(Publish(out, "b.edi", Bytes(200000)));
  std::vector<std::string> seen;
  alignas(inotify_event) char buf[4096];
  // The descriptor is non-blocking, so reading drains the queued events and stops when none are
  // left.
  for (ssize_t n; (n = ::read(ino, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      seen.push_back(ev->len ? ev->name : "");
      // Each record is the event header followed by len bytes of padded name.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(ino);
  // Exactly the two final names, each once: no temporary ever appeared.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.edi", "b.edi"}));
}

TEST_F(PublishTest, WithoutProcAFileIsPublishedThroughANamedTemporary) {
  // An unnamed file gets its name through /proc; without it the bytes go to
  // a temporary of the reserved form that takes its place. A child in a
  // namespace of its own hides /proc under an empty folder.
  std::string src = dir_.Write("a.edi", Bytes(300000));
  const std::string out = dir_.Mkdir("out");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The ids are read before unshare, because inside the new user namespace they are unmapped
    // until the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    auto put = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // setgroups must be denied before an unprivileged process may write gid_map; the maps make the
    // child root inside the namespace; making / private keeps the tmpfs over /proc from reaching
    // the parent's mounts.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    // A copy and a writer publish the same name in turn without /proc, so the second must land on
    // a_2.edi.
    bool ok = PublishCopy(src, out, "a.edi").has_value() && Publish(out, "a.edi", "second").has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no namespace of our own to hide /proc in";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ReadAll(Join(out, "a.edi")) == ReadAll(src));
  EXPECT_EQ(ReadAll(Join(out, "a_2.edi")), "second");
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.edi", "a_2.edi"}));
}
#endif

}  // namespace
}  // namespace files
