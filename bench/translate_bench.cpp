// The lite translator over one large purchase order with a map of 200
// items: EDI to CSV, and the CSV that gives back to EDI, each a whole
// translation run (files read, output published). For scale, the same two
// files are also only read, segment by segment and record by record, with
// the readers the translation uses: the ratio of a translation to its read
// is what the matching, the scripts and the writing cost. The goal for each
// direction (EDI to CSV and back, EDI to XML and back) is 100 MB/s or more.
//
//   VN_BENCH_TRANSLATE_MB   size of the interchange in MB (default 100; the
//                           XML runs take a tenth of it)
//
// And the memory one long value costs (Linux): one element of 100 MiB from
// EDI to CSV and to XML, one field of 50 MiB from CSV and from XML to EDI,
// each a whole translation run; the counter peak_over_value is the growth
// of the process's peak resident memory during the run over the value's
// size (1 is the value held once).
//
//   VN_BENCH_LONG_MIB       size of the long element in MiB (default 100;
//                           the long field is half of it)
#include <benchmark/benchmark.h>

#include <algorithm>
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
// file reaches `bytes`.
fs::path MakeInterchange(const std::string& name, std::size_t bytes) {
  {
    const fs::path p = scratch().dir / "in" / name;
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
    while (total + buf.size() < bytes) {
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
  }
}

const fs::path& Interchange() {
  static const fs::path path = MakeInterchange("orders.edi", TargetBytes());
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

// XML records are five times the size of the segments they hold, and the
// flat XML reader holds a whole document: the XML runs use an interchange
// of a tenth of the size.
void BM_EDIToXML(benchmark::State& state) {
  const fs::path in = MakeInterchange("orders_x.edi", TargetBytes() / 10);
  mapping::Map mp = LoadMap(false);
  mp.FlatFormat = "xml";
  const std::string out = files::Utf8(scratch().dir / "in" / "$inputfile.xml");
  for (auto _ : state) {
    fs::remove(scratch().dir / "in" / "orders_x.xml");
    mapping::RunResult res = mp.Run(files::Utf8(in), out);
    if (res.Err) state.SkipWithError(res.Err.message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(in)));
  state.counters["xml_MB"] = static_cast<double>(fs::file_size(scratch().dir / "in" / "orders_x.xml")) / 1e6;
}
BENCHMARK(BM_EDIToXML)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_XMLToEDI(benchmark::State& state) {
  const fs::path xml = scratch().dir / "in" / "orders_x.xml";
  if (!fs::exists(xml)) {
    state.SkipWithError("no XML records: BM_EDIToXML makes them");
    return;
  }
  mapping::Map mp = LoadMap(true);
  mp.FlatFormat = "xml";
  const std::string out = files::Utf8(scratch().dir / "out" / "$inputfile.edi");
  for (auto _ : state) {
    Clear(scratch().dir / "out");
    mapping::RunResult res = mp.Run(files::Utf8(xml), out);
    if (res.Err) state.SkipWithError(res.Err.message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(xml)));
  state.counters["edi_MB"] = static_cast<double>(fs::file_size(scratch().dir / "out" / "orders_x.edi")) / 1e6;
}
BENCHMARK(BM_XMLToEDI)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

std::size_t LongBytes() {
  const char* mb = std::getenv("VN_BENCH_LONG_MIB");
  const long n = mb ? std::atol(mb) : 100;
  return static_cast<std::size_t>(n > 0 ? n : 100) << 20;
}

// Writes `n` bytes of `c` to `out` a block at a time.
void WriteRun(std::ofstream& out, std::size_t n, char c) {
  const std::string block(1 << 20, c);
  for (std::size_t i = 0; i < n; i += block.size()) out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), n - i)));
}

