// The lite translator over one large purchase order with a map of 200
// items: EDI to CSV, and the CSV that gives back to EDI, each a whole
// translation run (files read, output published). For scale, the same two
// files are also only read, segment by segment and record by record, with
// the readers the translation uses: the ratio of a translation to its read
// is what the matching, the scripts and the writing cost.
//
//   VN_BENCH_TRANSLATE_MB   size of the interchange in MB (default 100)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/csv/csv.hpp"
#include "lib/files/path.hpp"
#include "lib/parser/x12.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() /
          fmt::format("vn_translate_bench_{}", std::chrono::steady_clock::now().time_since_epoch().count());
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "flat");
    fs::create_directories(dir / "out");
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
  const char* mb = std::getenv("VN_BENCH_TRANSLATE_MB");
  const long n = mb ? std::atol(mb) : 100;
  return static_cast<std::size_t>(n > 0 ? n : 100) * 1000 * 1000;
}

// The segments of the map with their element counts, by loop: the header
// (from ISA), the parties, the lines and the summary: 40 segments and 160
// elements, 200 items.
struct Seg {
  const char* tag;
  int elems;
  const char* loop;  // the record key of a loop start
};
const std::vector<Seg> kSegs = {
    {"ISA", 16, "Header"}, {"GS", 8, nullptr},   {"ST", 2, nullptr},  {"BEG", 5, nullptr},   {"CUR", 2, nullptr},
    {"REF", 3, nullptr},   {"PER", 6, nullptr},  {"FOB", 3, nullptr}, {"ITD", 8, nullptr},   {"DTM", 2, nullptr},
    {"TD5", 5, nullptr},   {"N9", 2, nullptr},   {"MSG", 1, nullptr}, {"N1", 4, "Party"},    {"N2", 1, nullptr},
    {"N3", 2, nullptr},    {"N4", 4, nullptr},   {"PER", 4, nullptr}, {"PO1", 11, "Line"},   {"CUR", 2, nullptr},
    {"PO3", 4, nullptr},   {"PID", 5, nullptr},  {"PO4", 6, nullptr}, {"REF", 3, nullptr},   {"DTM", 2, nullptr},
    {"TD5", 5, nullptr},   {"SAC", 5, nullptr},  {"N9", 2, nullptr},  {"MSG", 1, nullptr},   {"SCH", 6, nullptr},
    {"TXI", 4, nullptr},   {"QTY", 2, nullptr},  {"MEA", 4, nullptr}, {"PKG", 5, nullptr},   {"SLN", 5, nullptr},
    {"CTT", 2, "Summary"},
    {"AMT", 2, nullptr},   {"SE", 2, nullptr},   {"GE", 2, nullptr},  {"IEA", 2, nullptr},
};

std::string MapText(bool to_edi) {
  std::string m = fmt::format("bench,Orders,{},X12,csv,004010,850,true,,~,*,>,\n", to_edi ? "output" : "input");
  int id = 1;
  int items = 0;
  for (const Seg& s : kSegs) {
    m += fmt::format("{},S,{},{},,0,{},{}\n", id++, s.tag, s.tag, s.loop ? "-1" : "",
                     s.loop ? fmt::format("[{}]", s.loop) : "");
    ++items;
    for (int e = 1; e <= s.elems; ++e) {
      const std::string name = fmt::format("{}{:02d}", s.tag, e);
      std::string fn;
      if (to_edi && name == "SE01") fn = "SE_Count";
      if (to_edi && name == "GE01") fn = "GE_Count";
      if (to_edi && name == "IEA01") fn = "IEA_Count";
      m += fmt::format("\"    {}\",E,,{},{},0,,[{}]\n", id++, name, fn, name);
      ++items;
    }
  }
  if (items != 200) std::abort();
  return m;
}

std::string Segment(const Seg& s, long n) {
  std::string out = s.tag;
  for (int e = 1; e <= s.elems; ++e) out += fmt::format("*{}{}", s.tag[0], (n + e) % 1000);
  out += "~\n";
  return out;
}

