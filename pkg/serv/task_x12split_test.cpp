#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/publish.hpp"
#include "lib/parser/segment.hpp"
#include "lib/seal/seal.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/input_temps.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/x12split/splitter.hpp"

namespace serv {
namespace {

using files::testing::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kInterchange =
    "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\n"
    "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\n"
    "ST*850*0001~\nBEG*00*SA*PO1**20200101~\nSE*3*0001~\n"
    "ST*850*0002~\nBEG*00*SA*PO2**20200101~\nSE*3*0002~\n"
    "GE*2*1~\nIEA*1*000000001~\n";

struct X12SplitTask : ::testing::Test {
  TempDir dir;
  Job job;
  X12Split task;
  X12SplitTask() {
    seal::SetKeyFolder(dir.Mkdir("key"));
    job.prefix = dir.At("job");
    task.InputDir = dir.Mkdir("in");
    task.FilePattern = "*.edi";
    task.OutputDir = dir.Mkdir("out");
  }
};

TEST_F(X12SplitTask, SplitsAndLogsTheCount) {
  dir.Write("in/a.edi", kInterchange);
  dir.Write("in/b.edi", kInterchange);
  ASSERT_TRUE(task.Run({}, job).ok());
  auto out = files::Glob(task.OutputDir, "*_split.edi");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 4u);
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  // (time, message, file, second file)
  ASSERT_EQ(rows[0].size(), 4u);
  EXPECT_NE(rows[0][1].find("x12 split"), std::string::npos) << rows[0][1];
  EXPECT_EQ(rows[0][2], "total files split 4");
  // Each run counts with a splitter of its own; the inputs split whole are
  // not split again (told of once while they stay), a new one is.
  dir.Write("in/c.edi", kInterchange);
  ASSERT_TRUE(task.Run({}, job).ok());
  ASSERT_TRUE(task.Run({}, job).ok());
  rows = job.LogView(10);  // newest first
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4][2], dir.At("in/a.edi"));
  EXPECT_EQ(rows[4][3],
            "split whole in an earlier pass, unchanged since, and every set it made stands as published: not split again");
  EXPECT_EQ(rows[3][2], dir.At("in/b.edi"));
  EXPECT_EQ(rows[2][2], "total files split 2");
  EXPECT_EQ(rows[1][2], dir.At("in/c.edi"));
  EXPECT_EQ(rows[0][2], "total files split 0");
  EXPECT_EQ(files::Glob(task.OutputDir, "*_split.edi")->size(), 6u);
  EXPECT_EQ(task.String(), task.InputDir + " [*.edi]");
}

TEST_F(X12SplitTask, ErrorsAreTheSplittersAndLogNoCount) {
  dir.Write("in/a.edi", kInterchange);
  std::stop_source stop;
  stop.request_stop();
  base::Error err = task.Run(stop.get_token(), job);
  EXPECT_TRUE(base::Is(err, x12split::ErrCancel)) << err.message();
  // The input that failed is named, then the reader's text.
  const std::string bad = dir.Write("in/b.edi", "short");
  err = task.Run({}, job);
  EXPECT_EQ(err.message(), bad + ": parser: failed detect EDI X12 separators, file is too short");
  // The input that failed has a row; no count.
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][1].find("failed"), std::string::npos) << rows[0][1];
  EXPECT_EQ(rows[0][2], bad);
  EXPECT_EQ(rows[0][3], err.message());
}

// An interchange of one set per order number.
std::string Orders(std::initializer_list<std::string_view> pos) {
  std::string s =
      "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\n"
      "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\n";
  int n = 0;
  for (std::string_view po : pos) {
    ++n;
    s += fmt::format("ST*850*{0:04d}~\nBEG*00*SA*{1}**20200101~\nSE*3*{0:04d}~\n", n, po);
  }
  return s + fmt::format("GE*{}*1~\nIEA*1*000000001~\n", n);
}

// How many split outputs of `folder` hold the order `po`.
int Splits(const std::string& folder, std::string_view po) {
  int n = 0;
  for (const std::string& name : files::Glob(folder, "*").value_or(std::vector<std::string>{})) {
    std::ifstream in(files::Path(files::Join(folder, name)), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(fmt::format("*SA*{}*", po)) != std::string::npos) ++n;
  }
  return n;
}

