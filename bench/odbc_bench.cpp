// Fetching 1 000 000 rows of five mixed columns (integer, bigint, double,
// varchar, timestamp) from a SQLite database through the ODBC driver and
// the SQL access layer, side by side with unixODBC's isql over the same
// query in the same run.
//
//   VN_BENCH_DIR  where the database goes (default: the system's temporary
//                 folder)
//
// Counters, each the seconds of the best whole fetch: fetch_s ours (every
// value converted and looked at), isql_s isql writing the rows to
// /dev/null; ratio is fetch_s / isql_s (0.5 = twice as fast as isql); load1
// is the machine's one-minute load average at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/sqldb/sqldb.hpp"
#include "lib/sys/random.hpp"
#include "pkg/odbc/driver.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr char kQuery[] = "SELECT i, b, f, v, ts FROM t";

std::string SqliteDriver() {
  for (const char* d : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/odbc", "/usr/lib64/odbc"}) {
    fs::path p = fs::path(d) / "libsqlite3odbc.so";
    if (fs::exists(p)) return p.string();
  }
  return "";
}

class Area {
 public:
  Area() {
    const char* env = std::getenv("VN_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    auto salt = sys::RandomBytes(6);
    std::string name = "vn_odbc_bench_";
    for (unsigned char c : salt.value_or(std::string(6, '\0'))) name += fmt::format("{:02x}", c);
    root_ = base / name;
    fs::create_directories(root_);
  }
  ~Area() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every row through the access layer, each value looked at.
double Fetch(const std::string& conn, int64_t* checksum) {
  auto t0 = Clock::now();
  auto db = sqldb::Open("odbc", conn);
  auto rows = db->Query({}, kQuery);
  if (!rows) throw std::runtime_error(rows.error().message());
  int64_t sum = 0, n = 0;
  while (rows->Next()) {
    auto v = rows->Values();
    sum += std::get<int32_t>(v[0]) + std::get<int64_t>(v[1]) + static_cast<int64_t>(std::get<double>(v[2]));
    sum += static_cast<int64_t>(std::get<sqldb::Bytes>(v[3]).data.size());
    sum += std::get<base::TimePoint>(v[4]).time_since_epoch().count() & 1;
    ++n;
  }
  if (rows->Err()) throw std::runtime_error(rows->Err().message());
  if (n != kRows) throw std::runtime_error("short fetch");
  *checksum = sum;
  return Seconds(Clock::now() - t0);
}

double Isql(const fs::path& dir, const std::string& conn) {
  fs::path q = dir / "query.sql";
  std::ofstream(q) << kQuery << "\n";
  std::string cmd = fmt::format("isql -k '{}' -b -d'|' < '{}' > /dev/null", conn, q.string());
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("isql failed");
  return Seconds(Clock::now() - t0);
}

void BM_FetchBesideIsql(benchmark::State& state) {
  const std::string driver = SqliteDriver();
  if (driver.empty()) {
    state.SkipWithError("the SQLite ODBC driver is not installed (package libsqliteodbc)");
    return;
  }
  Area area;
  // The driver by name, from a list of our own, for both sides.
  std::ofstream(area.root() / "odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
  std::ofstream(area.root() / "odbc.ini") << "";
  setenv("ODBCSYSINI", area.root().c_str(), 1);
  if (base::Error err = odbc::Start()) {
    state.SkipWithError(err.message().c_str());
    return;
  }
  const fs::path db = area.root() / "bench.db";
  std::string make = fmt::format(
      "sqlite3 '{}' \"CREATE TABLE t (i INTEGER, b BIGINT, f DOUBLE, v VARCHAR(40), ts TIMESTAMP); "
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) "
      "INSERT INTO t SELECT x, x * 1000003, x * 0.25, 'order-' || x || '-' || hex(x), "
      "datetime(1700000000 + x, 'unixepoch') FROM c;\"",
      db.string(), kRows);
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("sqlite3 could not make the database (package sqlite3)");
    return;
  }
  const std::string conn = "Driver=SQLite3;Database=" + db.string();
  double best_fetch = 1e300, best_isql = 1e300;
  int64_t checksum = 0;
  int round = 0;
  for (auto _ : state) {
    double fetch = 0;
    // Each round starts with the other tool.
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        fetch = Fetch(conn, &checksum);
        best_fetch = std::min(best_fetch, fetch);
      } else {
        best_isql = std::min(best_isql, Isql(area.root(), conn));
      }
    }
    ++round;
    state.SetIterationTime(fetch);
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["fetch_s"] = best_fetch;
  state.counters["isql_s"] = best_isql;
  state.counters["ratio"] = best_fetch / best_isql;
  state.counters["load1"] = LoadAverage();
  state.SetItemsProcessed(int64_t{kRows} * state.iterations());
  state.SetLabel(fmt::format("{} rows of 5 columns", kRows));
}

BENCHMARK(BM_FetchBesideIsql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