// One interchange of one purchase order whose line loop repeats until the
// file reaches the size asked for.
const fs::path& Interchange() {
  static const fs::path path = [] {
    const fs::path p = scratch().dir / "in" / "orders.edi";
    std::ofstream out(p, std::ios::binary);
    std::string buf =
        "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*>~\n"
        "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\nST*850*0001~\n";
    std::size_t total = 0;
    long segs = 1;
    auto range = [&](std::size_t from, std::size_t to, long n) {
      for (std::size_t i = from; i < to; ++i) {
        buf += Segment(kSegs[i], n);
        ++segs;
      }
    };
    range(3, 13, 0);
    range(13, 18, 1);
    range(13, 18, 2);
    long line = 0;
    while (total + buf.size() < TargetBytes()) {
      range(18, 35, ++line);
      if (buf.size() > (1u << 20)) {
        out << buf;
        total += buf.size();
        buf.clear();
      }
    }
    buf += fmt::format("CTT*{}*1~\nAMT*TT*100~\nSE*{}*0001~\nGE*1*1~\nIEA*1*000000001~\n", line, segs + 3);
    out << buf;
    return p;
  }();
  return path;
}

mapping::Map LoadMap(bool to_edi) {
  const fs::path p = scratch().dir / (to_edi ? "from_csv.vnmap" : "to_csv.vnmap");
  std::ofstream(p, std::ios::binary) << MapText(to_edi);
  auto m = mapping::LoadFile(files::Utf8(p));
  if (!m) std::abort();
  return std::move(*m);
}

void Clear(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}

void BM_EDIToCSV(benchmark::State& state) {
  const fs::path in = Interchange();
  mapping::Map mp = LoadMap(false);
  const std::string out = files::Utf8(scratch().dir / "flat" / "$inputfile.csv");
  for (auto _ : state) {
    Clear(scratch().dir / "flat");
    mapping::RunResult res = mp.Run(files::Utf8(in), out);
    if (res.Err) state.SkipWithError(res.Err.message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
  state.counters["csv_MB"] = static_cast<double>(fs::file_size(scratch().dir / "flat" / "orders.csv")) / 1e6;
}
BENCHMARK(BM_EDIToCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The CSV records of the interchange, made once by a translation.
const fs::path& Records() {
  static const fs::path path = [] {
    const fs::path csv = scratch().dir / "in" / "orders.csv";
    mapping::Map to = LoadMap(false);
    mapping::RunResult res = to.Run(files::Utf8(Interchange()), files::Utf8(scratch().dir / "in" / "$inputfile.csv"));
    if (res.Err || !fs::exists(csv)) std::abort();
    return csv;
  }();
  return path;
}

void BM_CSVToEDI(benchmark::State& state) {
  const fs::path csv = Records();
  mapping::Map mp = LoadMap(true);
  const std::string out = files::Utf8(scratch().dir / "out" / "$inputfile.edi");
  for (auto _ : state) {
    Clear(scratch().dir / "out");
    mapping::RunResult res = mp.Run(files::Utf8(csv), out);
    if (res.Err) state.SkipWithError(res.Err.message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(csv)));
  state.counters["edi_MB"] = static_cast<double>(fs::file_size(scratch().dir / "out" / "orders.edi")) / 1e6;
}
BENCHMARK(BM_CSVToEDI)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The interchange only read by the X12 segment reader.
void BM_ReadX12(benchmark::State& state) {
  const fs::path in = Interchange();
  std::size_t segments = 0;
  for (auto _ : state) {
    std::ifstream f(in, std::ios::binary);
    parser::X12 r(f);
    segments = 0;
    while (r.Scan()) segments += r.Segment().Elems.size() > 0;
    if (r.Err()) state.SkipWithError(r.Err().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_ReadX12)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The CSV records only read by the CSV reader, as views.
void BM_ReadCSV(benchmark::State& state) {
  const fs::path csv = Records();
  std::size_t records = 0;
  for (auto _ : state) {
    std::ifstream f(csv, std::ios::binary);
    csv::ReaderOptions opts;
    opts.fields_per_record = -1;
    csv::Reader r(f, opts);
    std::vector<std::string_view> rec;
    records = 0;
    for (;;) {
      base::Error e = r.ReadViews(&rec);
      if (base::Is(e, csv::End())) break;
      if (e) {
        state.SkipWithError(e.message().c_str());
        break;
      }
      ++records;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(csv)));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReadCSV)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
