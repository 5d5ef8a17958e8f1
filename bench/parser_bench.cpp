// The X12 reader and the splitter over one large interchange, and node-x12
// reading the same file in the same run; the splitter over many small inputs
// for its memory; the flat XML reader over a tag of many attributes.
//
//   VN_BENCH_X12_MB         size of the interchange in MB (default 100)
//   VN_BENCH_NODE_DOCUMENT  set: node-x12 also parses the whole file into its
//                           object model (minutes and some 60 times the
//                           file's size in memory)
//
// node-x12 comes from scripts/npm-deps; without it (or without node) that
// comparison is skipped with a message. Where node and the packages are is
// told by the target vn::x12split_node.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/parser/flat_xml.hpp"
#include "lib/parser/x12.hpp"
#include "pkg/x12split/splitter.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of its own for the run's files, removed at exit.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / fmt::format("vn_parser_bench_{}", std::chrono::steady_clock::now().time_since_epoch().count());
    fs::create_directories(dir);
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
  const char* mb = std::getenv("VN_BENCH_X12_MB");
  const long n = mb ? std::atol(mb) : 100;
  return static_cast<std::size_t>(n > 0 ? n : 100) * 1000 * 1000;
}

// Purchase orders of `lines` items (three segments each), LF after every
// terminator, until the file reaches `bytes` (one set at least).
std::string WriteInterchange(const fs::path& path, std::size_t bytes, int lines = 600) {
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  buf += "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\n";
  buf += "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\n";
  std::size_t total = 0;
  int sets = 0;
  do {
    ++sets;
    int segs = 0;
    auto seg = [&](const std::string& s) {
      buf += s;
      buf += "~\n";
      ++segs;
    };
    seg(fmt::format("ST*850*{:04}", sets % 10000));
    seg(fmt::format("BEG*00*SA*PO{}**20200101", sets));
    seg("REF*DP*038");
    seg("N1*ST*SHIP TO NAME*92*1234");
    for (int i = 1; i <= lines; ++i) {
      seg(fmt::format("PO1*{}*10*EA*9.95**VP*ITEM{:05}*BP*BUYER{}", i, i, i));
      seg(fmt::format("PID*F****DESCRIPTION OF ITEM {}", i));
      seg("SDQ*EA*92*0001:A*5*0002:B*5");
    }
    seg(fmt::format("CTT*{}", lines));
    seg(fmt::format("SE*{}*{:04}", segs + 1, sets % 10000));
    if (buf.size() > (1 << 20)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      total += buf.size();
      buf.clear();
    }
  } while (total + buf.size() < bytes);
  buf += fmt::format("GE*{}*1~\nIEA*1*000000001~\n", sets);
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return files::Utf8(path);
}

const std::string& BigFile() {
  static const std::string path = WriteInterchange(scratch().dir / "big.edi", TargetBytes());
  return path;
}

std::size_t FileSize(const std::string& p) { return static_cast<std::size_t>(fs::file_size(files::Path(p))); }

// Reads every segment; returns the number of elements seen.
std::size_t ReadAll(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  parser::X12 r(in);
  std::size_t elems = 0;
  while (r.Scan()) elems += r.Segment().Elems.size();
  if (r.Err()) std::fprintf(stderr, "read: %s\n", r.Err().message().c_str());
  return elems;
}

// The same with the elements as views into the segment: the bytes of every
// element are looked at (their lengths summed), none is copied.
std::size_t ReadViews(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  parser::X12 r(in);
  r.UseViews();
  std::size_t elems = 0;
  std::size_t bytes = 0;
  while (r.Scan()) {
    const auto views = r.Views();
    elems += views.size();
    for (const parser::ElementView& v : views) bytes += v.Text.size();
  }
  if (r.Err()) std::fprintf(stderr, "read: %s\n", r.Err().message().c_str());
  return elems + bytes;
}

// The reader that copies every element into a string slot.
void BM_X12Reader(benchmark::State& state) {
  const std::string& path = BigFile();
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}
BENCHMARK(BM_X12Reader)->Unit(benchmark::kMillisecond)->MinTime(2);

// The reader that hands out views: what the translation and the splitter
// read with. The goal is 500 MB/s or more, for BM_Splitter too.
void BM_X12ReaderViews(benchmark::State& state) {
  const std::string& path = BigFile();
  for (auto _ : state) benchmark::DoNotOptimize(ReadViews(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}
BENCHMARK(BM_X12ReaderViews)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Splitter(benchmark::State& state) {
  const std::string& path = BigFile();
  const fs::path out = scratch().dir / "split";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    x12split::Splitter s;
    auto got = s.Write({}, path, files::Utf8(out));
    if (got.err) state.SkipWithError(got.err.message().c_str());
    state.counters["files"] = got.count;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}
BENCHMARK(BM_Splitter)->Unit(benchmark::kMillisecond)->MinTime(2);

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

// One segment of 20 MB (a BIN of binary data) between two short ones: the
// reader's peak memory over the file's size, which the copying reader's Raw
// and its elements each hold once.
void X12LongSegment(benchmark::State& state, bool views) {
  const std::size_t n = 20u * 1000 * 1000;
  static const std::string path = [n] {
    const fs::path p = scratch().dir / "long.edi";
    std::ofstream out(p, std::ios::binary);
    out << "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *200101*1253*U*00401*000000001*0*P*:~\n"
        << "GS*PO*SENDER*RECEIVER*20200101*1253*1*X*004010~\nST*275*0001~\nBIN*" << n << "*";
    const std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < n; i += block.size()) out << block.substr(0, std::min(block.size(), n - i));
    out << "~\nSE*3*0001~\nGE*1*1~\nIEA*1*000000001~\n";
    return files::Utf8(p);
  }();
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeakRss();
    const long before = PeakRssKb();
    state.ResumeTiming();
    benchmark::DoNotOptimize(views ? ReadViews(path) : ReadAll(path));
    ratio = static_cast<double>(PeakRssKb() - before) * 1024.0 / static_cast<double>(n);
  }
  state.counters["peak_over_segment"] = ratio;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}
