// The job server: reading the newest rows of a long job log, starting and
// stopping a job, and what idle running jobs cost.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/serv/tasks.hpp"

namespace {

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A job log of a million rows as the job server writes them, made in pieces
// so that making it does not raise the peak memory itself.
const std::string& MillionRowLog() {
  static files::testing::TempDir* dir = new files::testing::TempDir("vn_bench_");
  static std::string path = [] {
    std::string p = dir->At("big.csv");
    std::ofstream out(files::Path(p), std::ios::binary);
    std::string chunk;
    char row[256];
    for (int i = 0; i < 1'000'000; ++i) {
      int n = std::snprintf(row, sizeof row,
                            "2026/12/16 02:05:09,\" copy                           \",C:\\in\\order%07d.edi,"
                            "C:\\out\\order%07d.edi\r\n",
                            i, i);
      chunk.append(row, static_cast<size_t>(n));
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
    return p;
  }();
  return path;
}

void BM_LogView500OfAMillionRows(benchmark::State& state) {
  serv::Job job;
  const std::string& path = MillionRowLog();
  job.prefix = path.substr(0, path.size() - 4);
  auto size = std::filesystem::file_size(files::Path(path));
  long before = PeakRssKiB();
  for (auto _ : state) {
    auto rows = job.LogView(500);
    if (rows.size() != 500) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["log_MB"] = static_cast<double>(size) / 1e6;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(PeakRssKiB() - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_LogView500OfAMillionRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The hook hands NotifyStopped to the waiting benchmark.
struct StopWaiter {
  std::mutex mu;
  std::condition_variable cv;
  int stopped = 0;
  serv::NotifyFunc Hook() {
    return [this](serv::NotifyEvent e, const std::string&, int) {
      if (e != serv::NotifyStopped) return;
      std::lock_guard lock(mu);
      ++stopped;
      cv.notify_all();
    };
  }
  void WaitFor(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopped >= n; });
  }
};

// Run, Stop and the worker's NotifyStopped: one cycle per iteration, the job
// waiting in a long pause when it is stopped.
void BM_StartToStop(benchmark::State& state) {
  files::testing::TempDir dir("vn_bench_");
  serv::Runtime rt(dir.path());
  auto waiter = std::make_shared<StopWaiter>();
  rt.Notify = waiter->Hook();
  auto job = std::make_shared<serv::Job>();
  auto pause = std::make_shared<serv::Pause>();
  pause->Seconds = 3600;
  job->Tasks = {pause};
  rt.Update("a.json", "a.json", job);
  int cycles = 0;
  for (auto _ : state) {
    if (rt.Run("a.json")) state.SkipWithError("run failed");
    rt.Stop("a.json");
    waiter->WaitFor(++cycles);
  }
  // The last worker has raised its event; let it leave before the folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
BENCHMARK(BM_StartToStop)->Unit(benchmark::kMicrosecond);

// A thousand running jobs that wait (in a pause, or between passes of an
// empty task list): the CPU time the process spends over a second of them.
void BM_ThousandIdleJobs(benchmark::State& state) {
  files::testing::TempDir dir("vn_bench_");
  serv::Runtime rt(dir.path());
  auto waiter = std::make_shared<StopWaiter>();
  rt.Notify = waiter->Hook();
  constexpr int kJobs = 1000;
  for (int i = 0; i < kJobs; ++i) {
    auto job = std::make_shared<serv::Job>();
    if (i % 2 == 0) {
      auto pause = std::make_shared<serv::Pause>();
      pause->Seconds = 3600;
      job->Tasks = {pause};
    }
    std::string name = "job" + std::to_string(i) + ".json";
    rt.Update(name, name, job);
  }
  if (rt.RunAll()) state.SkipWithError("run failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all settled into their waits
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += CpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["running"] = rt.RunningCount();
  state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
  rt.StopAll();
  waiter->WaitFor(kJobs);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
BENCHMARK(BM_ThousandIdleJobs)->Unit(benchmark::kMillisecond)->Iterations(3);

// A job file whose task carries many members (stray ones, as another tool
// may write): the load takes time linear in the file's size.
void BM_LoadTaskOfManyMembers(benchmark::State& state) {
  std::string bytes = R"({"Options":{"TaskTypes":["log"]},"Tasks":[{"Text":"a")";
  for (int64_t i = 0; i < state.range(0); ++i) bytes += ",\"m" + std::to_string(i) + "\":1";
  bytes += "}]}";
  for (auto _ : state) {
    auto job = serv::Load(bytes);
    if (!job) state.SkipWithError(job.error().message().c_str());
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadTaskOfManyMembers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