// Passes that fail on one input (here, an interchange that breaks off
// after its first one) split the others, those after it too, and split
// none of them again: each order of theirs is split once. The failing
// input is split whole once it is mended; the record goes with the inputs.
TEST_F(X12SplitTask, AFailedPassDoesNotSplitFinishedInputsAgain) {
  dir.Write("in/a.edi", Orders({"A1", "A2"}));
  dir.Write("in/b.edi", Orders({"B1", "B2"}));
  // A second interchange cut off inside its set.
  std::string broken = Orders({"C9"});
  broken.resize(broken.find("SE*"));
  const std::string c = dir.Write("in/c.edi", Orders({"C1"}) + broken);
  dir.Write("in/d.edi", Orders({"D1"}));
  for (int pass = 0; pass < 3; ++pass) {
    base::Error err = task.Run({}, job);
    EXPECT_EQ(err.message().find(c + ": "), 0u) << err.message();
  }
  for (const char* po : {"A1", "A2", "B1", "B2", "D1"}) EXPECT_EQ(Splits(task.OutputDir, po), 1) << po;
  // Split up to where it broke off at every pass.
  EXPECT_EQ(Splits(task.OutputDir, "C1"), 3);
  dir.Write("in/c.edi", Orders({"C1", "C2"}));
  ASSERT_TRUE(task.Run({}, job).ok());
  ASSERT_TRUE(task.Run({}, job).ok());
  for (const char* po : {"A1", "A2", "B1", "B2", "D1", "C2"}) EXPECT_EQ(Splits(task.OutputDir, po), 1) << po;
  EXPECT_EQ(job.LogView(20)[0][2], "total files split 0");

  // The record stands beside the inputs, in a form that no listing gives,
  // and goes with the last of them.
  InputsDone done("x12split\n" + task.OutputDir);
  const std::string record = done.RecordPath(task.InputDir);
  EXPECT_TRUE(std::filesystem::exists(files::Path(record)));
  EXPECT_TRUE(IsDoneRecord(files::Base(record)));
  for (const char* name : {"a.edi", "b.edi", "c.edi", "d.edi"}) ASSERT_TRUE(std::filesystem::remove(files::Path(dir.At(std::string("in/") + name))));
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_FALSE(std::filesystem::exists(files::Path(record)));
}

// A stop that comes while an input is split ends the task before its next
// input: the one under way is split to its end (what it had published would
// stand twice once it was split again) and recorded, so the next start
// splits only the others.
TEST_F(X12SplitTask, AStopEndsTheTaskBeforeItsNextInput) {
  // Interchanges of one set each: each is published as it ends.
  std::vector<std::string> pos;
  std::string many;
  for (int i = 0; i < 2000; ++i) {
    pos.push_back(fmt::format("P{}", i));
    many += Orders({pos.back()});
  }
  dir.Write("in/a.edi", many);
  dir.Write("in/b.edi", Orders({"B1"}));
  std::stop_source stop;
  {
    std::jthread stopper([&] {
      // As soon as the first set is out (bounded: the split may be done).
      for (int i = 0; i < 100000 && files::Glob(task.OutputDir, "*")->empty(); ++i) std::this_thread::yield();
      stop.request_stop();
    });
    (void)task.Run(stop.get_token(), job);
  }
  ASSERT_TRUE(task.Run({}, job).ok());
  std::map<std::string, int> split;
  auto outputs = files::Glob(task.OutputDir, "*");
  ASSERT_TRUE(outputs) << outputs.error().message();
  for (const std::string& name : *outputs) {
    const std::string bytes = ReadAll(files::Join(task.OutputDir, name));
    const size_t at = bytes.find("*SA*");
    ASSERT_NE(at, std::string::npos) << name;
    ++split[bytes.substr(at + 4, bytes.find('*', at + 4) - at - 4)];
  }
  pos.push_back("B1");
  for (const std::string& po : pos) EXPECT_EQ(split[po], 1) << po;
  EXPECT_EQ(split.size(), pos.size());
}

