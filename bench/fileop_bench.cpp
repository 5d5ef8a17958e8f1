// Copying a folder of files with the file operation's copy, side by side with
// cp on the same files in the same run. Each size makes 1 GiB of source files
// (at most 65536 files: 256 MiB of 4 KiB files), copies them with each tool
// in turn into an emptied destination, and removes everything when it ends
// (at most 2 GiB on the disk at once).
//
//   VN_BENCH_DIR  where the files go (default: the system's temporary folder)
//
// Counters, each the seconds of the best whole copy: copy_s the copy alone
// (listing and publishing each copy, as the task does, without its job-log
// rows and without its final flush), task_s the copy task with its rows and
// the flush of the destination's file system that makes the copies survive
// a power loss, cp_s cp, cp_sync_s cp followed by sync; ratio is copy_s /
// cp_s (1.10 = 10% slower than cp), task_ratio task_s / cp_s and
// task_sync_ratio task_s / cp_sync_s, the fair comparison for the task;
// load1 is the machine's one-minute load average at the end, as the ratios
// move with it. The time shown is copy_s's round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/random.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kTotal = uint64_t{1} << 30;
// Small files are made, copied and removed one by one four times a round:
// at most this many of them, so a run ends in minutes on a busy machine.
constexpr uint64_t kMaxFiles = 65536;

// The benchmark's folder, removed with everything in it on every way out.
class Area {
 public:
  Area() {
    const char* env = std::getenv("VN_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    auto salt = sys::RandomBytes(6);
    std::string name = "vn_fileop_bench_";
    for (unsigned char c : salt.value_or(std::string(6, '\0'))) name += fmt::format("{:02x}", c);
    root_ = base / name;
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "dst");
  }
  ~Area() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path src() const { return root_ / "src"; }
  fs::path dst() const { return root_ / "dst"; }
  void ClearDst() const {
    fs::remove_all(dst());
    fs::create_directories(dst());
  }
  uint64_t Free() const { return fs::space(root_).available; }

 private:
  fs::path root_;
};

void MakeFiles(const fs::path& dir, uint64_t size, uint64_t count) {
  std::string bytes(size, '\0');
  std::mt19937_64 gen(7);
  for (uint64_t i = 0; i < count; ++i) {
    // Different bytes in every file, so no layer can share them.
    for (size_t k = 0; k < bytes.size(); k += 8) {
      uint64_t v = gen();
      std::memcpy(&bytes[k], &v, std::min<size_t>(8, bytes.size() - k));
    }
    std::ofstream(dir / fmt::format("f{:07d}.edi", i), std::ios::binary).write(bytes.data(), bytes.size());
  }
}

// The one-minute load average (Linux); 0 where it cannot be read.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the copy task does per file, without its job-log rows.
double CopyHelper(const Area& a) {
  auto t0 = Clock::now();
  std::string src = files::Utf8(a.src()), dst = files::Utf8(a.dst());
  auto names = files::Glob(src, "*.edi");
  for (const std::string& n : names.value()) {
    if (auto got = files::PublishCopy(files::Join(src, n), dst, n, {.if_identical = true}); !got) {
      throw std::runtime_error(got.error().message());
    }
  }
  return Seconds(Clock::now() - t0);
}

// The whole task, job-log rows included.
double CopyTask(const Area& a, serv::Job& job) {
  serv::FileOp op;
  op.Dir = files::Utf8(a.src());
  op.DestDir = files::Utf8(a.dst());
  op.FilePattern = "*.edi";
  op.Action = serv::OpCopy;
  auto t0 = Clock::now();
  if (auto err = op.Run({}, job)) throw std::runtime_error(err.message());
  return Seconds(Clock::now() - t0);
}

double Cp(const Area& a, bool sync) {
  std::string cmd = fmt::format("cp -R '{}/.' '{}'{}", a.src().string(), a.dst().string(), sync ? " && sync" : "");
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cp failed");
  return Seconds(Clock::now() - t0);
}

void BM_CopyBesideCp(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  const uint64_t count = std::min(kTotal / size, kMaxFiles);
  const uint64_t total = count * size;
  Area area;
  if (area.Free() < 3 * total) {
    state.SkipWithError("less than 3 GiB free in the benchmark folder");
    return;
  }
  MakeFiles(area.src(), size, count);
  serv::Job job;
  job.prefix = files::Utf8(area.dst().parent_path() / "job");
  // Every round copies with each of the four in turn, each round starting
  // with the next one, so none always finds the caches as another left
  // them; the best round of each counts, the one least disturbed by whatever
  // else the machine does.
  enum { kHelper, kTask, kCp, kCpSync, kTools };
  std::vector<double> best(kTools, 1e300);
  int round = 0;
  for (auto _ : state) {
    double helper = 0;
    for (int k = 0; k < kTools; ++k) {
      int tool = (round + k) % kTools;
      area.ClearDst();
      job.ClearLog();
      double t = tool == kHelper ? CopyHelper(area)
                 : tool == kTask ? CopyTask(area, job)
                                 : Cp(area, tool == kCpSync);
      best[tool] = std::min(best[tool], t);
      if (tool == kHelper) helper = t;
    }
    ++round;
    state.SetIterationTime(helper);
  }
  state.counters["copy_s"] = best[kHelper];
  state.counters["task_s"] = best[kTask];
  state.counters["cp_s"] = best[kCp];
  state.counters["cp_sync_s"] = best[kCpSync];
  state.counters["ratio"] = best[kHelper] / best[kCp];
  state.counters["task_ratio"] = best[kTask] / best[kCp];
  state.counters["task_sync_ratio"] = best[kTask] / best[kCpSync];
  state.counters["load1"] = LoadAverage();
  state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
  state.SetLabel(fmt::format("{} files of {} bytes", count, size));
}

BENCHMARK(BM_CopyBesideCp)
    ->ArgName("size")
    ->Arg(1 << 20)
    ->Arg(4 << 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A move on one volume is a rename; the price of it, with the flush of the
// folder that keeps it through a power loss, per file, on a small set.
void BM_MoveFlushed(benchmark::State& state) {
  constexpr uint64_t kFiles = 256;
  Area area;
  serv::Job job;
  job.prefix = files::Utf8(area.dst().parent_path() / "job");
  serv::FileOp op;
  op.Dir = files::Utf8(area.src());
  op.DestDir = files::Utf8(area.dst());
  op.FilePattern = "*.edi";
  op.Action = serv::OpMove;
  for (auto _ : state) {
    MakeFiles(area.src(), 4096, kFiles);
    area.ClearDst();
    job.ClearLog();
    auto t0 = Clock::now();
    if (auto err = op.Run({}, job)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
  state.SetItemsProcessed(static_cast<int64_t>(kFiles) * state.iterations());
  state.SetLabel(fmt::format("{} files of 4096 bytes", kFiles));
}

BENCHMARK(BM_MoveFlushed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
