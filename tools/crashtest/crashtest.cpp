// Kills the job runner at random moments and checks that nothing is lost.
//
// Run by hand, POSIX only (not in CI):
//
//   build/native/tools/crashtest/crashtest --vnrun build/native/prod/vnserver/vnrun/vnrun --kills 1000
//
// Options: --vnrun PATH (the runner to test), --kills N (default 100), --work
// DIR (default: a fresh folder under the system's temporary folder), --far
// DIR (a folder on another volume for the moves across volumes; default a
// fresh folder in /dev/shm when that is another volume), --seed N,
// --max-delay-ms N (the longest a run lives before its kill, default 600),
// --keep (leave the folders for a look afterwards), --validator (the
// validator run below instead), --inputs N (its inputs, default 1000),
// --power-cut (the validator run with a power cut at every kill; root only,
// see below), --image-mb N (the size of its disk, default 1024),
// --with-tasks (the validator run with the split job and the load job below
// beside it, and their checks).
//
// The jobs, all run by one vnrun (RunAll):
//   move.json   move  in/*.edi    -> mid/              (one volume: renames)
//   far.json    move  mid/*.edi   -> far/              (across volumes: copies),
//               then copy far/*.edi -> copies/ and delete far/*.edi
//   split.json  x12split x12in/*.x12 -> splitout/, then move x12in/*.x12 -> x12done/
//   load.json   varnel_lite tin/*.edi -> tout/orders.csv (one fixed name), the
//               "load" (move tout/orders.csv -> loaded/), delete tout/*.csv,
//               then move sequential tin/*.edi -> tdone/ (one input a pass)
// (far/ is fed by the job that empties it, so its delete takes only what its
// copy saw.)
// Beside it a second process of this tool loads and saves the job files over
// and over, as the desktop manager does, and is killed with it.
//
// Before every run new inputs are put into in/ and x12in/ (published whole).
// After every kill it checks:
//   - every input ever fed stands somewhere whole, at least once;
//   - a file moved within one volume stands there exactly once (in/ + mid/,
//     x12in/ + x12done/);
//   - every file under a final name in every folder is whole (copies, moved
//     files, split sets: an ISA ... IEA of one set of its input); temporaries
//     of the reserved form are counted, never taken for files;
//   - every input in x12done/ has every one of its sets in splitout/;
//   - every load input stands once in tin/ or tdone/, every file in tout/ and
//     loaded/ is the whole output of one input, and every input in tdone/
//     was loaded (its output is in loaded/) at least once;
//   - every job file loads and every job log reads.
// It ends with the number of kills survived with nothing lost (a kill that
// made no new fault) and the faults found; the exit status is 0 only when
// there were none.
//
// With --validator the runner runs one job, a validator task with a 997 of
// every input: vin/*.edi -> vout/, the inputs to vok/ or vbad/ (on the
// --far volume, so their moves are copies that a kill can cut). The inputs
// (X12 850s, one in five with an item, one in eight large, one in ten with a
// name of 250 bytes) are fed half before the first run and the rest in
// equal shares before the others; beside them a few entries are planted in
// vin/ in the forms of outcomes ("NOT X12"), which must never reach vok/ or
// vbad/ and must stay where they were put.
// After every kill it checks that every input stands in vin/, vok/ or vbad/,
// at most once under a final name and at most once as a claim, and that
// none has more than one 997 in vout/ (found by the AK1's group number, the
// input's).
// Besides, no two 997s carry one ISA13, and a symbolic link planted in vin/
// to an order that only its owner may read stays there unanswered.
// Then the runner runs once more, unkilled, until vin/ is empty, and every
// input must have exactly one 997 and stand in vok/ or vbad/, with no claim
// or staged output left.
//
// With --power-cut the work folder (all of it: jobs, settings folder, vin/,
// vout/, vok/, vbad/) is an ext4 file system of its own on a loop device,
// mounted with no journal commit of its own; after every kill the power is
// cut: the disk image is copied as it stands (what the file system has not
// written out is lost, as in a power failure), the live file system is
// dropped and the copy mounted in its place, its journal replayed. The
// checks are those above, on what the disk kept. Run it as root, e.g.
//
//   crashtest --vnrun ... --power-cut --kills 40 --inputs 400 --image-mb 512 A kill lands in the middle of the work more often
// with the work folder on a fast volume and --far on a disk, e.g.
//
//   crashtest --vnrun ... --validator --kills 30 --work $(mktemp -d /dev/shm/w.XXXX) --far $(mktemp -d)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/rowkeep/rowkeep.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string vnrun;
  int kills = 100;
  std::string work, far;
  uint64_t seed = 0;
  int max_delay_ms = 600;
  bool keep = false;
  bool validator = false;
  int inputs = 1000;
  bool power_cut = false;
  int image_mb = 1024;
  bool with_tasks = false;
};

// ---- inputs, made from their number so a check can make them again ----

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string EdiName(int i) { return fmt::format("f{:06d}.edi", i); }
// The validator run's inputs: one in ten has a name of 250 bytes, which no
// claim's name can hold beside its token.
constexpr size_t kLongRun = 239;
std::string ValidName(int i) { return i % 10 == 7 ? fmt::format("f{:06d}{}.edi", i, std::string(kLongRun, 'x')) : EdiName(i); }
std::string X12Name(int i) { return fmt::format("s{:06d}.x12", i); }

// Sizes from one byte to 3 MiB, most small, some large enough that a kill
// often falls into their copy.
std::string EdiBytes(int i) {
  uint64_t r = Mix(static_cast<uint64_t>(i));
  size_t size = (r % 8 == 0) ? 1 + (r >> 8) % (3 << 20) : 1 + (r >> 8) % 20000;
  std::string s(size, '\0');
  std::mt19937_64 gen(r);
  for (size_t k = 0; k < size; k += 8) {
    uint64_t v = gen();
    std::memcpy(&s[k], &v, std::min<size_t>(8, size - k));
  }
  return s;
}

constexpr const char* kIsa =
    "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1200*U*00401*000000001*0*P*>~";

