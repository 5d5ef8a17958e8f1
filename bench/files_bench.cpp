// Listing a large folder by pattern: Glob over 100 000 entries, and the
// matching alone over the same names.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "lib/base/log.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"

namespace {

constexpr int kEntries = 100000;

std::string EntryName(int i) {
  // Half of them match "*.edi"; the names are not made in sorted order.
  int k = (i * 7919) % kEntries;
  return "in_" + std::to_string(k) + ((k % 2) ? ".edi" : ".txt");
}

// The folder is made once for every benchmark of the program.
const files::testing::TempDir& BigFolder() {
  static files::testing::TempDir* dir = [] {
    auto* d = new files::testing::TempDir("vn_bench_glob_");
    for (int i = 0; i < kEntries; ++i) {
      std::ofstream(files::Path(d->At(EntryName(i))), std::ios::binary);
    }
    return d;
  }();
  return *dir;
}

struct RemoveAtExit {
  ~RemoveAtExit() {
    // Static destruction: the benchmarks are over, the folder can go.
    std::error_code ec;
    std::filesystem::remove_all(files::Path(BigFolder().path()), ec);
  }
};

void BM_Glob100k(benchmark::State& state) {
  static RemoveAtExit cleanup;
  const std::string& folder = BigFolder().path();
  std::size_t found = 0;
  for (auto _ : state) {
    auto names = files::Glob(folder, "*.edi");
    if (!names) {
      state.SkipWithError(names.error().message().c_str());
      return;
    }
    found = names->size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Glob100k)->Unit(benchmark::kMillisecond);

void BM_Match100k(benchmark::State& state) {
  std::vector<std::string> names;
  names.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) names.push_back(EntryName(i));
  const char* pattern = state.range(0) == 0 ? "*.edi" : "in_[0-9]*[13579].e?i";
  for (auto _ : state) {
    std::size_t n = 0;
    for (const std::string& name : names) n += files::Match(pattern, name).value_or(false) ? 1 : 0;
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(pattern);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Match100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
