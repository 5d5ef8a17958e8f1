// The delivered standards databases as the validation meets them: the first
// LoadMetadata of a process for the largest transaction set of each release
// (most segment rows; loader thread and store open included), and the
// schema build of that set alone, again and again (FetchMetadata, without
// the cache). The counters give the set, its rows and the size of the
// database file.
//
// Each cold load is of another set than any benchmark before it in the
// process, so the schema cache has never seen it.
//
//   VN_BENCH_X12_DIR  the folder of the databases (default: the build's
//                     data/x12), to compare two versions of them
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "lib/files/path.hpp"
#include "pkg/jsondb/jsondb.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/validation.hpp"
#include "pkg/validstd/standard.hpp"

namespace {

// The databases beside the build's data, next to this program's folder.
std::string DbDir() {
  const char* dir = std::getenv("VN_BENCH_X12_DIR");
  return dir && *dir ? std::string(dir) : files::Join(files::ProgramsFolder(), "../data/x12");
}

struct Largest {
  std::string set;
  size_t rows = 0;
  double bytes = 0;
};

// The set of the release with the most segment rows.
Largest FindLargest(const std::string& release) {
  Largest out;
  const std::string path = files::Join(DbDir(), "x12_" + release + ".jdb");
  std::error_code ec;
  out.bytes = static_cast<double>(std::filesystem::file_size(files::Path(path), ec));
  auto db = jsondb::OpenReadOnly(path);
  if (!db) return out;
  std::map<std::string, size_t> rows;
  for (const std::string& key : (*db)->Keys("SE", release + "_*")) {
    const size_t a = key.find('_'), b = key.find('_', a + 1);
    ++rows[key.substr(a + 1, b - a - 1)];
  }
  for (const auto& [set, n] : rows) {
    if (n > out.rows) out = {set, n, out.bytes};
  }
  (*db)->Close();
  return out;
}

void Counters(benchmark::State& state, const Largest& l) {
  state.counters["set"] = std::stod(l.set);
  state.counters["rows"] = static_cast<double>(l.rows);
  state.counters["db_MB"] = l.bytes / 1e6;
}

void ColdLoad(benchmark::State& state, const std::string& release) {
  const Largest l = FindLargest(release);
  if (l.set.empty()) {
    state.SkipWithError("no database");
    return;
  }
  valid::SetStdDir(DbDir());
  for (auto _ : state) {
    valid::Validation v = valid::NewValidation();
    const auto t0 = std::chrono::steady_clock::now();
    auto m = v.LoadMetadata(release, std::stoi(l.set));
    const auto t1 = std::chrono::steady_clock::now();
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  Counters(state, l);
}

void BM_LoadMetadataColdLargest4010(benchmark::State& state) { ColdLoad(state, "4010"); }
BENCHMARK(BM_LoadMetadataColdLargest4010)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_LoadMetadataColdLargest5010(benchmark::State& state) { ColdLoad(state, "5010"); }
BENCHMARK(BM_LoadMetadataColdLargest5010)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void SchemaBuild(benchmark::State& state, const std::string& release) {
  const Largest l = FindLargest(release);
  for (auto _ : state) {
    auto s = validstd::OpenStandard(DbDir(), "x12", release);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    auto [meta, err] = s->FetchMetadata(l.set);
    s->Close();
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(meta);
  }
  Counters(state, l);
}

void BM_SchemaBuildLargest4010(benchmark::State& state) { SchemaBuild(state, "4010"); }
BENCHMARK(BM_SchemaBuildLargest4010)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_SchemaBuildLargest5010(benchmark::State& state) { SchemaBuild(state, "5010"); }
BENCHMARK(BM_SchemaBuildLargest5010)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