int X12Sets(int i) { return 1 + static_cast<int>(Mix(static_cast<uint64_t>(i) + 7777) % 40); }
std::string X12Set(int i, int k, bool whole_file_form);

// Set k (from 1) of input i, as a split writes it: ISA, GS, the set, GE, IEA.
std::string X12Set(int i, int k, bool whole_file_form) {
  std::string body = fmt::format("ST*850*{:04d}~\r\nBEG*00*SA*{}-{}**20240101~\r\n", k, i, k);
  uint64_t r = Mix(static_cast<uint64_t>(i) * 1000 + static_cast<uint64_t>(k));
  // Now and then a large set, so that a kill falls into its writing.
  int lines = 1 + static_cast<int>(r % 16 == 0 ? r % 20000 : r % 200);
  for (int l = 0; l < lines; ++l) body += fmt::format("PO1*{}*{}*EA*{}.{:02d}~\r\n", l + 1, r % 97 + l, r % 1000, l);
  body += fmt::format("SE*{}*{:04d}~\r\n", lines + 3, k);
  if (!whole_file_form) return body;
  // The trailers stand as in the input: nothing is recounted.
  return std::string(kIsa) + "\r\nGS*PO*SENDER*RECEIVER*20240101*1200*1*X*004010~\r\n" + body +
         fmt::format("GE*{}*1~\r\nIEA*1*000000001~\r\n", X12Sets(i));
}

std::string X12Bytes(int i) {
  std::string s = std::string(kIsa) + "\r\nGS*PO*SENDER*RECEIVER*20240101*1200*1*X*004010~\r\n";
  int n = X12Sets(i);
  for (int k = 1; k <= n; ++k) s += X12Set(i, k, false);
  s += fmt::format("GE*{}*1~\r\nIEA*1*000000001~\r\n", n);
  return s;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The input number behind a name "f000012.edi", "f000012_2.edi", ...; -1
// for a name of another form.
int NumberOf(const std::string& name, char lead, const char* ext) {
  if (name.size() < 8 || name[0] != lead) return -1;
  std::string stem = name.substr(0, name.rfind('.'));
  if (name.substr(name.rfind('.')) != ext) return -1;
  std::string digits = stem.substr(1, 6);
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  std::string rest = stem.substr(7);
  if (rest.starts_with(std::string(kLongRun, 'x'))) rest = rest.substr(kLongRun);
  if (!rest.empty()) {
    if (rest[0] != '_') return -1;
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] < '0' || rest[k] > '9') return -1;
    }
  }
  return std::atoi(digits.c_str());
}

// ---- the load job ----

// The load job of an operator's day: each order is translated to a CSV file
// of one fixed name, the file is "loaded" (moved into loaded/, where every
// load stays), the CSV files are cleared, and the input is moved on, one per
// pass. The load does not fail when there is nothing to load, so an input
// that the translation passed over while its output was gone would be moved
// on unloaded: a loss the check sees.
const char kOrderMap[] =
    "m,Orders,input,X12,csv,4010,850,false,,~,*,:,\n"
    "1,S,ISA,ISA,,0,,\n2,S,GS,GS,,0,,\n3,S,ST,ST,,0,,\n"
    "4,S,BEG,BEG,,0,-1,[Order]\n5,E,,BEG01,,0,,\n6,E,,BEG02,,0,,\n7,E,,BEG03,,0,,[Number]\n"
    "8,S,SE,SE,,0,,\n9,S,GE,GE,,0,,\n10,S,IEA,IEA,,0,,\n";

std::string LoadName(int i) { return fmt::format("t{:06d}.edi", i); }

std::string LoadBytes(int i) {
  return fmt::format(
      "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       *240101*1253*U*00401*000000001*0*P*:~\n"
      "GS*PO*SENDER*RECEIVER*20240101*1253*1*X*004010~\nST*850*0001~\nBEG*00*SA*T{}**20240101~\nSE*3*0001~\n"
      "GE*1*1~\nIEA*1*000000001~\n",
      i);
}

// What the translation makes of input i.
std::string LoadedBytes(int i) { return fmt::format("Order,T{}\n", i); }

struct LoadFolders {
  std::string in, out, loaded, done, map;
};

LoadFolders MakeLoadFolders(const std::string& root) {
  LoadFolders f{files::Join(root, "tin"), files::Join(root, "tout"), files::Join(root, "loaded"),
                files::Join(root, "tdone"), files::Join(root, "orders.vnmap")};
  for (const std::string& d : {f.in, f.out, f.loaded, f.done}) fs::create_directories(files::Path(d));
  std::ofstream(files::Path(f.map), std::ios::binary) << kOrderMap;
  return f;
}

// ---- the job folder ----

std::shared_ptr<serv::FileOp> Op(serv::Op action, const std::string& dir, const std::string& pattern,
                                 const std::string& dest) {
  auto op = std::make_shared<serv::FileOp>();
  op->Dir = dir;
  op->FilePattern = pattern;
  op->DestDir = dest;
  op->Action = action;
  return op;
}

struct Folders {
  std::string root, jobs, in, mid, far, copies, x12in, x12done, splitout;
  LoadFolders load;
};

void Die(const std::string& what) {
  std::fprintf(stderr, "crashtest: %s\n", what.c_str());
  std::exit(2);
}

std::vector<std::shared_ptr<serv::Runner>> LoadTasks(const LoadFolders& f) {
  auto translate = std::make_shared<serv::VarnelLite>();
  translate->MapFile = f.map;
  translate->Input = files::Join(f.in, "*.edi");
  translate->Output = files::Join(f.out, "orders.csv");
  return {translate, Op(serv::OpMove, f.out, "orders.csv", f.loaded), Op(serv::OpDelete, f.out, "*.csv", ""),
          Op(serv::OpMoveSequential, f.in, "*.edi", f.done)};
}

std::shared_ptr<serv::X12Split> SplitTask(const std::string& in, const std::string& out) {
  auto split = std::make_shared<serv::X12Split>();
  split->InputDir = in;
  split->FilePattern = "*.x12";
  split->OutputDir = out;
  return split;
}

