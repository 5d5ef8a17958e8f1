// Standard definition files: loading a 50 MB file (the records of many
// transaction sets, the elements of a thousand segment IDs, code lists),
// beside reading the same file into the JSON library's own tree, which is
// what a loader that decodes through a tree would pay at least; the memory
// each leaves held and the peak of a fresh process that does only that;
// writing the file; and the editing operation that builds the items of one
// segment from the file, which loads it whole every time.
//
// Each load is also run in a fresh process (this program again), which
// reports the peak of its resident memory.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/normbook/normbook.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace {

constexpr std::size_t kTargetBytes = 50u << 20;

normbook::Element MakeElement(int seg, int i) {
  normbook::Element e;
  e.ParentID = fmt::format("S{:03d}", seg);
  e.ElemID = fmt::format("{}", 100 + (seg * 7 + i) % 1500);
  e.Subelements = i == 2;
  e.Offset = i;
  e.Name = fmt::format("Element {} of segment {}", i, seg);
  e.Req = i % 3 ? "O" : "M";
  e.Typ = i % 2 ? "AN" : "ID";
  e.MinSize = 1;
  e.MaxSize = 30 + i;
  e.Notes = "Code specifying the kind of thing named in the next element";
  if (i == 2) e.ElemID = fmt::format("C{:03d}", seg % 200);
  return e;
}

// A standard of 300 transaction sets of 60 segments each over 1000 segment
// IDs of 12 elements, 200 composites of 5 components, 1500 code lists and
// the syntax rules of every segment, written until the file reaches 50 MB.
normbook::Standard MakeStandard(int defs_per_element) {
  normbook::Standard s;
  s.StdName = "x12";
  s.Release = "4010";
  for (int t = 0; t < 300; ++t) {
    normbook::Transaction& tr = s.Trans.emplace_back();
    tr.StdName = "x12";
    tr.Release = "4010";
    tr.TsNum = fmt::format("{}", 100 + t);
    tr.Descr = fmt::format("Transaction set {}", t);
    for (int i = 0; i < 60; ++i) {
      normbook::Segment& seg = tr.Segms.emplace_back();
      seg.SegmID = fmt::format("S{:03d}", (t * 13 + i) % 1000);
      seg.Offset = i;
      seg.Name = fmt::format("Segment {}", seg.SegmID);
      seg.Req = "O";
      seg.MaxLoop = ">1";
      seg.LoopID = i / 5;
      seg.Level = i % 5 ? 1 : 0;
      seg.LoopRpt = "200";
      seg.LoopStart = i % 5 == 1;
    }
  }
  for (int seg = 0; seg < 1000; ++seg) {
    auto& list = s.Elems[fmt::format("S{:03d}", seg)];
    for (int i = 0; i < 12; ++i) list.push_back(MakeElement(seg, i));
    normbook::SyntaxRule r;
    r.SegmElemID = fmt::format("S{:03d}", seg);
    r.Pos1 = 3;
    r.Pos2 = 4;
    r.Either = true;
    s.Syntax[r.SegmElemID].push_back(r);
  }
  for (int c = 0; c < 200; ++c) {
    auto& list = s.Subelems[fmt::format("C{:03d}", c)];
    for (int i = 0; i < 5; ++i) list.push_back(MakeElement(c, i));
  }
  for (int e = 0; e < 1500; ++e) {
    auto& list = s.Defs[fmt::format("{}", 100 + e)];
    for (int d = 0; d < defs_per_element; ++d) {
      list.push_back({e * 1000 + d, fmt::format("{}", 100 + e), fmt::format("C{}", d),
                      fmt::format("Description of code {} of element {}", d, e)});
    }
  }
  return s;
}

struct Fixture {
  files::testing::TempDir dir{"vn_bench_normbook_"};
  std::string path = dir.At("x12_4010_combo.dbj");
  std::uintmax_t bytes = 0;
  Fixture() {
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(files::Path(dir.path()));
    // Code lists fill the file up to the target size.
    int defs = 1;
    for (;;) {
      normbook::Standard s = MakeStandard(defs);
      if (base::Error err = s.SaveFile()) throw std::runtime_error(err.message());
      bytes = std::filesystem::file_size(files::Path(path));
      if (bytes >= kTargetBytes) break;
      defs = static_cast<int>(defs * static_cast<double>(kTargetBytes) / static_cast<double>(bytes)) + 1;
    }
    std::filesystem::current_path(old);
    malloc_trim(0);
  }
};

// Made at the first use and removed with its folder when the program ends.
Fixture& F() {
  static Fixture f;
  return f;
}

std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

nlohmann::json ReadTree(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  return nlohmann::json::parse(in);
}

