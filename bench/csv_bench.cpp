// CSV throughput on job-log rows: the log reader goes through files of
// millions of rows.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/csv/csv.hpp"

namespace {

// Each job log holds this many records, and the item counters below take it as the rows per pass
// rather than counting them.
constexpr int kRows = 100000;

std::string JobLog() {
  std::string out;
  for (int i = 0; i < kRows; ++i) {
    // Every tenth row ends with a path holding a double quote and a comma, so the writer has to
    // quote that field; the second field keeps its padding spaces.
    std::vector<std::string> row = {"2026/12/16 02:05:09", " copy                           ",
                                    "C:\\edi\\in\\order_" + std::to_string(i) + ".edi",
                                    i % 10 == 0 ? "C:\\edi\\out\\a \"b\", c.edi" : "C:\\edi\\out"};
    (void)csv::AppendRecord(&out, row, {.use_crlf = true});
  }
  return out;
}

void BM_CsvReadViews(benchmark::State& state) {
  const std::string text = JobLog();
  // Kept outside the timed loop so the vector's storage is reused by every pass.
  std::vector<std::string_view> rec;
  for (auto _ : state) {
    csv::Reader r(text);
    // Each call that returns false counts a record; the first true result ends the pass.
    int rows = 0;
    while (!r.ReadViews(&rec)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CsvReadViews)->Unit(benchmark::kMillisecond);

void BM_CsvReadStream(benchmark::State& state) {
  const std::string text = JobLog();
  std::vector<std::string> rec;
  for (auto _ : state) {
    // The stream copies the whole text on each pass, and that copy is timed too.
    std::istringstream in(text);
    csv::Reader r(in);
    int rows = 0;
    while (!r.Read(&rec)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CsvReadStream)->Unit(benchmark::kMillisecond);

void BM_CsvWrite(benchmark::State& state) {
  const std::vector<std::string> row = {"2026/12/16 02:05:09", " copy                           ",
                                        "C:\\edi\\in\\order_1234.edi", "C:\\edi\\out\\a \"b\", c.edi"};
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < kRows; ++i) (void)csv::AppendRecord(&out, row, {.use_crlf = true});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Each pass rebuilds the same text, so the final size is the bytes of one pass.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);

}  // namespace