void SaveJob(const std::string& jobs, const std::string& name, std::vector<std::shared_ptr<serv::Runner>> tasks) {
  serv::Job job;
  job.Tasks = std::move(tasks);
  if (auto err = job.SaveFile(files::Join(jobs, name))) Die("save " + name + ": " + err.message());
}

void MakeJobs(const Folders& f) {
  auto save = [&](const std::string& name, std::vector<std::shared_ptr<serv::Runner>> tasks) {
    serv::Job job;
    job.Tasks = std::move(tasks);
    if (auto err = job.SaveFile(files::Join(f.jobs, name))) Die("save " + name + ": " + err.message());
  };
  save("move.json", {Op(serv::OpMove, f.in, "*.edi", f.mid)});
  save("far.json", {Op(serv::OpMove, f.mid, "*.edi", f.far), Op(serv::OpCopy, f.far, "*.edi", f.copies),
                    Op(serv::OpDelete, f.far, "*.edi", "")});
  save("split.json", {SplitTask(f.x12in, f.splitout), Op(serv::OpMove, f.x12in, "*.x12", f.x12done)});
  save("load.json", LoadTasks(f.load));
}

// The second process: loads and saves every job file, again and again.
[[noreturn]] void Saver(const std::string& jobs) {
  for (;;) {
    for (const char* name : {"move.json", "far.json", "split.json", "load.json"}) {
      std::string path = files::Join(jobs, name);
      auto job = serv::LoadFile(path);
      if (!job) {
        std::fprintf(stderr, "saver: load %s: %s\n", path.c_str(), job.error().message().c_str());
        std::_Exit(3);
      }
      if (auto err = job->SaveFile(path)) {
        std::fprintf(stderr, "saver: save %s: %s\n", path.c_str(), err.message().c_str());
        std::_Exit(3);
      }
    }
  }
}

pid_t Spawn(const std::function<void()>& child) {
  pid_t pid = ::fork();
  if (pid < 0) Die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    child();
    std::_Exit(127);
  }
  return pid;
}

// ---- the check ----

