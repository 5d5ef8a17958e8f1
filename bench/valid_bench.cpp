// The check of one file (MainValidate) against the delivered standards
// databases: a purchase order of 100 000 item loops and a claim file of
// several MB, in segments per second; building the claim's schema from
// its database, what a schema load costs the first time a process meets a
// transaction set; and whole runs (Execute) with a 997 and an HTML report
// per file: over 1 000 small files (files per second) and over one file of
// about 100 MB (MB per second), and over 1 000 small files with a 997 each
// that go to the success folder (the validator task's usual path); and a
// ship notice of 1 MB and of 4 MB whose
// item levels name parents that do not exist, so that the two figures in
// segments per second show whether the HL check stays linear.
//
//   VN_BENCH_PO_LINES   item loops of the purchase order (default 100000)
//   VN_BENCH_CLAIMS     patients (one claim of four lines each) of the claim
//                       file (default 20000)
//   VN_BENCH_SMALL_FILES  files of the run over small files (default 1000)
//   VN_BENCH_BIG_SETS     transaction sets of 100 item loops in the big
//                         file (default 10000, about 100 MB)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "pkg/valid/runner.hpp"
#include "pkg/valid/stats.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/validstd/standard.hpp"

namespace {

namespace fs = std::filesystem;

// The databases beside the build's data, next to this program's folder.
std::string DbDir() { return files::Join(files::ProgramsFolder(), "../data/x12"); }

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() /
          fmt::format("vn_valid_bench_{}", std::chrono::steady_clock::now().time_since_epoch().count());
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

long EnvCount(const char* name, long dflt) {
  const char* v = std::getenv(name);
  const long n = v ? std::atol(v) : dflt;
  return n > 0 ? n : dflt;
}

// Writes the segments of one interchange of one set; returns the number of
// segments.
struct Writer {
  std::string buf;
  long segs = 0;
  long set_segs = 0;
  void Seg(const std::string& s) {
    buf += s;
    buf += "~\n";
    ++segs;
    ++set_segs;
  }
};

struct File {
  std::string path;
  long segments = 0;
  size_t bytes = 0;
};

File Save(const std::string& name, Writer& w) {
  File f{files::Utf8(scratch().dir / name), w.segs, w.buf.size()};
  std::ofstream out(files::Path(f.path), std::ios::binary);
  out.write(w.buf.data(), static_cast<std::streamsize>(w.buf.size()));
  return f;
}

const File& PurchaseOrder() {
  static const File f = [] {
    const long lines = EnvCount("VN_BENCH_PO_LINES", 100000);
    Writer w;
    w.Seg("ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>");
    w.Seg("GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010");
    w.set_segs = 0;
    w.Seg("ST*850*0001");
    w.Seg("BEG*00*SA*PO-12345**20260314");
    w.Seg("REF*DP*038");
    w.Seg("PER*BD*JANE BUYER*TE*5555550100");
    w.Seg("DTM*002*20260401");
    w.Seg("N1*ST*ACME DISTRIBUTION*92*0001");
    w.Seg("N3*100 MAIN STREET");
    w.Seg("N4*SPRINGFIELD*IL*62701*US");
    for (long i = 1; i <= lines; ++i) {
      w.Seg(fmt::format("PO1*{}*10*EA*9.95**VP*ABC-{}*UP*012345678905", i, i));
      w.Seg(fmt::format("PID*F****ITEM NUMBER {}", i));
      w.Seg("PO4*12");
      w.Seg("DTM*010*20260401");
    }
    w.Seg(fmt::format("CTT*{}", lines));
    w.Seg(fmt::format("SE*{}*0001", w.set_segs + 1));
    w.Seg("GE*1*101");
    w.Seg("IEA*1*000000101");
    return Save("po.edi", w);
  }();
  return f;
}

const File& Claims() {
  static const File f = [] {
    const long patients = EnvCount("VN_BENCH_CLAIMS", 20000);
    Writer w;
    w.Seg("ISA*00*          *00*          *ZZ*SUBMITTERS ID  *ZZ*RECEIVERS ID   *260314*1253*^*00501*000000905*0*T*:");
    w.Seg("GS*HC*SENDER CODE*RECEIVER CODE*20260314*0802*1*X*005010X222A1");
    w.set_segs = 0;
    w.Seg("ST*837*0021*005010X222A1");
    w.Seg("BHT*0019*00*244579*20061015*1023*CH");
    w.Seg("NM1*41*2*PREMIER BILLING SERVICE*****46*TGJ23");
    w.Seg("PER*IC*JERRY*TE*3055552222*EX*231");
    w.Seg("NM1*40*2*KEY INSURANCE COMPANY*****46*66783JJT");
    w.Seg("HL*1**20*1");
    w.Seg("PRV*BI*PXC*203BF0100Y");
    w.Seg("NM1*85*2*BEN KILDARE SERVICE*****XX*9876543210");
    w.Seg("N3*234 SEAWAY ST");
    w.Seg("N4*MIAMI*FL*33111");
    w.Seg("REF*EI*587654321");
    w.Seg("HL*2*1*22*1");
    w.Seg("SBR*P**2222-SJ******CI");
    w.Seg("NM1*IL*1*SMITH*JANE****MI*JS00111223333");
    w.Seg("DMG*D8*19430501*F");
    w.Seg("NM1*PR*2*KEY INSURANCE COMPANY*****PI*999996666");
    for (long p = 0; p < patients; ++p) {
      w.Seg(fmt::format("HL*{}*2*23*0", p + 3));
      w.Seg("PAT*19");
      w.Seg(fmt::format("NM1*QC*1*SMITH*TED{}", p));
      w.Seg("N3*236 N MAIN ST");
      w.Seg("N4*MIAMI*FL*33413");
      w.Seg("DMG*D8*19730501*M");
      w.Seg(fmt::format("CLM*{}*100***11:B:1*Y*A*Y*I", 26463774 + p));
      w.Seg("REF*D9*17312345600006351");
      w.Seg("HI*ABK:0340*ABF:V7389");
      for (int l = 1; l <= 4; ++l) {
        w.Seg(fmt::format("LX*{}", l));
        w.Seg(fmt::format("SV1*HC:9921{}*40*UN*1***1", l));
        w.Seg("DTP*472*D8*20061003");
      }
    }
    w.Seg(fmt::format("SE*{}*0021", w.set_segs + 1));
    w.Seg("GE*1*1");
    w.Seg("IEA*1*000000905");
    return Save("claims.edi", w);
  }();
  return f;
}

// A ship notice of about `mb` MB: one shipment level, then order levels
// (each declaring children) and item levels whose parent is not there.
const File& ShipNotice(int mb) {
  static std::map<int, File> made;
  auto it = made.find(mb);
  if (it != made.end()) return it->second;
  Writer w;
  w.Seg("ISA*00*          *00*          *ZZ*SHIPPERID      *ZZ*RECEIVERID     *260314*1200*U*00401*000000201*0*P*>");
  w.Seg("GS*SH*SHIPPERID*RECEIVERID*20260314*1200*201*X*004010");
  w.set_segs = 0;
  w.Seg("ST*856*0001");
  w.Seg("BSN*00*SHIP-1*20260314*1200");
  w.Seg("HL*1**S*1");
  long hl = 1;
  while (w.buf.size() < static_cast<size_t>(mb) * 1000000) {
    w.Seg(fmt::format("HL*{}*1*O*1", ++hl));
    w.Seg(fmt::format("HL*{}*999999999*I*0", ++hl));
    w.Seg(fmt::format("LIN**VP*ABC-{}", hl));
  }
  w.Seg(fmt::format("SE*{}*0001", w.set_segs + 1));
  w.Seg("GE*1*201");
  w.Seg("IEA*1*000000201");
  return made.emplace(mb, Save(fmt::format("asn{}.edi", mb), w)).first->second;
}

// `items`: whether the file is made to draw items (then only their presence
// is checked).
void Check(benchmark::State& state, const File& f, bool items = false) {
  valid::SetStdDir(DbDir());
  for (auto _ : state) {
    valid::Validation v = valid::NewValidation();
    valid::Runner r(v);
    if (base::Error err = r.MainValidate(f.path)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    if (items ? v.ItemsCount() == 0 : v.ItemsCount() != 0) {
      if (items) {
        state.SkipWithError("no items");
        return;
      }
      state.SkipWithError(("items: " + v.Items()[0].Msg).c_str());
      return;
    }
  }
  state.counters["segments/s"] =
      benchmark::Counter(static_cast<double>(f.segments) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["segments"] = static_cast<double>(f.segments);
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// The first LoadMetadata of the process for the claim set, loader thread
// included, as a process meets it: registered first, so that nothing has
// loaded the set before.
void BM_LoadMetadataCold837(benchmark::State& state) {
  valid::SetStdDir(DbDir());
  for (auto _ : state) {
    valid::Validation v = valid::NewValidation();
    const auto t0 = std::chrono::steady_clock::now();
    auto m = v.LoadMetadata("5010", 837);
    const auto t1 = std::chrono::steady_clock::now();
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_LoadMetadataCold837)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_MainValidate850(benchmark::State& state) { Check(state, PurchaseOrder()); }
BENCHMARK(BM_MainValidate850)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_MainValidate837(benchmark::State& state) { Check(state, Claims()); }
BENCHMARK(BM_MainValidate837)->Unit(benchmark::kMillisecond)->MinTime(2);

// The argument is the file's size in MB; segments per second should not
// fall with it.
void BM_MainValidate856MissingParents(benchmark::State& state) {
  Check(state, ShipNotice(static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_MainValidate856MissingParents)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(1);

// What a schema cache miss costs: the standards database opened and the
// set's schema built, with its placement tables.
void BM_LoadSchema837(benchmark::State& state) {
  for (auto _ : state) {
    auto s = validstd::OpenStandard(DbDir(), "x12", "5010");
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    auto [meta, err] = s->FetchMetadata("837");
    s->Close();
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(meta);
  }
}
BENCHMARK(BM_LoadSchema837)->Unit(benchmark::kMillisecond)->MinTime(1);

// A run over the files of `in` with a 997 and an HTML report each; the
// outputs are cleared between iterations (untimed), so that every run
// publishes under free names.
void RunExecute(benchmark::State& state, const fs::path& in, double files, double bytes) {
  valid::SetStdDir(DbDir());
  const fs::path out = in.parent_path() / (in.filename().string() + "_out");
  const fs::path ctrl = in.parent_path() / "ctrl";
  fs::create_directories(ctrl);
  valid::SetCtrlDir(files::Utf8(ctrl));
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    state.ResumeTiming();
    valid::Validation v = valid::NewValidation();
    v.InputGlob = files::Join(files::Utf8(in), "*.edi");
    v.OutputDir = files::Utf8(out);
    v.AK2 = v.AK3 = true;
    v.SetOutputFormat("997,html");
    valid::NoopNotifier n;
    auto [stats, err] = v.Execute(n);
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    if (stats.FileCounts().first != static_cast<int>(files)) {
      state.SkipWithError(stats.String().c_str());
      return;
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(files * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = bytes / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * bytes));
}

void BM_ExecuteSmallFiles(benchmark::State& state) {
  static const long count = EnvCount("VN_BENCH_SMALL_FILES", 1000);
  static const fs::path in = [] {
    fs::path dir = scratch().dir / "small";
    fs::create_directories(dir);
    const std::string body =
        "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~\n"
        "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~\nST*850*0001~\nBEG*00*SA*PO-1**20260314~\n"
        "PO1*1*10*EA*9.95**VP*ABC-100~\nPO1*2*5*CA*24.5**VP*ABC-200~\nCTT*2~\nSE*6*0001~\nGE*1*101~\n"
        "IEA*1*000000101~\n";
    for (long i = 0; i < count; ++i) {
      std::ofstream f(dir / fmt::format("f{:05}.edi", i), std::ios::binary);
      f << body;
    }
    return dir;
  }();
  RunExecute(state, in, static_cast<double>(count), 0);
}
BENCHMARK(BM_ExecuteSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The validator task's path over 1 000 small files: a 997 each, every input
// moved to the success folder (claimed, acknowledged, moved: what makes an
// answer once per input), as an operator's receive-and-validate job runs.
// The inputs are written again before each run (untimed, and on the disk
// before the clock starts).
void BM_ExecuteSmallFilesToSuccess(benchmark::State& state) {
  static const long count = EnvCount("VN_BENCH_SMALL_FILES", 1000);
  const fs::path root = scratch().dir / "moved";
  const fs::path in = root / "in", out = root / "out", ok = root / "ok", ctrl = root / "ctrl";
  const std::string body =
      "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>~\n"
      "GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010~\nST*850*0001~\nBEG*00*SA*PO-1**20260314~\n"
      "PO1*1*10*EA*9.95**VP*ABC-100~\nPO1*2*5*CA*24.5**VP*ABC-200~\nCTT*2~\nSE*6*0001~\nGE*1*101~\n"
      "IEA*1*000000101~\n";
  valid::SetStdDir(DbDir());
  fs::create_directories(ctrl);
  valid::SetCtrlDir(files::Utf8(ctrl));
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    for (const fs::path& d : {in, out, ok}) {
      fs::remove_all(d, ec);
      fs::create_directories(d);
    }
    for (long i = 0; i < count; ++i) {
      std::ofstream f(in / fmt::format("f{:05}.edi", i), std::ios::binary);
      f << body;
    }
    ::sync();
    state.ResumeTiming();
    valid::Validation v = valid::NewValidation();
    v.InputGlob = files::Join(files::Utf8(in), "*.edi");
    v.OutputDir = files::Utf8(out);
    v.SuccessDir = files::Utf8(ok);
    v.SetOutputFormat("997");
    valid::NoopNotifier n;
    auto [stats, err] = v.Execute(n);
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    if (stats.FileCounts().first != static_cast<int>(count)) {
      state.SkipWithError(stats.String().c_str());
      return;
    }
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExecuteSmallFilesToSuccess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExecuteBigFile(benchmark::State& state) {
  static const fs::path in = [] {
    fs::path dir = scratch().dir / "big";
    fs::create_directories(dir);
    // Sets of 100 item loops (about 10 kB each) in one group.
    const long sets = EnvCount("VN_BENCH_BIG_SETS", 10000);
    std::ofstream f(dir / "big.edi", std::ios::binary);
    auto seg = [&](const std::string& s) { f << s << "~\n"; };
    seg("ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*000000101*0*P*>");
    seg("GS*PO*BUYERID*SELLERID*20260314*1200*101*X*004010");
    for (long n = 1; n <= sets; ++n) {
      seg(fmt::format("ST*850*{:04}", n % 10000));
      seg("BEG*00*SA*PO-12345**20260314");
      for (int i = 1; i <= 100; ++i) {
        seg(fmt::format("PO1*{}*10*EA*9.95**VP*ABC-{}*UP*012345678905", i, i));
        seg(fmt::format("PID*F****ITEM NUMBER {}", i));
        seg("PO4*12");
        seg("DTM*010*20260401");
      }
      seg("CTT*100");
      seg(fmt::format("SE*{}*{:04}", 100 * 4 + 4, n % 10000));
    }
    seg(fmt::format("GE*{}*101", sets));
    seg("IEA*1*000000101");
    return dir;
  }();
  RunExecute(state, in, 1, static_cast<double>(fs::file_size(in / "big.edi")));
}
BENCHMARK(BM_ExecuteBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The one-minute load average (Linux); 0 where it cannot be read.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void BM_LoadAverage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(0);
  state.counters["load1"] = LoadAverage();
}
BENCHMARK(BM_LoadAverage)->Iterations(1);

}  // namespace