void BM_X12LongSegment(benchmark::State& state) { X12LongSegment(state, false); }
BENCHMARK(BM_X12LongSegment)->Unit(benchmark::kMillisecond)->Iterations(3);
// Read as views the segment stands in memory once.
void BM_X12LongSegmentViews(benchmark::State& state) { X12LongSegment(state, true); }
BENCHMARK(BM_X12LongSegmentViews)->Unit(benchmark::kMillisecond)->Iterations(3);

// A flat XML document whose one element carries 2.3 MB of attributes (some
// 200 000): its load is in proportion to its size.
void BM_FlatXMLManyAttributes(benchmark::State& state) {
  std::string doc = "<edi><r";
  for (int i = 0; doc.size() < 2'300'000; ++i) doc += fmt::format(" a{}=\"v\"", i);
  doc += "><x>1</x></r></edi>";
  for (auto _ : state) {
    std::istringstream in(doc);
    parser::FlatXML r(in);
    std::size_t n = 0;
    while (r.Scan()) ++n;
    if (r.Err()) state.SkipWithError(r.Err().message().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_FlatXMLManyAttributes)->Unit(benchmark::kMillisecond);

// The one-minute load average (Linux); 0 where it cannot be read.
[[maybe_unused]] double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// node-x12 reads the same file; our reader reads it again right after, and
// the ratio of the two speeds is reported. Mode "stream" is node-x12's
// streaming parser (segments one at a time, like ours), "document" its
// parse of the whole file into its object model.
void NodeX12Comparison(benchmark::State& state, const char* mode) {
#ifndef VN_NODE
  (void)mode;
  state.SkipWithError("node is not available to this build");
  return;
#else
  const std::string modules = VN_NODE_MODULES;
  if (!fs::exists(fs::path(modules) / "node-x12" / "package.json")) {
    state.SkipWithError("node-x12 is not installed; run scripts/npm-deps");
    return;
  }
  if (std::string(mode) == "document" && std::getenv("VN_BENCH_NODE_DOCUMENT") == nullptr) {
    state.SkipWithError("set VN_BENCH_NODE_DOCUMENT to time node-x12's whole-file parse");
    return;
  }
  const std::string& path = BigFile();
  const fs::path report = scratch().dir / "node.txt";
  for (auto _ : state) {
    const std::string cmd = fmt::format("NODE_PATH='{}' '{}' --max-old-space-size=16384 '{}' '{}' {} > '{}'", modules,
                                        VN_NODE, VN_NODE_SCRIPT, path, mode, report.string());
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("node-x12 failed");
      return;
    }
    double bytes = 0, segments = 0, seconds = 0;
    std::ifstream in(report);
    in >> bytes >> segments >> seconds;
    // Our reader's best of three passes, as the node side is one warm run.
    double ours = 1e30;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ReadAll(path));
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["node_MBps"] = bytes / seconds / 1e6;
    // On a shared machine the ratio moves with the load; it is shown beside.
    state.counters["load1"] = LoadAverage();
    state.counters["reader_MBps"] = bytes / ours / 1e6;
    state.counters["ratio"] = seconds / ours;
  }
#endif
}
BENCHMARK_CAPTURE(NodeX12Comparison, stream, "stream")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(NodeX12Comparison, document, "document")->Unit(benchmark::kSecond)->Iterations(1);

// Resident memory in kB (Linux); 0 where it cannot be read.
long RssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return resident * 4;
}

// 1 000 inputs of 10 small sets each in one Write: memory stays flat, and every
// input is closed when its split ends.
void BM_SplitterManyInputs(benchmark::State& state) {
  const fs::path in = scratch().dir / "many";
  const fs::path out = scratch().dir / "many_out";
  fs::create_directories(in);
  std::string one;
  {
    const fs::path tmp = scratch().dir / "one.edi";
    WriteInterchange(tmp, 4000, 3);
    std::ifstream f(tmp, std::ios::binary);
    one.assign(std::istreambuf_iterator<char>(f), {});
  }
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(in / fmt::format("in{:04}.edi", i), std::ios::binary) << one;
  }
  long first = 0, last = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    x12split::Splitter s;
    auto got = s.Write({}, files::Utf8(in / "*.edi"), files::Utf8(out));
    if (got.err) state.SkipWithError(got.err.message().c_str());
    last = RssKb();
    if (first == 0) first = last;
  }
  state.counters["rss_kB"] = static_cast<double>(last);
  state.counters["rss_growth_kB"] = static_cast<double>(last - first);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SplitterManyInputs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