// Every doubt about an input splits it again: one that changed or was
// replaced, a record that is damaged, cut off or another's, a record that
// cannot be written (told of once).
TEST_F(X12SplitTask, AnInputInDoubtIsSplitAgain) {
  InputsDone done("x12split\n" + task.OutputDir);
  const std::string record = done.RecordPath(task.InputDir);
  const std::string a = dir.At("in/a.edi");
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"rewritten, same size", [&] { dir.Write("in/a.edi", Orders({"X9"})); }},
      {"replaced by another file", [&] {
         const std::string other = dir.Write("in/other", Orders({"X9"}));
         std::filesystem::rename(files::Path(other), files::Path(a));
       }},
      {"modification time changed", [&] {
         std::filesystem::last_write_time(files::Path(a), std::filesystem::last_write_time(files::Path(a)) +
                                                              std::chrono::seconds(1));
       }},
      {"record damaged", [&] {
         std::string bytes = ReadAll(record);
         bytes[bytes.size() - 3] ^= 1;  // in the check of the last line
         dir.Write("in/" + files::Base(record), bytes);
       }},
      {"record cut off", [&] {
         std::string bytes = ReadAll(record);
         bytes.pop_back();
         dir.Write("in/" + files::Base(record), bytes);
       }},
      {"another's record under the name", [&] {
         dir.Write("in/" + files::Base(record), "vnonce1 00\n" + ReadAll(record).substr(ReadAll(record).find('\n') + 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files::Path(task.OutputDir));
    dir.Mkdir("out");
    std::filesystem::remove(files::Path(record));
    dir.Write("in/a.edi", Orders({"X1"}));
    ASSERT_TRUE(task.Run({}, job).ok());
    ASSERT_TRUE(task.Run({}, job).ok());
    ASSERT_EQ(files::Glob(task.OutputDir, "*")->size(), 1u);
    c.change();
    ASSERT_TRUE(task.Run({}, job).ok());
    EXPECT_EQ(files::Glob(task.OutputDir, "*")->size(), 2u);
  }
  // Where the record cannot be kept, every pass splits the input, and the
  // operator is told once.
  std::filesystem::remove_all(files::Path(task.OutputDir));
  dir.Mkdir("out");
  std::filesystem::remove(files::Path(record));
  std::filesystem::create_directory(files::Path(record));
  job.ClearLog();
  task.record_told.clear();  // told of above, for another's record
  ASSERT_TRUE(task.Run({}, job).ok());
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(files::Glob(task.OutputDir, "*")->size(), 2u);
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[2][1].find("not recorded"), std::string::npos) << rows[2][1];
  EXPECT_EQ(rows[2][2], record);
}

// The change times of a file system move in ticks of a few milliseconds:
// waits until a change made now gets a change time after that of `path`.
void WaitForANewChangeTime(const std::string& path) {
  const std::string probe = files::Join(files::Dir(path), "probe");
  auto then = sys::StatPath(path);
  ASSERT_TRUE(then);
  for (int i = 0; i < 100000; ++i) {
    std::ofstream(files::Path(probe)) << i;
    auto now = sys::StatPath(probe);
    ASSERT_TRUE(now);
    if (now->ctime_ns > then->ctime_ns) break;
    std::this_thread::yield();
  }
  std::filesystem::remove(files::Path(probe));
}