// The child's side: one load, then "<nanoseconds>" on standard output.
int ChildLoad(const char* what, const char* dir) {
  std::string file = files::Join(dir, "x12_4010_combo.dbj");
  auto start = std::chrono::steady_clock::now();
  if (std::strcmp(what, "normbook") == 0) {
    auto s = normbook::LoadFile(dir, "x12", "4010");
    if (!s) return std::fprintf(stderr, "%s\n", s.error().message().c_str()), 1;
    benchmark::DoNotOptimize(s);
  } else if (std::strcmp(what, "tree") == 0) {
    auto tree = ReadTree(file);
    benchmark::DoNotOptimize(tree);
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  // The peak of this program's own memory: the system's figure for a child
  // would count the memory of the parent it was started from.
  long hwm_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) hwm_kb = std::atol(line.c_str() + 6);
  }
  std::printf("%lld %ld\n", static_cast<long long>(ns), hwm_kb);
  return 0;
}

// Runs this program again for one load: its time and peak resident memory.
bool RunChild(const char* what, double* seconds, double* peak_mb, std::string* err) {
  int fds[2];
  if (pipe(fds) != 0) return *err = "pipe failed", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe", flag = "--child-load", kind = what, dir = F().dir.path();
  std::vector<char*> argv{self.data(), flag.data(), kind.data(), dir.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return *err = std::string("spawn failed: ") + std::strerror(rc), false;
  int status = 0;
  waitpid(pid, &status, 0);
  long long ns = 0;
  long hwm_kb = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lld %ld", &ns, &hwm_kb) != 2) {
    return *err = "the child's load failed", false;
  }
  *seconds = static_cast<double>(ns) / 1e9;
  *peak_mb = static_cast<double>(hwm_kb) / 1024.0;
  return true;
}

void FreshProcess(benchmark::State& state, const char* what) {
  std::vector<double> times;
  double peak = 0, base_peak = 0, unused = 0;
  std::string err;
  if (!RunChild("none", &unused, &base_peak, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (auto _ : state) {
    double seconds = 0, mb = 0;
    if (!RunChild(what, &seconds, &mb, &err)) {
      state.SkipWithError(err.c_str());
      return;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    peak = std::max(peak, mb);
  }
  std::sort(times.begin(), times.end());
  state.counters["file_MB"] = static_cast<double>(F().bytes) / (1 << 20);
  state.counters["best_ms"] = times.front() * 1e3;
  state.counters["median_ms"] = times[times.size() / 2] * 1e3;
  state.counters["peak_rss_MB"] = peak;
  state.counters["peak_over_empty_process_MB"] = peak - base_peak;
  state.counters["MB_per_s"] = static_cast<double>(F().bytes) / (1 << 20) / times[times.size() / 2];
}

void BM_LoadFile50MB_FreshProcess(benchmark::State& state) { FreshProcess(state, "normbook"); }
BENCHMARK(BM_LoadFile50MB_FreshProcess)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_JsonTree50MB_FreshProcess(benchmark::State& state) { FreshProcess(state, "tree"); }
BENCHMARK(BM_JsonTree50MB_FreshProcess)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// In this process: time per load and the heap that the loaded standard
// holds.
void BM_LoadFile50MB(benchmark::State& state) {
  const Fixture& f = F();
  std::size_t held = 0;
  for (auto _ : state) {
    std::size_t before = HeapInUse();
    auto s = normbook::LoadFile(f.dir.path(), "x12", "4010");
    held = HeapInUse() - before;
    if (!s) state.SkipWithError(s.error().message().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["held_MB"] = static_cast<double>(held) / (1 << 20);
  state.counters["held_per_file_byte"] = static_cast<double>(held) / static_cast<double>(f.bytes);
}
BENCHMARK(BM_LoadFile50MB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_JsonTree50MB(benchmark::State& state) {
  const Fixture& f = F();
  std::size_t held = 0;
  for (auto _ : state) {
    std::size_t before = HeapInUse();
    auto tree = ReadTree(f.path);
    held = HeapInUse() - before;
    benchmark::DoNotOptimize(tree);
  }
  state.counters["held_MB"] = static_cast<double>(held) / (1 << 20);
  state.counters["held_per_file_byte"] = static_cast<double>(held) / static_cast<double>(f.bytes);
}
BENCHMARK(BM_JsonTree50MB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SaveFile50MB(benchmark::State& state) {
  const Fixture& f = F();
  auto s = normbook::LoadFile(f.dir.path(), "x12", "4010");
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  files::testing::TempDir out{"vn_bench_normbook_save_"};
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(files::Path(out.path()));
  for (auto _ : state) {
    if (base::Error err = s->SaveFile()) state.SkipWithError(err.message().c_str());
  }
  std::filesystem::current_path(old);
}
BENCHMARK(BM_SaveFile50MB)->Iterations(3)->Unit(benchmark::kMillisecond);

// The items of one segment for a map: the whole file is read each time.
void BM_LoadFromStandard50MB(benchmark::State& state) {
  const Fixture& f = F();
  mapping::Map m;
  for (auto _ : state) {
    auto items = m.LoadFromStandard(f.dir.path(), "4010", "150", "S650");
    if (!items || items->empty()) state.SkipWithError("no items");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_LoadFromStandard50MB)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child-load") == 0) return ChildLoad(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