struct Check {
  std::vector<std::string> faults;
  int temporaries = 0;  // left by killed writers; never listed by a job
  int loaded_twice = 0;  // inputs of the load job loaded more than once
  void Fault(std::string s) { faults.push_back(std::move(s)); }
};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(files::Path(dir), ec)) out.push_back(files::Utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the whole copies of each .edi input in `dir`; a file that is not
// whole under a final name is a fault.
void CountEdi(Check& c, const std::string& dir, std::map<int, int>& count) {
  for (const std::string& n : Names(dir)) {
    if (files::IsPublishTemp(n)) {
      ++c.temporaries;
      continue;
    }
    int i = NumberOf(n, 'f', ".edi");
    if (i < 0) {
      c.Fault(fmt::format("{}: a file of no input", files::Join(dir, n)));
      continue;
    }
    std::string got = ReadAll(files::Join(dir, n));
    if (got != EdiBytes(i)) {
      c.Fault(fmt::format("{}: not whole ({} of {} bytes)", files::Join(dir, n), got.size(), EdiBytes(i).size()));
      continue;
    }
    ++count[i];
  }
}

void CountX12(Check& c, const std::string& dir, std::map<int, int>& count) {
  for (const std::string& n : Names(dir)) {
    if (files::IsPublishTemp(n)) {
      ++c.temporaries;
      continue;
    }
    int i = NumberOf(n, 's', ".x12");
    if (i < 0 || ReadAll(files::Join(dir, n)) != X12Bytes(i)) {
      c.Fault(fmt::format("{}: not a whole input", files::Join(dir, n)));
      continue;
    }
    ++count[i];
  }
}

// A split output is named "<n>_s000012<date>-<time>_split.x12" (or with a
// "_2" before the extension) and holds one whole set of its input. Every
// input moved on (in `moved`) has every one of its sets there: a split that
// passed an input over while its sets were gone, or a power cut that took
// sets whose input had been moved on, would lose them. With `torn` set, a
// set that is not whole is counted there instead of being a fault, as long
// as its input was not moved on (a power cut during a split may leave such
// a set; the input is split again).
void CheckSplits(Check& c, const std::string& dir, const std::map<int, int>& moved, int* torn = nullptr) {
  std::map<int, std::set<int>> sets;  // input -> its sets that stand whole
  std::vector<std::pair<int, std::string>> broken;
  for (const std::string& n : Names(dir)) {
    if (files::IsPublishTemp(n)) {
      ++c.temporaries;
      continue;
    }
    std::string path = files::Join(dir, n);
    size_t us = n.find("_s");
    int i = us == std::string::npos ? -1 : std::atoi(n.substr(us + 2, 6).c_str());
    std::string got = ReadAll(path);
    int set = 0;
    if (i >= 0) {
      for (int k = 1; k <= X12Sets(i) && set == 0; ++k) set = got == X12Set(i, k, true) ? k : 0;
    }
    if (set > 0) sets[i].insert(set);
    else broken.emplace_back(i, fmt::format("{}: not a whole set ({} bytes)", path, got.size()));
  }
  for (const auto& [i, fault] : broken) {
    auto it = moved.find(i);
    if (torn != nullptr && i >= 0 && (it == moved.end() || it->second == 0)) ++*torn;
    else c.Fault(fault);
  }
  for (const auto& [i, n] : moved) {
    if (n == 0) continue;
    const size_t have = sets.contains(i) ? sets[i].size() : 0;
    if (have != static_cast<size_t>(X12Sets(i))) {
      c.Fault(fmt::format("{}: moved on with {} of its {} sets", X12Name(i), have, X12Sets(i)));
    }
  }
}

// The load job's folders: every input fed stands once in tin/ or tdone/;
// every file in tout/ and loaded/ is a whole output of one input; every
// input moved on to tdone/ was loaded at least once. `loads` counts the
// loads of each input.
void CheckLoad(std::vector<std::string>& faults, const LoadFolders& f, int fed, std::map<int, int>* loads,
               int* temporaries) {
  std::map<int, int> stands;
  std::map<int, bool> done;
  for (const std::string& dir : {f.in, f.done}) {
    for (const std::string& n : Names(dir)) {
      if (files::IsPublishTemp(n)) {
        ++*temporaries;
        continue;
      }
      const int i = NumberOf(n, 't', ".edi");
      if (i < 0 || ReadAll(files::Join(dir, n)) != LoadBytes(i)) {
        faults.push_back(fmt::format("{}: not a whole input", files::Join(dir, n)));
        continue;
      }
      ++stands[i];
      if (dir == f.done) done[i] = true;
    }
  }
  loads->clear();
  for (const std::string& dir : {f.out, f.loaded}) {
    for (const std::string& n : Names(dir)) {
      if (files::IsPublishTemp(n)) {
        ++*temporaries;
        continue;
      }
      const std::string got = ReadAll(files::Join(dir, n));
      int i = -1;
      if (got.starts_with("Order,T")) i = std::atoi(got.c_str() + 7);
      if (i < 0 || i >= fed || got != LoadedBytes(i)) {
        faults.push_back(fmt::format("{}: not a whole output of an input ({} bytes)", files::Join(dir, n), got.size()));
        continue;
      }
      if (dir == f.loaded) ++(*loads)[i];
    }
  }
  for (int i = 0; i < fed; ++i) {
    if (stands[i] == 0) faults.push_back(fmt::format("{}: lost", LoadName(i)));
    if (stands[i] > 1) faults.push_back(fmt::format("{}: {} times", LoadName(i), stands[i]));
    if (done[i] && (*loads)[i] == 0) faults.push_back(fmt::format("{}: moved on, never loaded", LoadName(i)));
  }
}

void CheckJobFolder(Check& c, const std::string& jobs) {
  for (const std::string& n : Names(jobs)) {
    std::string path = files::Join(jobs, n);
    if (files::IsPublishTemp(n)) {
      ++c.temporaries;
    } else if (n.ends_with(".json")) {
      if (auto job = serv::LoadFile(path); !job) c.Fault(fmt::format("{}: does not load: {}", path, job.error().message()));
    } else if (n.ends_with(".csv")) {
      if (auto rows = rowkeep::Read(path, 1); !rows) {
        c.Fault(fmt::format("{}: does not read: {}", path, rows.error().message()));
      }
    }
  }
}

int ErrorRows(const std::string& jobs) {
  int n = 0;
  for (const std::string& name : Names(jobs)) {
    if (!name.ends_with(".csv")) continue;
    auto rows = rowkeep::Read(files::Join(jobs, name), 1 << 30);
    if (!rows) continue;
    for (auto& r : *rows) n += r.size() > 1 && r[1].find("ERROR") != std::string::npos;
  }
  return n;
}

Check CheckAll(const Folders& f, int fed_edi, int fed_x12, int fed_load) {
  Check c;
  std::map<int, int> in, mid, far, copies, x12in, x12done;
  CountEdi(c, f.in, in);
  CountEdi(c, f.mid, mid);
  CountEdi(c, f.far, far);
  CountEdi(c, f.copies, copies);
  for (int i = 0; i < fed_edi; ++i) {
    int here = in[i] + mid[i];
    if (here + far[i] + copies[i] == 0) c.Fault(fmt::format("{}: lost", EdiName(i)));
    if (here > 1) c.Fault(fmt::format("{}: {} times on the volume it was moved on", EdiName(i), here));
  }
  CountX12(c, f.x12in, x12in);
  CountX12(c, f.x12done, x12done);
  for (int i = 0; i < fed_x12; ++i) {
    int n = x12in[i] + x12done[i];
    if (n == 0) c.Fault(fmt::format("{}: lost", X12Name(i)));
    if (n > 1) c.Fault(fmt::format("{}: {} times on the volume it was moved on", X12Name(i), n));
  }
  CheckSplits(c, f.splitout, x12done);
  std::map<int, int> loads;
  CheckLoad(c.faults, f.load, fed_load, &loads, &c.temporaries);
  for (const auto& [i, n] : loads) c.loaded_twice += n > 1;
  CheckJobFolder(c, f.jobs);
  return c;
}

// ---- the run ----

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value of " + a);
      return argv[++i];
    };
    if (a == "--vnrun") {
      o.vnrun = value();
    } else if (a == "--kills") {
      o.kills = std::atoi(value().c_str());
    } else if (a == "--work") {
      o.work = value();
    } else if (a == "--far") {
      o.far = value();
    } else if (a == "--seed") {
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--max-delay-ms") {
      o.max_delay_ms = std::atoi(value().c_str());
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--validator") {
      o.validator = true;
    } else if (a == "--inputs") {
      o.inputs = std::atoi(value().c_str());
    } else if (a == "--power-cut") {
      o.power_cut = true;
    } else if (a == "--image-mb") {
      o.image_mb = std::atoi(value().c_str());
    } else if (a == "--with-tasks") {
      o.with_tasks = true;
    } else {
      Die("unknown option " + a + " (see the head of tools/crashtest/crashtest.cpp)");
    }
  }
  if (o.vnrun.empty()) Die("--vnrun PATH is needed");
  if (o.seed == 0) o.seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return o;
}

