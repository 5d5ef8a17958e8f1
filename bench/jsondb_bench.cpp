// The standards store: opening a store of 200 000 records read-only (the
// scan that builds the key directory), fetching one 1 KB value with its
// decoding into a record, listing the keys of a bucket, and opening a store
// of very many buckets.
//
// The open is measured three ways: as a program meets it, the first thing a
// fresh process does (the benchmark runs itself again for each open and
// reports the best and the median); in this process with the directory's
// memory fresh from the system each time (every page is faulted in again);
// and with the allocator told to keep freed memory, which leaves the store's
// own work. On virtual machines a page fault can cost tens of microseconds,
// and then the first two figures are mostly the machine's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "lib/files/testing.hpp"
#include "pkg/jsondb/jsondb.hpp"

namespace {

constexpr int kRecords = 200000;

// A segment record of a transaction set, as the standards databases hold
// them.
struct Segment {
  std::string TsRelease, TsNum, SegmID, Name, Req, MaxLoop, LoopRpt, Notes;
  int64_t Offset = 0, LoopID = 0, Level = 0, LoopStart = 0;
};

void JsonFields(jsondb::Fields& f, Segment& s) {
  f.Text("TsRelease", &s.TsRelease).Text("TsNum", &s.TsNum).Text("SegmID", &s.SegmID).Int("Offset", &s.Offset);
  f.Text("Name", &s.Name).Text("Req", &s.Req).Text("MaxLoop", &s.MaxLoop).Int("LoopID", &s.LoopID);
  f.Int("Level", &s.Level).Text("LoopRpt", &s.LoopRpt).Int("LoopStart", &s.LoopStart).Text("Notes", &s.Notes);
}

nlohmann::json SegmentJson(int i, size_t notes) {
  return nlohmann::json{{"TsRelease", "4010"}, {"TsNum", fmt::format("{}", 800 + i % 100)},
                        {"SegmID", fmt::format("N{}", i % 9)},
                        {"Offset", i},
                        {"Name", "Name"},
                        {"Req", i % 3 ? "O" : "M"},
                        {"MaxLoop", "1"},
                        {"LoopID", i % 50},
                        {"Level", i % 4},
                        {"LoopRpt", ">1"},
                        {"LoopStart", i % 2},
                        {"Notes", std::string(notes, 'n')}};
}

// Made once for every benchmark of the program: records spread over the
// buckets of a standards database, about 200 bytes each, and one record of
// 1 KB.
struct Fixture {
  files::testing::TempDir dir{"vn_bench_jsondb_"};
  std::string path = dir.At("x12_4010.jdb");
  Fixture() {
    auto db = jsondb::Open(path);
    if (!db) throw std::runtime_error(db.error().message());
    const char* buckets[] = {"TR", "SE", "EL", "SU", "SY", "DE"};
    for (int i = 0; i < kRecords - 1; ++i) {
      (*db)->Put(buckets[i % 6], fmt::format("4010_{}_{:06d}", 800 + i % 100, i), SegmentJson(i, 40));
    }
    std::string big = SegmentJson(1, 0).dump();
    (*db)->Put("SE", "4010_850_big", SegmentJson(1, 1024 - big.size()));
    (*db)->Close();
  }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void OpenLoop(benchmark::State& state) {
  const std::string& path = F().path;
  long faults = 0;
  for (auto _ : state) {
    long before = MinorFaults();
    auto db = jsondb::OpenReadOnly(path);
    faults += MinorFaults() - before;
    if (!db) state.SkipWithError(db.error().message().c_str());
    benchmark::DoNotOptimize(db);
    state.PauseTiming();
    if (db) db->reset();  // closing is not part of the open
    state.ResumeTiming();
  }
  state.counters["records"] = kRecords;
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

// The child's side of BM_OpenReadOnly200k_FreshProcess: one open, before
// anything else has used the heap, written out as "<nanoseconds> <faults>".
// With `small_pages` the process gets no huge pages, as on systems that
// have none.
int ColdOpen(const char* path, bool small_pages) {
  if (small_pages && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("prctl");
    return 1;
  }
  long before = MinorFaults();
  auto start = std::chrono::steady_clock::now();
  auto db = jsondb::OpenReadOnly(path);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  long faults = MinorFaults() - before;
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  std::printf("%lld %ld\n", static_cast<long long>(ns), faults);
  return 0;
}

// Runs this program again to open the store once; false with a message when
// that did not work.
bool RunColdOpen(const std::string& path, bool small_pages, double* seconds, long* faults, std::string* err) {
  int fds[2];
  if (pipe(fds) != 0) return *err = "pipe failed", false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe";
  std::string flag = small_pages ? "--cold-open-small-pages" : "--cold-open";
  std::vector<char*> argv{self.data(), flag.data(), const_cast<char*>(path.c_str()), nullptr};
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lld %ld", &ns, faults) != 2) {
    return *err = "the child's open failed", false;
  }
  *seconds = static_cast<double>(ns) / 1e9;
  return true;
}

void FreshProcessLoop(benchmark::State& state, bool small_pages) {
  const std::string& path = F().path;
  std::vector<double> times;
  long faults = 0;
  for (auto _ : state) {
    double seconds = 0;
    long f = 0;
    std::string err;
    if (!RunColdOpen(path, small_pages, &seconds, &f, &err)) {
      state.SkipWithError(err.c_str());
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    faults += f;
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["best_ms"] = times.front() * 1e3;
  state.counters["median_ms"] = times[times.size() / 2] * 1e3;
  state.counters["page_faults"] = static_cast<double>(faults) / static_cast<double>(times.size());
  state.counters["records"] = kRecords;
}

void BM_OpenReadOnly200k_FreshProcess(benchmark::State& state) { FreshProcessLoop(state, false); }
BENCHMARK(BM_OpenReadOnly200k_FreshProcess)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_OpenReadOnly200k_FreshProcessSmallPages(benchmark::State& state) { FreshProcessLoop(state, true); }
BENCHMARK(BM_OpenReadOnly200k_FreshProcessSmallPages)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_OpenReadOnly200k(benchmark::State& state) { OpenLoop(state); }
BENCHMARK(BM_OpenReadOnly200k)->Unit(benchmark::kMillisecond);

void BM_OpenReadOnly200k_WarmHeap(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  OpenLoop(state);
}
BENCHMARK(BM_OpenReadOnly200k_WarmHeap)->Unit(benchmark::kMillisecond);

void BM_Get1KB(benchmark::State& state) {
  auto db = jsondb::OpenReadOnly(F().path);
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  size_t bytes = (*db)->GetRaw("SE", "4010_850_big").value_or("").size();
  for (auto _ : state) {
    Segment s;
    base::Error err = (*db)->Get("SE", "4010_850_big", &s);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["value_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Get1KB)->Unit(benchmark::kMicrosecond);

void BM_GetRaw1KB(benchmark::State& state) {
  auto db = jsondb::OpenReadOnly(F().path);
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto v = (*db)->GetRaw("SE", "4010_850_big");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetRaw1KB)->Unit(benchmark::kMicrosecond);

// Listing the keys of one bucket that match a pattern, which building a
// transaction set's schema does once per record kind and segment.
void BM_Keys33k(benchmark::State& state) {
  auto db = jsondb::OpenReadOnly(F().path);
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> keys = (*db)->Keys("SE", "4010_850_*");
    found = keys.size();
    benchmark::DoNotOptimize(keys);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_Keys33k)->Unit(benchmark::kMicrosecond);

// Opening a store of 100 000 buckets of one key each, beside a store of the
// same 100 000 keys in one bucket: finding a record's bucket at open must
// not cost more the more buckets there are.
struct BucketStores {
  files::testing::TempDir dir{"vn_bench_jsondb_buckets_"};
  std::string many = dir.At("many.jdb");
  std::string one = dir.At("one.jdb");
  static constexpr int kKeys = 100000;
  BucketStores() {
    for (bool spread : {true, false}) {
      auto db = jsondb::Open(spread ? many : one);
      if (!db) throw std::runtime_error(db.error().message());
      for (int i = 0; i < kKeys; ++i) {
        std::string name = fmt::format("b{:06d}", i);
        (*db)->Put(spread ? name : std::string("TR"), name, i);
      }
      (*db)->Close();
    }
  }
};

BucketStores& B() {
  static BucketStores* b = new BucketStores();
  return *b;
}

void OpenBuckets(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto db = jsondb::OpenReadOnly(path);
    if (!db) state.SkipWithError(db.error().message().c_str());
    benchmark::DoNotOptimize(db);
  }
  state.counters["keys"] = BucketStores::kKeys;
}

void BM_Open100kBuckets(benchmark::State& state) { OpenBuckets(state, B().many); }
BENCHMARK(BM_Open100kBuckets)->Unit(benchmark::kMillisecond);

void BM_Open100kKeysOneBucket(benchmark::State& state) { OpenBuckets(state, B().one); }
BENCHMARK(BM_Open100kKeysOneBucket)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--cold-open") == 0) return ColdOpen(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "--cold-open-small-pages") == 0) return ColdOpen(argv[2], true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
