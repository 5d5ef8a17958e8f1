// The split and translation tasks have their outputs on the disk before they
// report them: a job that moves the inputs away next must not lose the
// outputs to a power cut. The flushes are seen through the system's own
// calls, which this test program takes over (and passes on).
#include <gtest/gtest.h>

#ifdef __linux__
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/testing.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/publish.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace {

// What was flushed while a test watched: the call, the path of what it was
// asked of, and how many files that folder held then.
struct Flush {
  std::string call, path;
  size_t files = 0;
};

std::mutex g_mu;
bool g_watching = false;
std::vector<Flush> g_flushes;

void Note(const char* call, int fd) {
  std::lock_guard lock(g_mu);
  if (!g_watching) return;
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  Flush f{call, n > 0 ? std::string(buf, static_cast<size_t>(n)) : ""};
  std::error_code ec;
  if (std::filesystem::is_directory(f.path, ec)) {
    for (auto it = std::filesystem::directory_iterator(f.path, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      ++f.files;
    }
  }
  g_flushes.push_back(std::move(f));
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int syncfs(int fd) {
  static auto real = Real<int (*)(int)>("syncfs");
  Note("syncfs", fd);
  return real(fd);
}

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  Note("fsync", fd);
  return real(fd);
}

namespace serv {
namespace {

using files::testing::TempDir;

// An interchange of one set, or of two.
std::string Order(std::string_view po, bool two = true) {
  std::string sets = "ST*850*0001~\nBEG*00*SA*" + std::string(po) + "**20240101~\nSE*3*0001~\n";
  if (two) sets += "ST*850*0002~\nBEG*00*SA*" + std::string(po) + "B**20240101~\nSE*3*0002~\n";
  return "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
         "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\n" +
         sets + (two ? "GE*2*1~\n" : "GE*1*1~\n") + "IEA*1*000000001~\n";
}

// Runs `run` while watching the flushes.
std::vector<Flush> Watched(const std::function<base::Error()>& run, base::Error* err) {
  {
    std::lock_guard lock(g_mu);
    g_flushes.clear();
    g_watching = true;
  }
  *err = run();
  std::lock_guard lock(g_mu);
  g_watching = false;
  return g_flushes;
}

struct OutputsFlushed : ::testing::Test {
  TempDir dir;
  Job job;
  std::string in, out;
  OutputsFlushed() {
    seal::SetKeyFolder(dir.Mkdir("key"));
    job.prefix = dir.At("job");
    in = dir.Mkdir("in");
    out = files::Utf8(std::filesystem::canonical(files::Path(dir.Mkdir("out"))));
    for (int i = 0; i < 5; ++i) dir.Write("in/" + std::to_string(i) + ".edi", Order("P" + std::to_string(i)));
  }

  // The output folder's file system was flushed once every output stood in
  // it, before the task returned (or, where it cannot be, every output and
  // the folder were).
  void ExpectFlushedAfterTheLast(const std::vector<Flush>& flushes, size_t outputs) {
    ASSERT_TRUE(sys::kCanSyncFileSystem);
    size_t whole = 0;
    for (const Flush& f : flushes) {
      if (f.call == "syncfs" && f.path == out && f.files == outputs) ++whole;
    }
    EXPECT_EQ(whole, 1u) << flushes.size() << " flushes";
  }
};

TEST_F(OutputsFlushed, SplitSetsAreOnTheDiskBeforeTheTaskReportsThem) {
  X12Split task;
  task.InputDir = in;
  task.FilePattern = "*.edi";
  task.OutputDir = out;
  base::Error err;
  auto flushes = Watched([&] { return task.Run({}, job); }, &err);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_EQ(files::Glob(out, "*")->size(), 10u);
  ExpectFlushedAfterTheLast(flushes, 10);
  // A pass that publishes nothing flushes nothing.
  flushes = Watched([&] { return task.Run({}, job); }, &err);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(flushes.size(), 0u);
}

// A translation's output is whole on the disk before it gets its name, and
// the names before the task reports them: a power cut during the task must
// not leave a file of the output's name that holds less than its output (of
// a fixed name, the job's next pass would load that one and clear the whole
// one it translates again).
TEST_F(OutputsFlushed, TranslationsAreOnTheDiskBeforeTheyAreNamed) {
  VarnelLite task;
  task.MapFile = dir.Write("po.vnmap",
                           "m,Orders,input,X12,csv,4010,850,false,,~,*,:,\n"
                           "1,S,ISA,ISA,,0,,\n2,S,GS,GS,,0,,\n3,S,ST,ST,,0,,\n"
                           "4,S,BEG,BEG,,0,-1,[Header]\n5,E,,BEG01,,0,,[Purpose]\n"
                           "6,S,SE,SE,,0,,\n7,S,GE,GE,,0,,\n8,S,IEA,IEA,,0,,\n");
  for (int i = 0; i < 5; ++i) dir.Write("in/" + std::to_string(i) + ".edi", Order("P" + std::to_string(i), false));
  task.Input = files::Join(in, "*.edi");
  task.Output = files::Join(out, "$inputfile.csv");
  base::Error err;
  auto flushes = Watched([&] { return task.Run({}, job); }, &err);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_EQ(files::Glob(out, "*")->size(), 5u);
  // Each output's bytes while it has no name yet (a file of no name, or
  // one of a temporary's); then the folder's entries once, after the last
  // was named.
  size_t before_named = 0, folder_after_last = 0;
  for (const Flush& f : flushes) {
    const bool unnamed = f.path.ends_with(" (deleted)") || files::IsPublishTemp(files::Base(f.path));
    if (f.call == "fsync" && files::Dir(f.path) == out && unnamed) ++before_named;
    if (f.path == out && f.files == 5) ++folder_after_last;
  }
  EXPECT_EQ(before_named, 5u) << flushes.size() << " flushes";
  EXPECT_EQ(folder_after_last, 1u) << flushes.size() << " flushes";
}

}  // namespace
}  // namespace serv
#endif
