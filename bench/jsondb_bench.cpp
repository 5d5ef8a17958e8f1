// The standards store: opening a store of 200 000 records read-only (the
// scan that builds the key directory), and fetching one 1 KB value with its
// decoding into a record.
//
// The open is measured twice: as a program meets it (the directory's memory
// is fresh from the system each time, so every page is faulted in), and with
// the allocator told to keep freed memory, which leaves the store's own work.
// On virtual machines a page fault can cost tens of microseconds, and then
// the first figure is mostly the machine's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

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

}  // namespace