std::string MakeTempDir(const std::string& parent, const char* prefix) {
  std::string tmpl = files::Join(parent, std::string(prefix) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp " + tmpl + ": " + std::strerror(errno));
  return tmpl;
}

void Publish(const std::string& folder, const std::string& name, const std::string& bytes) {
  files::PublishWriter w;
  if (auto err = w.Open(folder, name)) Die(err.message());
  if (auto err = w.Write(bytes)) Die(err.message());
  auto got = w.Commit();
  if (!got) Die(got.error().message());
  if (*got != files::Join(folder, name)) Die("an input name was taken: " + *got);
}

// ---- the validator run ----

// Input i: an 850 whose interchange and group carry the number i + 1, so
// its 997 names it in AK1; one in five has an item (a unit too short), one
// in eight 20 000 lines (so that a kill often falls into its check or its
// copy to another volume).
std::string OrderBytes(int i) {
  const int n = i + 1;
  const int lines = i % 8 == 3 ? 20000 : 1;
  std::string s = fmt::format(
      "ISA*00*          *00*          *ZZ*BUYERID        *ZZ*SELLERID       *260314*1200*U*00401*{:09d}*0*P*>~\n"
      "GS*PO*BUYERID*SELLERID*20260314*1200*{}*X*004010~\nST*850*0001~\nBEG*00*SA*PO-{}**20260314~\n",
      n, n, n);
  for (int l = 1; l <= lines; ++l) s += fmt::format("PO1*{}*10*{}*9.95**VP*ABC-100~\n", l, i % 5 == 0 ? "X" : "EA");
  s += fmt::format("CTT*{}~\nSE*{}*0001~\nGE*1*{}~\nIEA*1*{:09d}~\n", lines, lines + 4, n, n);
  return s;
}

// The input number of a name "f000012.edi" or of a claim of it in `dir`
// (".vnpub-claim-<token>-<seal>-f000012.edi.tmp", ".vnpub-pass-<token>-
// <seal>-...", or without the name, which then stands in
// ".vnpub-name-<token>.tmp", followed by a line of its seal); -1 for others.
int InputOf(const std::string& dir, const std::string& name) {
  if (!files::IsPublishTemp(name)) return NumberOf(name, 'f', ".edi");
  std::string rest = name.substr(7, name.size() - 7 - 4);
  size_t word = 0;
  if (rest.starts_with("claim-")) word = 6;
  else if (rest.starts_with("pass-") || rest.starts_with("fail-")) word = 5;
  else return -1;
  const size_t skip = word + 16 + 1 + 16;
  if (rest.size() < skip) return -1;
  if (rest.size() == skip) {
    std::string record = ReadAll(files::Join(dir, ".vnpub-name-" + rest.substr(word, 16) + ".tmp"));
    const size_t cut = record.rfind('\n');
    return cut == std::string::npos ? -1 : NumberOf(record.substr(0, cut), 'f', ".edi");
  }
  if (rest[skip] != '-') return -1;
  return NumberOf(rest.substr(skip + 1), 'f', ".edi");
}

// Entries put into the input folder in the forms of outcomes, as a partner
// who can write it might: none may ever reach the success or failure folder.
const char* const kPlanted[] = {
    ".vnpub-pass-0123456789abcdef-planted1.edi.tmp",
    ".vnpub-pass-0123456789abcdef-0123456789abcdef-planted2.edi.tmp",
    ".vnpub-fail-0123456789abcdef-fedcba9876543210-planted3.edi.tmp",
    ".vnpub-pass-00000000000000000-planted4.edi.tmp",
    ".vnpub-claim-0123456789abcdef-0123456789abcdef-planted5.edi.tmp",
    ".vnpub-outcome-0123456789abcdef.tmp",
};
// Beside them a symbolic link to an order the planter could not read
// ("planted-link.edi"): it must stay in the input folder, unanswered.
constexpr const char* kPlantedLink = "planted-link.edi";
constexpr int kSecretOrder = 899999;

struct ValidFolders {
  std::string root, jobs, in, out, ok, bad;
  // With --with-tasks: the split job's folders and the load job's.
  bool tasks = false;
  std::string x12in, x12done, splitout;
  LoadFolders load;
};

struct ValidCheck {
  std::vector<std::string> faults;
  std::map<int, int> acks;  // input -> 997s that name it
  int claims = 0, staged = 0, in = 0, planted = 0;
};

ValidCheck CheckValid(const ValidFolders& f, int fed) {
  ValidCheck c;
  // Under a final name, and as a claim: a move to another volume that a
  // kill cut may leave the whole copy beside its claim, which the next run
  // finds to be the copy.
  std::map<int, int> stands, claimed;
  for (const std::string& dir : {f.in, f.ok, f.bad}) {
    for (const std::string& n : Names(dir)) {
      if (n == ".vnpub-valid-lock.tmp" || n.starts_with(".vnpub-name-")) continue;
      if (n.starts_with(".vnpub-outcome-") && n.find("0123456789abcdef") == std::string::npos) continue;
      if (n.find("planted") != std::string::npos || n.find("0123456789abcdef") != std::string::npos) {
        if (dir == f.in) ++c.planted;
        else c.faults.push_back(fmt::format("{}: a planted entry was moved", files::Join(dir, n)));
        continue;
      }
      int i = InputOf(dir, n);
      if (i < 0) {
        c.faults.push_back(fmt::format("{}: a file of no input", files::Join(dir, n)));
        continue;
      }
      if (files::IsPublishTemp(n)) ++c.claims;
      else if (dir == f.in) ++c.in;
      std::string got = ReadAll(files::Join(dir, n));
      if (got != OrderBytes(i)) c.faults.push_back(fmt::format("{}: not whole", files::Join(dir, n)));
      ++(files::IsPublishTemp(n) ? claimed : stands)[i];
    }
  }
  for (int i = 0; i < fed; ++i) {
    if (stands[i] + claimed[i] == 0) c.faults.push_back(fmt::format("{}: lost", ValidName(i)));
    if (stands[i] > 1) c.faults.push_back(fmt::format("{}: stands {} times", ValidName(i), stands[i]));
    if (claimed[i] > 1) c.faults.push_back(fmt::format("{}: claimed {} times", ValidName(i), claimed[i]));
  }
  std::map<std::string, std::string> numbers;  // ISA13 of a 997 -> the 997
  for (const std::string& n : Names(f.out)) {
    if (files::IsPublishTemp(n)) {
      ++c.staged;
      continue;
    }
    std::string ack = ReadAll(files::Join(f.out, n));
    size_t at = ack.find("AK1*PO*");
    int i = at == std::string::npos ? -1 : std::atoi(ack.c_str() + at + 7) - 1;
    if (!n.ends_with(".997") || i < 0 || i >= fed || ack.find("IEA*1*") == std::string::npos) {
      c.faults.push_back(fmt::format("{}: not a whole 997 of an input ({} bytes)", files::Join(f.out, n), ack.size()));
      continue;
    }
    if (++c.acks[i] == 2) c.faults.push_back(fmt::format("{}: acknowledged twice", ValidName(i)));
    // No control number is handed out twice.
    std::string isa13;
    for (size_t k = 0, from = 0; k <= 13 && from != std::string::npos; ++k) {
      const size_t to = ack.find('*', from);
      if (k == 13) isa13 = ack.substr(from, to == std::string::npos ? std::string::npos : to - from);
      from = to == std::string::npos ? to : to + 1;
    }
    auto [it, fresh] = numbers.emplace(isa13, n);
    if (!fresh) c.faults.push_back(fmt::format("{}: ISA13 {} of {} too", files::Join(f.out, n), isa13, it->second));
  }
  // The link stays where it was planted (an answer to the order behind it
  // would be a 997 of no input, above).
  std::error_code ec;
  if (!fs::is_symlink(files::Path(files::Join(f.in, kPlantedLink)), ec)) {
    c.faults.push_back(fmt::format("{}: the planted link is gone", files::Join(f.in, kPlantedLink)));
  }
  return c;
}

// ---- power cuts ----

// A file system of its own on a loop device (root only), whose power the
// tool can cut: the image is copied as the disk holds it at that moment,
// without what the file system keeps in memory and has not written out, and
// the copy is mounted in its place (its journal replayed, as after a power
// failure).
struct Disk {
  std::string dir, image, mnt, dev;
};

std::string Shell(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) Die("cannot run " + cmd);
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) Die(cmd + ": " + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void Attach(Disk& d) {
  d.dev = Shell("losetup -f --show " + d.image);
  // No journal commit of its own for ten minutes: only what is forced to the
  // disk (or flushed with it) survives a cut.
  Shell("mount -o commit=600 " + d.dev + " " + d.mnt);
}

void Detach(Disk& d) {
  Shell("umount " + d.mnt);
  Shell("losetup -d " + d.dev);
}

Disk MakeDisk(int mb) {
  if (::geteuid() != 0) Die("--power-cut needs root (losetup, mount)");
  Disk d;
  d.dir = MakeTempDir(files::Utf8(fs::temp_directory_path()), "vn_power_");
  d.image = files::Join(d.dir, "disk.img");
  d.mnt = files::Join(d.dir, "mnt");
  fs::create_directories(files::Path(d.mnt));
  Shell(fmt::format("truncate -s {}M {}", mb, d.image));
  Shell("mkfs.ext4 -q -F " + d.image);
  Attach(d);
  return d;
}

void CutPower(Disk& d) {
  Shell("cp --sparse=always " + d.image + " " + d.image + ".cut");
  // Unmounted, the live file system writes out what it kept: into the old
  // image, which goes.
  Detach(d);
  fs::rename(files::Path(d.image + ".cut"), files::Path(d.image));
  Attach(d);
}

void SyncDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) Die("syncfs " + path + ": " + std::strerror(errno));
  ::close(fd);
}