// Writes `bytes` over the start of `path` in place and gives it back its
// modification time: its size, file and time are as before.
void WriteInPlace(const std::string& path, std::string_view bytes) {
  const auto mtime = std::filesystem::last_write_time(files::Path(path));
  {
    std::fstream f(files::Path(path), std::ios::in | std::ios::out | std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::last_write_time(files::Path(path), mtime);
}

// An input split whole is passed over only while every set it made stands
// as published: one that a later task took away, or that anyone changed or
// replaced (also with its size and time kept), makes the input split again,
// with a row naming that set. So does an input written in place with its
// size and time given back: its change time tells.
TEST_F(X12SplitTask, AnInputIsSplitAgainOnceWhatItMadeNoLongerStands) {
  const std::string a = dir.At("in/a.edi");
  auto first_set = [&] { return files::Join(task.OutputDir, files::Glob(task.OutputDir, "1_*")->at(0)); };
  struct Case {
    const char* what;
    bool names_set;  // the row names the set that went
    std::function<void()> change;
  } cases[] = {
      {"a set deleted", true, [&] { std::filesystem::remove(files::Path(first_set())); }},
      {"a set moved away and back", true, [&] {
         const std::string set = first_set();
         std::filesystem::rename(files::Path(set), files::Path(dir.At("away")));
         std::filesystem::rename(files::Path(dir.At("away")), files::Path(set));
       }},
      {"a set replaced by other bytes of its size and time", true, [&] {
         const std::string set = first_set();
         std::string bytes = ReadAll(set);
         bytes[bytes.find("*SA*") + 5] ^= 1;
         const std::string other = dir.Write("other", bytes);
         std::filesystem::last_write_time(files::Path(other), std::filesystem::last_write_time(files::Path(set)));
         std::filesystem::rename(files::Path(other), files::Path(set));
       }},
      {"a set written in place, its time set back", true, [&] { WriteInPlace(first_set(), "ISB"); }},
      {"the input written in place, its time set back", false, [&] {
         const std::string bytes = ReadAll(a);
         WriteInPlace(a, bytes.substr(0, bytes.find("X1")) + "X2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files::Path(task.OutputDir));
    dir.Mkdir("out");
    dir.Write("in/a.edi", Orders({"X1", "X9"}));
    ASSERT_TRUE(task.Run({}, job).ok());
    ASSERT_TRUE(task.Run({}, job).ok());
    ASSERT_EQ(files::Glob(task.OutputDir, "*")->size(), 2u);
    const std::string set = first_set();
    WaitForANewChangeTime(c.names_set ? set : a);
    job.ClearLog();
    c.change();
    ASSERT_TRUE(task.Run({}, job).ok());
    EXPECT_EQ(Splits(task.OutputDir, "X9"), 2) << "split again";
    auto rows = job.LogView(10);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][2], "total files split 2");
    if (c.names_set) {
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_NE(rows[1][1].find("done again"), std::string::npos) << rows[1][1];
      EXPECT_EQ(rows[1][2], a);
      EXPECT_EQ(rows[1][3], "split in an earlier pass, but a set it made no longer stands as published, so it is "
                            "split again (its sets may stand twice): " + set);
    }
    // Split again, it is done while its new sets stand.
    ASSERT_TRUE(task.Run({}, job).ok());
    EXPECT_EQ(job.LogView(1)[0][2], "total files split 0");
  }
}

// FNV-1a of `s`, 64 bits: the check that the unsealed form of the record
// put on each of its lines.
uint64_t Fnv(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Whoever can write the input folder can write a record of its form, but
// only the runner can seal one: an entry that says an input was split, in
// the unsealed form of before, with a seal that is not the runner's, or
// sealed under another key, counts as none, and the input is split. The
// runner tells of the entries it did not seal.
TEST_F(X12SplitTask, AnEntryNotSealedByTheRunnerCountsAsNone) {
  const std::string key = "x12split\n" + task.OutputDir;
  const std::string record = InputsDone(key).RecordPath(task.InputDir);
  const std::string a = dir.At("in/a.edi");
  auto info = [&] {
    auto i = sys::StatPath(a);
    EXPECT_TRUE(i);
    return i.value_or(sys::FileInfo{});
  };
  struct Case {
    const char* what;
    bool told;
    std::function<void()> forge;
  } cases[] = {
      {"in the unsealed form", false, [&] {
         const sys::FileInfo i = info();
         const std::string line = fmt::format("{} {} {} {} {}", Hex("a.edi"), i.size, i.mtime_ns, i.volume, i.id);
         dir.Write("in/" + files::Base(record), fmt::format("vnonce1 {}\n{} {:016x}\n", Hex(key), line, Fnv(line)));
       }},
      {"with a seal of someone else's", true, [&] {
         const sys::FileInfo i = info();
         dir.Write("in/" + files::Base(record), fmt::format("vnonce2 {}\n{} {} 0 {}\n", Hex(key), Hex("a.edi"),
                                                             seal::Of(i).Text(), std::string(32, '0')));
       }},
      {"sealed under another key", true, [&] {
         // Split under a key that is then lost: its entries prove nothing,
         // though the sets still stand.
         seal::SetKeyFolder(dir.Mkdir("lost"));
         ASSERT_TRUE(task.Run({}, job).ok());
         seal::SetKeyFolder(dir.At("key"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files::Path(task.OutputDir));
    dir.Mkdir("out");
    std::filesystem::remove(files::Path(record));
    dir.Write("in/a.edi", Orders({"X1"}));
    c.forge();
    job.ClearLog();
    ASSERT_TRUE(task.Run({}, job).ok());
    auto rows = job.LogView(10);
    ASSERT_EQ(rows.size(), c.told ? 2u : 1u);
    EXPECT_EQ(rows[0][2], "total files split 1");
    if (c.told) {
      EXPECT_NE(rows[1][1].find("not trusted"), std::string::npos) << rows[1][1];
      EXPECT_EQ(rows[1][2], record);
    }
    // Split now, and recorded under the runner's key: done.
    ASSERT_TRUE(task.Run({}, job).ok());
    EXPECT_EQ(job.LogView(1)[0][2], "total files split 0");
  }
}

// The input folder is a folder, not a pattern: "in[1]" is not "in1", and
// "in[" is a name like any other. One that is not there is an error.
TEST_F(X12SplitTask, TheInputFolderIsTakenLiterally) {
  dir.Write("in[1]/a.edi", kInterchange);
  dir.Write("in1/b.edi", kInterchange + kInterchange);
  dir.Write("in[/c.edi", kInterchange);
  task.InputDir = dir.At("in[1]");
  ASSERT_TRUE(task.Run({}, job).ok());
  EXPECT_EQ(job.LogView(10)[0][2], "total files split 2");
  task.InputDir = dir.At("in[");
  base::Error err = task.Run({}, job);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(job.LogView(10)[0][2], "total files split 2");

  task.InputDir = dir.At("none");
  EXPECT_EQ(task.Run({}, job).message(), "x12split: input folder " + base::Quote(dir.At("none")) + " does not exist");
  task.InputDir = dir.Write("file", "x");
  EXPECT_EQ(task.Run({}, job).message(), "x12split: input folder " + base::Quote(dir.At("file")) + " is not a folder");
}

// What the split passes over gets a row: a folder that the pattern matches,
// and, once while it stays, a file of the reserved name of a file being
// published. A header one byte short fails its file.
TEST_F(X12SplitTask, InputsNotTakenAndABrokenHeader) {
  dir.Write("in/a.edi", kInterchange);
  dir.Mkdir("in/folder.edi");
  const std::string temp = dir.Write("in/" + files::PublishTempName(), kInterchange);
  task.FilePattern = "*";
  ASSERT_TRUE(task.Run({}, job).ok());
  ASSERT_TRUE(task.Run({}, job).ok());
  auto rows = job.LogView(10);  // newest first
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5][2], temp);
  EXPECT_EQ(rows[5][3], "the reserved name of a file being published, or left by a publish cut off: never an input");
  EXPECT_EQ(rows[4][2], dir.At("in/folder.edi"));
  EXPECT_EQ(rows[4][3], "a folder, not a file");
  EXPECT_EQ(rows[3][2], "total files split 2");
  EXPECT_EQ(rows[2][2], dir.At("in/a.edi"));  // split already
  EXPECT_EQ(rows[1][2], dir.At("in/folder.edi"));
  EXPECT_EQ(rows[0][2], "total files split 0");

  std::string isa_short = kInterchange;
  isa_short.erase(40, 1);
  const std::string bad = dir.Write("in/b.edi", isa_short);
  EXPECT_EQ(task.Run({}, job).message(), bad + ": " + parser::ErrBadISA.message());
}

#ifndef _WIN32
// A named pipe that matches is never opened (the split would wait on it for
// good): it is passed over with a row, and the files around it are split.
TEST_F(X12SplitTask, PipesArePassedOverWithARow) {
  dir.Write("in/a.edi", kInterchange);
  ASSERT_EQ(::mkfifo(dir.At("in/p.edi").c_str(), 0600), 0);
  dir.Write("in/z.edi", kInterchange);
  auto result = std::async(std::launch::async, [&] { return task.Run({}, job); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the split waits on a named pipe";
    const int fd = ::open(dir.At("in/p.edi").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(result.get().ok());
  auto rows = job.LogView(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "total files split 4");
  EXPECT_NE(rows[1][1].find("skipped"), std::string::npos) << rows[1][1];
  EXPECT_EQ(rows[1][2], dir.At("in/p.edi"));
  EXPECT_EQ(rows[1][3], "not a regular file (named pipe)");
}

// Whoever writes the input folder may put a link or a pipe where the record
// is about to be written: the record is not written through the link (to
// the file it leads to) nor waited on, and the input counts as not done.
TEST_F(X12SplitTask, ARecordIsNeverWrittenThroughALinkOrAPipe) {
  const std::string a = dir.Write("in/a.edi", kInterchange);
  const std::string target = dir.Write("elsewhere", "theirs\n");
  for (const char* what : {"link", "dangling link", "pipe"}) {
    SCOPED_TRACE(what);
    InputsDone done("x12split\n" + task.OutputDir);
    const std::string record = done.RecordPath(task.InputDir);
    std::filesystem::remove(files::Path(record));
    done.LookAt(std::string(files::Split(a).first));  // no record yet
    if (std::string_view(what) == "pipe") {
      ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(files::Path(what[0] == 'l' ? target : dir.At("made")), files::Path(record));
    }
    auto info = sys::StatPath(a);
    ASSERT_TRUE(info);
    auto finished = std::async(std::launch::async, [&] { return done.Finish(a, *info, {}); });
    int reader = -1;  // held open until the write ends: no broken pipe
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the record waits on a named pipe";
      reader = ::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    EXPECT_FALSE(finished.get().ok());
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(ReadAll(target), "theirs\n");
    EXPECT_FALSE(std::filesystem::exists(files::Path(dir.At("made"))));
    EXPECT_FALSE(InputsDone("x12split\n" + task.OutputDir).Done(a, *info));
  }
}
#endif

// Only the input folder's own files are split: a symbolic link among them
// is passed over with a row naming it, whatever it leads to (here a file
// that only the runner may read, an interchange all the same), and never
// read through; the files beside it are split.
TEST_F(X12SplitTask, ALinkAmongTheInputsIsNeverReadThrough) {
  const std::string secret = dir.Write("secret/orders.x12", Orders({"S1"}));
  std::filesystem::permissions(files::Path(secret), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
  dir.Write("in/a.edi", Orders({"A1"}));
  const std::string link = dir.At("in/b.edi");
  std::error_code ec;
  std::filesystem::create_symlink(files::Path(secret), files::Path(link), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  for (int pass = 0; pass < 2; ++pass) {
    job.ClearLog();
    ASSERT_TRUE(task.Run({}, job).ok());
    auto rows = job.LogView(10);
    ASSERT_EQ(rows.size(), pass == 0 ? 2u : 3u);
    EXPECT_EQ(rows[0][2], pass == 0 ? "total files split 1" : "total files split 0");
    EXPECT_NE(rows[1][1].find("skipped"), std::string::npos) << rows[1][1];
    EXPECT_EQ(rows[1][2], link);
    EXPECT_EQ(rows[1][3], "a symbolic link: never followed, only the folder's own files are inputs");
  }
  EXPECT_EQ(Splits(task.OutputDir, "S1"), 0);
  EXPECT_EQ(Splits(task.OutputDir, "A1"), 1);
}

// An input whose name takes the 255 bytes a folder allows is split: the
// names of its sets give up the end of the input's name to fit, keep their
// extension, and a name taken gets the next of the "_2" series.
TEST_F(X12SplitTask, AnInputNameOf255BytesIsSplit) {
  const std::string name = std::string(251, 'n') + ".edi";
  dir.Write("in/" + name, Orders({"L1"}));
  base::FakeClock clock(base::Now());
  base::SetClock(&clock);
  base::Error err = task.Run({}, job);
  // Again within the same second, by a task of its own.
  X12Split again = task;
  std::filesystem::remove(files::Path(InputsDone("x12split\n" + task.OutputDir).RecordPath(task.InputDir)));
  base::Error err2 = again.Run({}, job);
  base::SetClock(nullptr);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_TRUE(err2.ok()) << err2.message();
  auto names = files::Glob(task.OutputDir, "*");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  for (const std::string& n : *names) {
    EXPECT_LE(n.size(), 255u) << n;
    EXPECT_EQ(n.rfind("1_nnnn", 0), 0u) << n;
  }
  EXPECT_TRUE((*names)[0].ends_with("_split.edi")) << (*names)[0];
  EXPECT_TRUE((*names)[1].ends_with("_split_2.edi")) << (*names)[1];
  EXPECT_EQ(Splits(task.OutputDir, "L1"), 2);
}

#ifdef __linux__
// Mounts a tmpfs of `size` ("32k") at `folder` in a mount namespace of the
// calling process's own (as root, or as the owner of a user namespace of
// its own); false with the reason where neither is allowed.
bool MountSmall(const std::string& folder, const char* size, std::string* why) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      *why = std::string("no mount namespace: ") + std::strerror(errno);
      return false;
    }
    auto put = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      out.close();
      return static_cast<bool>(out);
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", fmt::format("0 {} 1", uid)) || !put("/proc/self/gid_map", fmt::format("0 {} 1", gid))) {
      *why = "cannot map the user into its namespace";
      return false;
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, fmt::format("size={}", size).c_str()) != 0) {
    *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The operator's day on a small disk: the output folder runs full on the
// third input, three passes in a row. Once the space is freed (another
// file, and the third input's sets, taken away), every order of the first
// two inputs has been split exactly once (their sets still stand), and every
// order of the third at least once. The split runs in a child process, which
// mounts the small folder in a namespace of its own.
TEST_F(X12SplitTask, OutputFolderFullOnTheThirdInput) {
  dir.Write("in/a.edi", Orders({"A1", "A2"}));
  dir.Write("in/b.edi", Orders({"B1", "B2"}));
  std::vector<std::string> cs;
  for (int i = 1; i <= 12; ++i) cs.push_back(fmt::format("C{}", i));
  const std::string c = Orders({cs[0], cs[1], cs[2], cs[3], cs[4], cs[5], cs[6], cs[7], cs[8], cs[9], cs[10], cs[11]});
  dir.Write("in/c.edi", c);
  const std::string taken = dir.Mkdir("taken");
  const std::string report = dir.At("report.txt");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string why;
    // Sixteen pages, half of them taken by other files: room for the four
    // sets of a and b, and four of c's twelve.
    if (!MountSmall(task.OutputDir, "64k", &why)) {
      std::ofstream(report) << why;
      std::_Exit(77);
    }
    const std::string other = files::Join(task.OutputDir, ".other");
    std::ofstream(other, std::ios::binary) << std::string(8 * 4096, 'x');
    std::string out;
    for (int pass = 0; pass < 3; ++pass) out += "pass: " + task.Run({}, job).message() + "\n";
    std::filesystem::remove(files::Path(other));
    for (const std::string& name : files::Glob(task.OutputDir, "*_c*").value_or(std::vector<std::string>{})) {
      std::error_code ec;
      std::filesystem::copy_file(files::Path(files::Join(task.OutputDir, name)), files::Path(files::Join(taken, name)), ec);
      if (!ec) std::filesystem::remove(files::Path(files::Join(task.OutputDir, name)), ec);
    }
    out += "freed: " + task.Run({}, job).message() + "\n";
    for (const char* po : {"A1", "A2", "B1", "B2"}) {
      out += fmt::format("{} {}\n", po, Splits(task.OutputDir, po) + Splits(taken, po));
    }
    for (const std::string& po : cs) {
      if (Splits(task.OutputDir, po) + Splits(taken, po) == 0) out += po + " missing\n";
    }
    std::ofstream(report) << out;
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << ReadAll(report);
  ASSERT_EQ(WEXITSTATUS(status), 0) << ReadAll(report);
  const std::string got = ReadAll(report);
  // Each of the three passes failed on the third input, for want of space.
  const std::string full = "pass: " + dir.At("in/c.edi") + ": ";
  size_t at = 0;
  for (int pass = 0; pass < 3; ++pass, ++at) {
    at = got.find(full, at);
    ASSERT_NE(at, std::string::npos) << got;
  }
  EXPECT_NE(got.find("no space left on device"), std::string::npos) << got;
  EXPECT_NE(got.find("freed: \n"), std::string::npos) << got;
  EXPECT_NE(got.find("A1 1\nA2 1\nB1 1\nB2 1\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("missing"), std::string::npos) << got;
}
#endif

}  // namespace
}  // namespace serv