// A map of one loop: the envelope unmapped, BIN mapped with its two
// elements (from EDI), or ISA, BIN and IEA written from one record (to
// EDI).
std::string LongValueMap(bool to_edi, const std::string& flat) {
  if (!to_edi) {
    return fmt::format("m,Long,input,X12,{},4010,275,false,,~,*,:,\n"
                       "1,S,ISA,ISA,,0,,\n2,S,GS,GS,,0,,\n3,S,ST,ST,,0,,\n"
                       "4,S,BIN,BIN,,0,-1,[Data]\n\"    5\",E,,BIN01,,0,,[Size]\n\"    6\",E,,BIN02,,0,,[Bytes]\n"
                       "7,S,SE,SE,,0,,\n8,S,GE,GE,,0,,\n9,S,IEA,IEA,,0,,\n",
                       flat);
  }
  return fmt::format("m,Long,output,X12,{},4010,275,false,,~,*,:,\n"
                     "1,S,ST,ST,,0,-1,[Data]\n\"    2\",E,850,ST01,,0,,\n"
                     "3,S,BIN,BIN,,0,,\n\"    4\",E,,BIN01,,0,,[Size]\n\"    5\",E,,BIN02,,0,,[Bytes]\n",
                     flat);
}

// One translation run of `in` with the map text `map`; the peak memory's
// growth during the run over `value` bytes.
void LongValueRun(benchmark::State& state, const std::string& map, const fs::path& in, const std::string& ext,
                  std::size_t value) {
  const fs::path mp_path = scratch().dir / ("long_" + ext + ".vnmap");
  std::ofstream(mp_path, std::ios::binary) << map;
  auto loaded = mapping::LoadFile(files::Utf8(mp_path));
  if (!loaded) {
    state.SkipWithError(loaded.error().message().c_str());
    return;
  }
  mapping::Map mp = std::move(*loaded);
  const fs::path out_dir = scratch().dir / ("long_out_" + ext);
  fs::create_directories(out_dir);
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Clear(out_dir);
    ResetPeakRss();
    const long before = PeakRssKb();
    state.ResumeTiming();
    mapping::RunResult res = mp.Run(files::Utf8(in), files::Utf8(out_dir / ("$inputfile." + ext)));
    if (res.Err) state.SkipWithError(res.Err.message().c_str());
    ratio = static_cast<double>(PeakRssKb() - before) * 1024.0 / static_cast<double>(value);
  }
  std::size_t out_bytes = 0;
  for (const auto& e : fs::directory_iterator(out_dir)) out_bytes += static_cast<std::size_t>(e.file_size());
  state.counters["value_MiB"] = static_cast<double>(value) / (1 << 20);
  state.counters["out_MiB"] = static_cast<double>(out_bytes) / (1 << 20);
  state.counters["peak_over_value"] = ratio;
}

// An interchange whose one BIN segment holds an element of `n` bytes.
const fs::path& LongInterchange() {
  static const fs::path path = [] {
    const fs::path p = scratch().dir / "in" / "long.edi";
    std::ofstream out(p, std::ios::binary);
    const std::size_t n = LongBytes();
    out << "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
        << "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\nST*275*0001~\nBIN*" << n << "*";
    WriteRun(out, n, 'x');
    out << "~\nSE*3*0001~\nGE*1*1~\nIEA*1*000000001~\n";
    return p;
  }();
  return path;
}

void BM_LongElementToCSV(benchmark::State& state) {
  LongValueRun(state, LongValueMap(false, "csv"), LongInterchange(), "csv", LongBytes());
}
BENCHMARK(BM_LongElementToCSV)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LongElementToXML(benchmark::State& state) {
  LongValueRun(state, LongValueMap(false, "xml"), LongInterchange(), "xml", LongBytes());
}
BENCHMARK(BM_LongElementToXML)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LongFieldCSVToEDI(benchmark::State& state) {
  const std::size_t n = LongBytes() / 2;
  static const fs::path in = [n] {
    const fs::path p = scratch().dir / "in" / "long_field.csv";
    std::ofstream out(p, std::ios::binary);
    out << "Data," << n << ",";
    WriteRun(out, n, 'x');
    out << "\n";
    return p;
  }();
  LongValueRun(state, LongValueMap(true, "csv"), in, "edi", n);
}
BENCHMARK(BM_LongFieldCSVToEDI)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LongFieldXMLToEDI(benchmark::State& state) {
  const std::size_t n = LongBytes() / 2;
  static const fs::path in = [n] {
    const fs::path p = scratch().dir / "in" / "long_field.xml";
    std::ofstream out(p, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<edi>\n<Data>\n  <Size>" << n << "</Size>\n  <Bytes>";
    WriteRun(out, n, 'x');
    out << "</Bytes>\n</Data>\n</edi>\n";
    return p;
  }();
  LongValueRun(state, LongValueMap(true, "xml"), in, "edi", n);
}
BENCHMARK(BM_LongFieldXMLToEDI)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