int RunValidator(const Options& o) {
  ValidFolders f;
  // With --power-cut everything lies on a disk of its own.
  std::optional<Disk> disk;
  if (o.power_cut) disk = MakeDisk(o.image_mb);
  f.root = disk                ? files::Join(disk->mnt, "work")
           : o.work.empty()    ? MakeTempDir(files::Utf8(fs::temp_directory_path()), "vn_crash_")
                               : o.work;
  f.jobs = files::Join({f.root, "Documents", "vnserver"});
  f.in = files::Join(f.root, "vin");
  f.out = files::Join(f.root, "vout");
  // The success and failure folders on another volume where there is one:
  // the moves into them are copies, which a kill can cut.
  std::string far = disk ? f.root : o.far;
  bool far_made = false;
  if (far.empty()) {
    struct stat a, b;
    if (::stat(f.root.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev) {
      far = MakeTempDir("/dev/shm", "vn_crash_far_");
      far_made = true;
    } else {
      far = f.root;
    }
  }
  f.ok = files::Join(far, "vok");
  f.bad = files::Join(far, "vbad");
  for (const std::string& d : {f.jobs, f.in, f.out, f.ok, f.bad}) fs::create_directories(files::Path(d));
  ::setenv("DODUDOVADER", f.root.c_str(), 1);
  ::setenv("APPDATA", files::Join(f.root, "appdata").c_str(), 1);
  ::setenv("VNSERVER_MACHINE_KEY", files::Join(f.root, "machine.key").c_str(), 1);
  auto task = std::make_shared<serv::Validator>();
  task->InputDir = f.in;
  task->FilePattern = "*.edi";
  task->OutputDir = f.out;
  task->SuccessDir = f.ok;
  task->FailDir = f.bad;
  task->Format = "997";
  task->AK2 = true;
  SaveJob(f.jobs, "valid.json", {task});
  f.tasks = o.with_tasks;
  if (f.tasks) {
    f.x12in = files::Join(f.root, "x12in");
    f.x12done = files::Join(f.root, "x12done");
    f.splitout = files::Join(f.root, "splitout");
    for (const std::string& d : {f.x12in, f.x12done, f.splitout}) fs::create_directories(files::Path(d));
    f.load = MakeLoadFolders(f.root);
    SaveJob(f.jobs, "split.json", {SplitTask(f.x12in, f.splitout), Op(serv::OpMove, f.x12in, "*.x12", f.x12done)});
    SaveJob(f.jobs, "load.json", LoadTasks(f.load));
  }
  std::printf("crashtest: validator, work %s, success and failure folders in %s, seed %llu\n", f.root.c_str(),
              far.c_str(), static_cast<unsigned long long>(o.seed));
  std::fflush(stdout);

  const std::string out_log = files::Join(disk ? disk->dir : f.root, "vnrun.out");
  auto start = [&] {
    return Spawn([&] {
      int fd = ::open(out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(o.vnrun.c_str(), o.vnrun.c_str(), static_cast<char*>(nullptr));
    });
  };
  std::mt19937_64 rng(o.seed);
  std::set<std::string> seen;
  int fed = 0, killed_busy = 0;
  // The split and load jobs beside the validator (--with-tasks).
  int fed_x12 = 0, fed_load = 0, torn_sets = 0, loaded_twice = 0;
  auto check_tasks = [&](ValidCheck& c) {
    if (!f.tasks) return;
    Check x;
    std::map<int, int> x12in, x12done;
    CountX12(x, f.x12in, x12in);
    CountX12(x, f.x12done, x12done);
    for (int i = 0; i < fed_x12; ++i) {
      const int n = x12in[i] + x12done[i];
      if (n == 0) x.Fault(fmt::format("{}: lost", X12Name(i)));
      if (n > 1) x.Fault(fmt::format("{}: {} times on the volume it was moved on", X12Name(i), n));
    }
    int torn = 0;
    CheckSplits(x, f.splitout, x12done, disk ? &torn : nullptr);
    torn_sets = std::max(torn_sets, torn);
    std::map<int, int> loads;
    int temporaries = 0;
    CheckLoad(x.faults, f.load, fed_load, &loads, &temporaries);
    loaded_twice = 0;
    for (const auto& [i, n] : loads) loaded_twice += n > 1;
    c.faults.insert(c.faults.end(), x.faults.begin(), x.faults.end());
  };
  auto report = [&](const ValidCheck& c, const std::string& when) {
    for (const std::string& fault : c.faults) {
      if (seen.insert(fault).second) std::fprintf(stderr, "%s: %s\n", when.c_str(), fault.c_str());
    }
  };
  for (int kill = 1; kill <= o.kills; ++kill) {
    // Half the inputs before the first run, the rest in equal shares.
    const int share = kill == 1 ? o.inputs / 2 : (o.inputs - fed + (o.kills - kill)) / (o.kills - kill + 1);
    for (int k = 0; k < share; ++k, ++fed) Publish(f.in, ValidName(fed), OrderBytes(fed));
    if (f.tasks) {
      // The split job moves all its inputs on in a pass, the load job one.
      Publish(f.x12in, X12Name(fed_x12), X12Bytes(fed_x12));
      ++fed_x12;
      if (rng() % 2 == 0) {
        Publish(f.load.in, LoadName(fed_load), LoadBytes(fed_load));
        ++fed_load;
      }
    }
    if (kill == 1) {
      for (const char* p : kPlanted) {
        std::ofstream(files::Join(f.in, p), std::ios::binary) << "NOT X12";
      }
      const std::string secret = files::Join({f.root, "private", "secret.edi"});
      fs::create_directories(files::Path(files::Dir(secret)));
      std::ofstream(files::Path(secret), std::ios::binary) << OrderBytes(kSecretOrder);
      ::chmod(secret.c_str(), 0600);
      fs::create_symlink(files::Path(secret), files::Path(files::Join(f.in, kPlantedLink)));
    }
    // What was fed is on the disk before the runner starts, as a sender's
    // file is once it is sent.
    if (disk) SyncDisk(f.root);
    pid_t runner = start();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (static_cast<uint64_t>(o.max_delay_ms) * 1000 + 1)));
    int status = 0;
    if (::waitpid(runner, &status, WNOHANG) == runner) {
      std::fprintf(stderr, "kill %d: vnrun ended by itself; see %s\n", kill, out_log.c_str());
    } else {
      ::kill(runner, SIGKILL);
      ::waitpid(runner, &status, 0);
    }
    // The power goes with the kill: what was not forced to the disk is lost.
    if (disk) CutPower(*disk);
    ValidCheck c = CheckValid(f, fed);
    check_tasks(c);
    // A kill that found inputs still waiting or taken fell into the work.
    if (c.in + c.claims > 0) ++killed_busy;
    report(c, fmt::format("kill {}", kill));
  }
  // The last run, not killed, until every input is through.
  pid_t runner = start();
  bool drained = false;
  for (int polls = 0; polls < 6000 && !drained; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ValidCheck c = CheckValid(f, fed);
    drained = c.in == 0 && c.claims == 0;
  }
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  ValidCheck c = CheckValid(f, fed);
  check_tasks(c);
  if (!drained) c.faults.push_back(fmt::format("{} inputs and {} claims left after the last run", c.in, c.claims));
  if (c.staged > 0) c.faults.push_back(fmt::format("{} staged outputs left in {}", c.staged, f.out));
  if (c.planted != static_cast<int>(std::size(kPlanted)) + 1) {
    c.faults.push_back(fmt::format("{} of {} planted entries left in {}", c.planted, std::size(kPlanted) + 1, f.in));
  }
  std::map<int, int> per_count;
  for (int i = 0; i < fed; ++i) {
    ++per_count[c.acks[i]];
    if (c.acks[i] != 1) c.faults.push_back(fmt::format("{}: {} acknowledgements", ValidName(i), c.acks[i]));
  }
  report(c, "end");
  int long_names = 0;
  for (int i = 0; i < fed; ++i) long_names += ValidName(i).size() > 200;
  std::printf("crashtest: %d inputs (%d with names of 250 bytes), %zu planted entries, %d %s (%d while inputs were "
              "waiting or taken);",
              fed, long_names, std::size(kPlanted) + 1, o.kills, disk ? "kills with power cuts" : "kills", killed_busy);
  for (const auto& [acks, inputs] : per_count) std::printf(" %d inputs with %d acknowledgement(s);", inputs, acks);
  if (f.tasks) {
    std::printf(" split job: %d inputs (at most %d sets torn%s); load job: %d orders, %d loaded twice or more;", fed_x12,
                torn_sets, disk ? " by a power cut, inputs not moved on" : "", fed_load, loaded_twice);
  }
  std::printf(" %zu faults\n", seen.size());
  if (disk) {
    Detach(*disk);
    if (!o.keep) {
      std::error_code ec;
      fs::remove_all(files::Path(disk->dir), ec);
    } else {
      std::printf("crashtest: the disk is %s (mount it with mount -o loop)\n", disk->image.c_str());
    }
  } else if (!o.keep) {
    std::error_code ec;
    if (o.work.empty()) fs::remove_all(files::Path(f.root), ec);
    if (far_made) fs::remove_all(files::Path(far), ec);
  }
  return seen.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--saver") Saver(argv[2]);
  Options o = Parse(argc, argv);
  o.vnrun = files::Utf8(fs::absolute(files::Path(o.vnrun)));
  if (::access(o.vnrun.c_str(), X_OK) != 0) Die("cannot run " + o.vnrun);
  const std::string self = files::Utf8(fs::read_symlink("/proc/self/exe"));
  if (o.validator || o.power_cut) return RunValidator(o);

  Folders f;
  f.root = o.work.empty() ? MakeTempDir(files::Utf8(fs::temp_directory_path()), "vn_crash_") : o.work;
  f.jobs = files::Join({f.root, "Documents", "vnserver"});
  f.in = files::Join(f.root, "in");
  f.mid = files::Join(f.root, "mid");
  f.copies = files::Join(f.root, "copies");
  f.x12in = files::Join(f.root, "x12in");
  f.x12done = files::Join(f.root, "x12done");
  f.splitout = files::Join(f.root, "splitout");
  bool far_made = false;
  if (o.far.empty()) {
    struct stat a, b;
    if (::stat(f.root.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev) {
      o.far = MakeTempDir("/dev/shm", "vn_crash_far_");
      far_made = true;
    } else {
      std::fprintf(stderr, "crashtest: no second volume; far/ is on the same volume\n");
      o.far = files::Join(f.root, "far");
    }
  }
  f.far = o.far;
  for (const std::string& d : {f.jobs, f.in, f.mid, f.far, f.copies, f.x12in, f.x12done, f.splitout}) {
    fs::create_directories(files::Path(d));
  }
  f.load = MakeLoadFolders(f.root);
  ::setenv("DODUDOVADER", f.root.c_str(), 1);
  ::setenv("APPDATA", files::Join(f.root, "appdata").c_str(), 1);
  ::setenv("VNSERVER_MACHINE_KEY", files::Join(f.root, "machine.key").c_str(), 1);
  MakeJobs(f);
  std::printf("crashtest: work %s, far %s, seed %llu\n", f.root.c_str(), f.far.c_str(),
              static_cast<unsigned long long>(o.seed));
  std::fflush(stdout);

  std::mt19937_64 rng(o.seed);
  int fed_edi = 0, fed_x12 = 0, fed_load = 0, survived = 0, early_exits = 0, loaded_twice = 0;
  std::set<std::string> seen_faults;
  const std::string out_log = files::Join(f.root, "vnrun.out");
  for (int kill = 1; kill <= o.kills; ++kill) {
    for (int k = static_cast<int>(rng() % 4); k > 0; --k, ++fed_edi) Publish(f.in, EdiName(fed_edi), EdiBytes(fed_edi));
    if (rng() % 3 == 0) {
      Publish(f.x12in, X12Name(fed_x12), X12Bytes(fed_x12));
      ++fed_x12;
    }
    // The load job moves one input on per pass.
    if (rng() % 3 == 0) {
      Publish(f.load.in, LoadName(fed_load), LoadBytes(fed_load));
      ++fed_load;
    }
    pid_t runner = Spawn([&] {
      int fd = ::open(out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(o.vnrun.c_str(), o.vnrun.c_str(), static_cast<char*>(nullptr));
    });
    pid_t saver = Spawn([&] { ::execl(self.c_str(), self.c_str(), "--saver", f.jobs.c_str(), static_cast<char*>(nullptr)); });
    auto delay = std::chrono::microseconds(rng() % (static_cast<uint64_t>(o.max_delay_ms) * 1000 + 1));
    std::this_thread::sleep_for(delay);
    int status = 0;
    if (::waitpid(runner, &status, WNOHANG) == runner) {
      // The runner ended by itself: it failed to load or start a job.
      ++early_exits;
      std::fprintf(stderr, "kill %d: vnrun ended by itself (status %d); see %s\n", kill,
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1, out_log.c_str());
    } else {
      ::kill(runner, SIGKILL);
      ::waitpid(runner, &status, 0);
    }
    ::kill(saver, SIGKILL);
    int saver_status = 0;
    ::waitpid(saver, &saver_status, 0);
    Check c = CheckAll(f, fed_edi, fed_x12, fed_load);
    loaded_twice = c.loaded_twice;
    if (WIFEXITED(saver_status)) c.Fault(fmt::format("the saver ended by itself (status {})", WEXITSTATUS(saver_status)));
    if (WIFEXITED(status)) c.Fault(fmt::format("vnrun ended by itself (status {})", WEXITSTATUS(status)));
    // A fault stays in the folders once made: a kill counts as survived
    // when it made no new one.
    bool new_fault = false;
    for (const std::string& fault : c.faults) {
      if (!seen_faults.insert(fault).second) continue;
      new_fault = true;
      std::fprintf(stderr, "kill %d: %s\n", kill, fault.c_str());
    }
    if (!new_fault) ++survived;
    if (kill % 50 == 0 || kill == o.kills) {
      std::printf("kill %d: %d survived, inputs %d + %d + %d, temporaries %d, error rows %d\n", kill, survived,
                  fed_edi, fed_x12, fed_load, c.temporaries, ErrorRows(f.jobs));
      std::fflush(stdout);
    }
  }
  std::printf("crashtest: %d of %d kills survived with nothing lost; %zu faults (%d early exits); of %d orders of the "
              "load job %d loaded twice or more\n",
              survived, o.kills, seen_faults.size(), early_exits, fed_load, loaded_twice);
  if (!o.keep) {
    std::error_code ec;
    if (o.work.empty()) fs::remove_all(files::Path(f.root), ec);
    if (far_made) fs::remove_all(files::Path(f.far), ec);
  }
  return seen_faults.empty() ? 0 : 1;
}
