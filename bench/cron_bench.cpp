// The next-time search of the 33 preset schedules, side by side with
// python3-croniter on the same texts and the same start times (UTC).
//
// Each benchmark steps one preset from a set of start times, a number of
// successive next times from each; its counters give croniter's time for one
// get_next over the same walk and the ratio of the two. Before timing, the
// times of both are compared on the whole walk: a preset whose times differ
// fails with the first difference. Without /usr/bin/python3 and
// python3-croniter the comparison is skipped with a message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/cron/cron.hpp"
#include "pkg/serv/schedule_times.hpp"

namespace {

namespace fs = std::filesystem;
using base::TimePoint;

constexpr int kSteps = 50;
constexpr int kStarts = 20;

std::vector<int64_t> Starts() {
  std::vector<int64_t> out;
  // From 1 January 2026, about every 18 days, at odd seconds.
  for (int i = 0; i < kStarts; ++i) out.push_back(1767225600 + int64_t{i} * 1572917);
  return out;
}

struct Peer {
  std::string skipped;                    // why there is no comparison
  std::vector<std::vector<int64_t>> next;  // per preset, the whole walk
  std::vector<double> ns;                  // per preset, one get_next
};

const Peer& GetPeer() {
  static const Peer peer = [] {
    setenv("TZ", "UTC0", 1);
    tzset();
    Peer p;
    const std::string python = "/usr/bin/python3";
    const fs::path script = fs::path(__FILE__).parent_path() / "cron_croniter.py";
    if (!fs::exists(python) || std::system((python + " -c 'import croniter' 2>/dev/null").c_str()) != 0) {
      p.skipped = "python3-croniter not installed (scripts/bootstrap installs it)";
      return p;
    }
    nlohmann::json req;
    for (const auto& row : serv::ScheduleTimes) req["crons"].push_back(std::string(row.Cron));
    req["starts"] = Starts();
    req["steps"] = kSteps;
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const fs::path in = dir / ("vn_cron_bench_req_" + tag + ".json");
    const fs::path out = dir / ("vn_cron_bench_resp_" + tag + ".json");
    std::ofstream(in) << req.dump();
    int rc = std::system((python + " " + script.string() + " < " + in.string() + " > " + out.string()).c_str());
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    fs::remove(in);
    fs::remove(out);
    if (rc != 0) {
      p.skipped = "cron_croniter.py failed";
      return p;
    }
    auto resp = nlohmann::json::parse(text.str());
    p.next = resp["next"].get<std::vector<std::vector<int64_t>>>();
    p.ns = resp["ns_per_next"].get<std::vector<double>>();
    return p;
  }();
  return peer;
}

// Our walk of one preset, the same as the peer's.
std::vector<int64_t> Walk(const cron::Schedule& s) {
  std::vector<int64_t> out;
  for (int64_t start : Starts()) {
    TimePoint t{std::chrono::seconds(start)};
    for (int i = 0; i < kSteps; ++i) {
      t = s.Next(t);
      out.push_back(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    }
  }
  return out;
}

void BM_Next(benchmark::State& state) {
  const auto row = static_cast<size_t>(state.range(0));
  const auto& preset = serv::ScheduleTimes[row];
  const Peer& peer = GetPeer();
  auto parsed = cron::Parse(preset.Cron);
  if (!parsed) {
    state.SkipWithError(parsed.error().message().c_str());
    return;
  }
  const cron::Schedule& s = **parsed;
  if (peer.skipped.empty()) {
    std::vector<int64_t> ours = Walk(s);
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] != peer.next[row][i]) {
        state.SkipWithError(fmt::format("\"{}\" step {}: ours {} croniter {}", preset.Cron, i, ours[i],
                                        peer.next[row][i]).c_str());
        return;
      }
    }
  }
  const std::vector<int64_t> starts = Starts();
  size_t si = 0;
  int k = 0;
  TimePoint t{std::chrono::seconds(starts[0])};
  int64_t n = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    t = s.Next(t);
    benchmark::DoNotOptimize(t);
    if (++k == kSteps) {
      k = 0;
      si = (si + 1) % starts.size();
      t = TimePoint{std::chrono::seconds(starts[si])};
    }
    ++n;
  }
  double ours_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(n);
  state.SetLabel(std::string(preset.Cron));
  if (!peer.skipped.empty()) {
    state.SetLabel(std::string(preset.Cron) + " (" + peer.skipped + ")");
    return;
  }
  state.counters["croniter_ns"] = peer.ns[row];
  state.counters["ratio"] = peer.ns[row] / ours_ns;
}

BENCHMARK(BM_Next)->DenseRange(0, static_cast<int>(serv::ScheduleTimes.size()) - 1);

}  // namespace
