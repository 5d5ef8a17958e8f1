// The X12 split task end to end (listing, reading, writing and publishing
// every set, the job-log row), as a job runs it:
//   - one interchange of about 100 MB in some 300 large sets, in MB/s;
//   - one interchange of 20 000 small sets, and 2 000 inputs of 5 small sets
//     each, in output files per second, beside the same number of files
//     published without any split (what the file system allows).
//
//   - one set holding one segment of 200 MiB: the growth of the process's
//     peak resident memory over the segment's size (Linux; 1 is the segment
//     held once).
//
//   VN_BENCH_X12_MB   size of the large interchange in MB (default 100)
//   VN_BENCH_SEGMENT_MIB  size of the long segment in MiB (default 200)
//
// The output folder is emptied between runs outside the timing. The files
// go to the system's temporary folder; its file system sets the ceiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() /
          fmt::format("vn_x12split_bench_{}", std::chrono::steady_clock::now().time_since_epoch().count());
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::size_t TargetBytes() {
  const char* mb = std::getenv("VN_BENCH_X12_MB");
  const long n = mb ? std::atol(mb) : 100;
  return static_cast<std::size_t>(n > 0 ? n : 100) * 1000 * 1000;
}

// One interchange of `sets` purchase orders of `lines` items each (three
// segments an item), CR LF after every terminator.
std::string Interchange(int sets, int lines) {
  std::string buf;
  buf += "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\r\n";
  buf += "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\r\n";
  for (int s = 1; s <= sets; ++s) {
    int segs = 0;
    auto seg = [&](const std::string& text) {
      buf += text;
      buf += "~\r\n";
      ++segs;
    };
    seg(fmt::format("ST*850*{:04}", s % 10000));
    seg(fmt::format("BEG*00*SA*PO{}**20200101", s));
    seg("N1*ST*SHIP TO NAME*92*1234");
    for (int i = 1; i <= lines; ++i) {
      seg(fmt::format("PO1*{}*10*EA*9.95**VP*ITEM{:05}*BP*BUYER{}", i, i, i));
      seg(fmt::format("PID*F****DESCRIPTION OF ITEM {}", i));
      seg("SDQ*EA*92*0001:A*5*0002:B*5");
    }
    seg(fmt::format("CTT*{}", lines));
    seg(fmt::format("SE*{}*{:04}", segs + 1, s % 10000));
  }
  buf += fmt::format("GE*{}*1~\r\nIEA*1*000000001~\r\n", sets);
  return buf;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the task over `in` (folder, pattern) into a fresh `out` each time.
void RunTask(benchmark::State& state, const fs::path& in, const std::string& pattern, const fs::path& out,
             double bytes, int want_files) {
  serv::Job job;
  job.prefix = files::Utf8(scratch().dir / fmt::format("job_{}", out.filename().string()));
  serv::X12Split task;
  task.InputDir = files::Utf8(in);
  task.FilePattern = pattern;
  task.OutputDir = files::Utf8(out);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    job.ClearLog();
    state.ResumeTiming();
    if (auto err = task.Run({}, job)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(out)) n += e.is_regular_file() ? 1 : 0;
  if (static_cast<int>(n) != want_files) state.SkipWithError(fmt::format("{} files written, {} expected", n, want_files).c_str());
  state.SetBytesProcessed(static_cast<int64_t>(bytes * static_cast<double>(state.iterations())));
  state.counters["files"] = static_cast<double>(n);
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SplitTaskLargeSets(benchmark::State& state) {
  const fs::path in = scratch().dir / "large";
  const int sets = 300;
  // One set of 1 000 lines is some 117 kB; lines per set for the size asked.
  const int lines = static_cast<int>(TargetBytes() / static_cast<std::size_t>(sets) / 117u);
  static const double bytes = [&] {
    fs::create_directories(in);
    const std::string x = Interchange(sets, lines);
    WriteFile(in / "big.edi", x);
    return static_cast<double>(x.size());
  }();
  state.counters["input_MB"] = bytes / 1e6;
  RunTask(state, in, "*.edi", scratch().dir / "large_out", bytes, sets);
}
BENCHMARK(BM_SplitTaskLargeSets)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_SplitTaskSmallSets(benchmark::State& state) {
  const fs::path in = scratch().dir / "small";
  const int sets = 20000;
  static const double bytes = [&] {
    fs::create_directories(in);
    const std::string x = Interchange(sets, 1);
    WriteFile(in / "small.edi", x);
    return static_cast<double>(x.size());
  }();
  RunTask(state, in, "*.edi", scratch().dir / "small_out", bytes, sets);
}
BENCHMARK(BM_SplitTaskSmallSets)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_SplitTaskManyInputs(benchmark::State& state) {
  const fs::path in = scratch().dir / "many";
  const int inputs = 2000;
  const int sets = 5;
  static const double bytes = [&] {
    fs::create_directories(in);
    const std::string x = Interchange(sets, 1);
    for (int i = 0; i < inputs; ++i) WriteFile(in / fmt::format("in{:05}.edi", i), x);
    return static_cast<double>(x.size()) * inputs;
  }();
  RunTask(state, in, "*.edi", scratch().dir / "many_out", bytes, inputs * sets);
}
BENCHMARK(BM_SplitTaskManyInputs)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// Peak resident memory (Linux, kB) since the last ResetPeakRss; 0 where it
// cannot be read.
long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_SplitTaskLongSegment(benchmark::State& state) {
  const char* mib = std::getenv("VN_BENCH_SEGMENT_MIB");
  const long m = mib ? std::atol(mib) : 200;
  const std::size_t n = static_cast<std::size_t>(m > 0 ? m : 200) << 20;
  const fs::path in = scratch().dir / "long";
  const fs::path out = scratch().dir / "long_out";
  static const bool made = [&] {
    fs::create_directories(in);
    std::ofstream f(in / "long.edi", std::ios::binary);
    f << "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\r\n"
      << "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\r\nST*275*0001~\r\nBIN*" << n << "*";
    const std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < n; i += block.size()) f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - i)));
    f << "~\r\nSE*3*0001~\r\nGE*1*1~\r\nIEA*1*000000001~\r\n";
    return true;
  }();
  (void)made;
  serv::Job job;
  job.prefix = files::Utf8(scratch().dir / "job_long");
  serv::X12Split task;
  task.InputDir = files::Utf8(in);
  task.FilePattern = "*.edi";
  task.OutputDir = files::Utf8(out);
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    job.ClearLog();
    ResetPeakRss();
    const long before = PeakRssKb();
    state.ResumeTiming();
    if (auto err = task.Run({}, job)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    ratio = static_cast<double>(PeakRssKb() - before) * 1024.0 / static_cast<double>(n);
  }
  state.counters["segment_MiB"] = static_cast<double>(n) / (1 << 20);
  state.counters["peak_over_segment"] = ratio;
}
BENCHMARK(BM_SplitTaskLongSegment)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What the file system allows: the same number of files of the same size
// published one by one, without any reading, for the ratio to the split.
void BM_PublishOnlySmallFiles(benchmark::State& state) {
  const fs::path out = scratch().dir / "publish_out";
  const std::string bytes(330, 'x');
  const int files_n = 20000;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    for (int i = 0; i < files_n; ++i) {
      files::PublishWriter w;
      base::Error err = w.Open(files::Utf8(out), fmt::format("{}_small_split.edi", i));
      if (!err) err = w.Write(bytes);
      if (!err) {
        auto done = w.Commit();
        if (!done) err = done.error();
      }
      if (err) {
        state.SkipWithError(err.message().c_str());
        return;
      }
    }
  }
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files_n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PublishOnlySmallFiles)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
