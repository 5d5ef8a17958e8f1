// What it costs to have a thousand small published files on the disk before
// a task reports them done, the way the split and translation tasks publish
// their outputs: each written through files::PublishWriter into one folder,
// then made to last through a power cut in one of these ways:
//
//   none         no flush at all (what a power cut may lose; the baseline)
//   each         every file's bytes and its folder entry forced as it is
//                named (two flushes per file)
//   each_folder  every file's bytes forced as it is written, the folder's
//                entries once at the end
//   filesystem   nothing per file; the whole file system flushed once at the
//                end (where the platform allows it)
//
//   VN_BENCH_DIR  where the files go (default: the system's temporary folder)
//
// The time is a whole round of 1000 files of 600 bytes; files_per_s the rate.
// The file system flush also writes whatever else is waiting on that file
// system, so on a busy machine it moves with the other writers there; load1
// is the machine's one-minute load average at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr size_t kBytes = 600;

enum Way { kNone, kEach, kEachFolder, kFileSystem };

class Area {
 public:
  Area() {
    const char* env = std::getenv("VN_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    auto salt = sys::RandomBytes(6);
    std::string name = "vn_flush_bench_";
    for (unsigned char c : salt.value_or(std::string(6, '\0'))) name += fmt::format("{:02x}", c);
    root_ = base / name;
    fs::create_directories(root_);
  }
  ~Area() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Fresh() {
    std::error_code ec;
    fs::remove_all(root_ / "out", ec);
    fs::create_directories(root_ / "out");
    return files::Utf8(root_ / "out");
  }

 private:
  fs::path root_;
};

double Load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

void BM_PublishThousand(benchmark::State& state) {
  const Way way = static_cast<Way>(state.range(0));
  if (way == kFileSystem && !sys::kCanSyncFileSystem) {
    state.SkipWithError("no file system flush on this platform");
    return;
  }
  Area area;
  const std::string bytes(kBytes, 'x');
  files::PublishOptions opt;
  opt.sync = way == kEach || way == kEachFolder;
  opt.sync_folder = way == kEach;
  for (auto _ : state) {
    const std::string folder = area.Fresh();
    // What earlier rounds left to write goes first, so that a round pays
    // only for its own files.
    (void)sys::SyncFileSystem(folder);
    const auto t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      files::PublishWriter w;
      base::Error err = w.Open(folder, fmt::format("{}_order_split.edi", i), opt);
      if (!err) err = w.Write(bytes);
      auto got = err ? base::Result<std::string>(base::Fail(err)) : w.Commit();
      if (!got) {
        state.SkipWithError(got.error().message().c_str());
        return;
      }
    }
    base::Error err;
    if (way == kEachFolder) err = sys::SyncFolder(folder);
    if (way == kFileSystem) err = sys::SyncFileSystem(folder);
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetItemsProcessed(int64_t{kFiles} * state.iterations());
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["load1"] = Load1();
  static const char* const kNames[] = {"none", "each", "each_folder", "filesystem"};
  state.SetLabel(kNames[way]);
}

BENCHMARK(BM_PublishThousand)
    ->ArgName("way")
    ->Arg(kNone)
    ->Arg(kEach)
    ->Arg(kEachFolder)
    ->Arg(kFileSystem)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
