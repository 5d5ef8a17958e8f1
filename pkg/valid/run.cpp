// The validation run: the file loop, the claim of each input, its outputs
// and the moves to the success and failure folders.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"
#include "lib/sys/remove.hpp"
#include "pkg/valid/acks.hpp"
#include "pkg/valid/reports.hpp"
#include "pkg/valid/runner.hpp"
#include "pkg/valid/state.hpp"

namespace valid {

namespace {

// A stream into a file being published: every write is checked, and the
// first failure is kept (and ends every later write), so that an output
// cut short by a full disk is never published.
class PublishBuf : public std::streambuf {
 public:
  explicit PublishBuf(files::PublishWriter& w) : w_(w) {}
  const base::Error& error() const { return err_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (err_) return 0;
    err_ = w_.Write(std::string_view(s, static_cast<size_t>(n)));
    return err_ ? 0 : n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  files::PublishWriter& w_;
  base::Error err_;
};

// Calls Done of the notifier on every way out of the run.
struct DoneAtEnd {
  Notifier& n;
  ~DoneAtEnd() { n.Done(); }
};

// ---- claims ------------------------------------------------------------
//
// An input is acknowledged once, whatever happens to the run. Before
// anything is published for it, the run takes it alone by renaming it, in
// its own folder, to a name of the reserved form of publishing temporaries,
// which no listing of any job returns:
//
//   .vnpub-claim-<token>-<name>.tmp  taken; its outputs are not published yet
//   .vnpub-pass-<token>-<name>.tmp   its outputs are published; it goes to the
//                                    success folder
//   .vnpub-fail-<token>-<name>.tmp   the same, for the failure folder
//
// <token> is 16 random hex digits, <name> the input's own name. The outputs
// are first written whole into the folder ".vnpub-stage-<token>.tmp" of the
// output folder. When all are there it is renamed ".vnpub-pass-<token>.tmp"
// (or "-fail-"), which records the outcome too, and each file in it is
// renamed into the output folder: a rename on one volume, so an output
// stands under exactly one name at every moment and is never published
// twice. Then the input's claim becomes "pass" or "fail", the emptied
// folder goes, and the input is moved.
//
// A run holds the OS lock of ".vnpub-valid-lock.tmp" in every input folder
// that it works in, from before it takes anything until its end, and first
// finishes what an earlier run cut off (a crash, a kill) left in these forms:
// a claim without an outcome folder is checked again (its stage folder
// dropped), an outcome folder is published to its end, a passed or failed
// input is moved. A claim whose move fails stays as it is, so it is not
// checked again; the next run tries the move again. An input whose folder
// for its outcome is not set gets its own name back, where it was (it
// stays, as without claims). A move to another volume is a copy: resumed
// after a kill, it takes a whole copy that it finds under the name for its
// own.

constexpr std::string_view kPrefix = ".vnpub-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kLockName = ".vnpub-valid-lock.tmp";
constexpr size_t kTokenSize = 16;

enum class Stage { kTaken, kPassed, kFailed };

std::string_view StageWord(Stage s) {
  switch (s) {
    case Stage::kTaken: return "claim";
    case Stage::kPassed: return "pass";
    case Stage::kFailed: return "fail";
  }
  return "claim";
}

struct Claim {
  std::string folder;  // the input's folder
  std::string name;    // the input's own name
  std::string token;
  Stage stage = Stage::kTaken;

  std::string Original() const { return files::Join(folder, name); }
  std::string Path() const { return PathAt(stage); }
  std::string PathAt(Stage s) const {
    return files::Join(folder, fmt::format("{}{}-{}-{}{}", kPrefix, StageWord(s), token, name, kSuffix));
  }
};

// The name of the folder that holds a claim's outputs: while they are
// written (kTaken), and once all are there with the outcome.
std::string OutputsName(const std::string& token, Stage s) {
  return fmt::format("{}{}-{}{}", kPrefix, s == Stage::kTaken ? "stage" : StageWord(s), token, kSuffix);
}

std::string NewToken() {
  auto bytes = sys::RandomBytes(kTokenSize / 2);
  std::string raw = bytes ? *bytes : std::to_string(base::Now().time_since_epoch().count());
  std::string out;
  for (unsigned char c : raw) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  out.resize(kTokenSize, '0');
  return out;
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The claim that an entry of `folder` is, if it is one.
std::optional<Claim> ParseClaim(const std::string& folder, std::string_view entry) {
  if (!entry.starts_with(kPrefix) || !entry.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = entry.substr(kPrefix.size(), entry.size() - kPrefix.size() - kSuffix.size());
  for (Stage s : {Stage::kTaken, Stage::kPassed, Stage::kFailed}) {
    const std::string word = std::string(StageWord(s)) + "-";
    if (!rest.starts_with(word)) continue;
    std::string_view t = rest.substr(word.size());
    if (t.size() < kTokenSize + 2 || t[kTokenSize] != '-' || !IsHex(t.substr(0, kTokenSize))) return std::nullopt;
    return Claim{folder, std::string(t.substr(kTokenSize + 1)), std::string(t.substr(0, kTokenSize)), s};
  }
  return std::nullopt;
}

bool IsFolder(const std::string& path) {
  auto info = sys::StatPath(path);
  return info && info->kind == sys::FileKind::kFolder;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(files::Path(path), ec);
}

// Renames `from` into `folder` as `name`, or the next free "_2", "_3", ...
// name; never replaces a file. A rename needs no read, so a file that cannot
// be read moves too. Across volumes the file is copied (files::PublishMove).
// A move `resumed` after a run was cut off may have published its copy
// already: a file of the same bytes under the name (or a "_2" name) is that
// copy.
base::Result<std::string> MoveInto(const std::string& from, const std::string& folder, const std::string& name,
                                   bool resumed = false) {
  for (int n = 1; n <= files::kMaxNumberedNames; ++n) {
    std::string path = files::Join(folder, files::NumberedName(name, n));
    auto moved = sys::RenameNoReplace(from, path, true);
    if (!moved) {
      if (base::Is(moved.error(), sys::ErrCrossVolume)) break;
      return base::Fail(moved.error());
    }
    if (*moved) return path;
    if (n == files::kMaxNumberedNames) {
      return base::Fail(base::Errorf("move %s: no free name up to %s", from,
                                     files::Join(folder, files::NumberedName(name, n))));
    }
  }
  if (resumed) {
    auto copied = files::PublishCopy(from, folder, name, {.sync = true, .if_identical = true});
    if (!copied) return base::Fail(copied.error());
    if (base::Error err = sys::RemovePath(from)) return base::Fail(err);
    return copied->path;
  }
  auto moved = files::PublishMove(from, folder, name);
  if (!moved) return base::Fail(moved.error());
  return moved->path;
}

// Takes the input at `path` for this run: nullopt when it is gone (another
// run took it after it was listed).
base::Result<std::optional<Claim>> Take(const std::string& path) {
  Claim c{files::Dir(path), files::Base(path), "", Stage::kTaken};
  for (int tries = 0; tries < 10; ++tries) {
    c.token = NewToken();
    auto taken = sys::RenameNoReplace(path, c.Path(), true);
    if (taken && *taken) return std::optional<Claim>(std::move(c));
    if (!taken) {
      auto info = sys::StatPath(path);
      if (info && info->kind == sys::FileKind::kMissing && !info->link) return std::optional<Claim>();
      return base::Fail(base::Wrapf(taken.error(), "cannot take the input %s: %s", path, taken.error().message()));
    }
  }
  return base::Fail(base::Errorf("cannot take the input %s: no free name", path));
}

// The outputs that are files, in the order ProduceOutputs writes them.
std::vector<std::string_view> FileOutputs(const Validation& v) {
  std::vector<std::string_view> out;
  const std::pair<bool, std::string_view> all[] = {{v.OutHTML, "html"}, {v.OutCSV, "csv"}, {v.OutTxt, "txt"},
                                                   {v.Out997, "997"},   {v.Out999, "999"}, {v.OutTA1, "ta1"}};
  for (const auto& [on, ext] : all) {
    if (on) out.push_back(ext);
  }
  return out;
}

// Gives the current file of the run its fresh Runtime and names.
void StartFile(Validation& v, const std::string& folder, const std::string& name) {
  v.runtime = Runtime();
  v.runtime.segTerm = v.Segmsep;
  v.runtime.eleTerm = v.Elemsep;
  v.runtime.subeleTerm = v.Subelemsep;
  v.InputDir = folder;
  v.InputFileBase = name.substr(0, name.size() - files::Ext(name).size());
}

// What became of a claimed input.
struct Outcome {
  bool checked = false;  // checked in this run (else finished from an earlier run's work)
  int items = 0;
  base::Error err;
};

// Writes the outputs of the file just checked into the claim's stage folder
// and renames it to its outcome folder; "" when there is no file output.
base::Result<std::string> StageOutputs(Validation& v, Runner& runner, const Claim& c, const std::string& out,
                                       Stage outcome) {
  const std::vector<std::string_view> exts = FileOutputs(v);
  if (exts.empty()) {
    if (base::Error err = runner.ProduceOutputs()) return base::Fail(err);
    return std::string();
  }
  const std::string stage = files::Join(out, OutputsName(c.token, Stage::kTaken));
  std::error_code ec;
  if (!std::filesystem::create_directory(files::Path(stage), ec) || ec) {
    const std::string name = v.CreateFileName(exts.front());
    return base::Fail(base::Errorf("Unable to create output file. Check if path is valid and write enabled for\n%s%s",
                                   name, ec ? ": " + ec.message() : std::string()));
  }
  // The outputs get their final names inside the stage folder.
  const std::string saved = v.OutputDir;
  v.OutputDir = stage;
  base::Error err = runner.ProduceOutputs();
  v.OutputDir = saved;
  const std::string ready = files::Join(out, OutputsName(c.token, outcome));
  if (!err) {
    auto renamed = sys::RenameNoReplace(stage, ready, true);
    if (!renamed) err = renamed.error();
    else if (!*renamed) err = base::Errorf("rename %s: %s is taken", stage, ready);
  }
  if (err) {
    RemoveTree(stage);
    return base::Fail(err);
  }
  return ready;
}

// Publishes every file of an outcome folder into the output folder.
base::Error PublishStaged(const std::string& ready, const std::string& out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(ready), ec)) {
    names.push_back(files::Utf8(e.path().filename()));
  }
  if (ec) return base::Errorf("read %s: %s", ready, ec.message());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    auto moved = files::PublishMove(files::Join(ready, n), out, n);
    if (!moved) return moved.error();
  }
  return {};
}

// The folder a claim of this outcome goes to ("" when it stays).
const std::string& Destination(const Validation& v, Stage s) { return s == Stage::kPassed ? v.SuccessDir : v.FailDir; }

// Moves a passed or failed claim to its folder; with no folder set it is
// given its own name again, where it was.
base::Error MoveClaim(const Validation& v, const Claim& c, bool resumed) {
  const std::string& to = Destination(v, c.stage);
  const char* which = c.stage == Stage::kPassed ? "success" : "failed";
  if (to.empty()) {
    auto back = MoveInto(c.Path(), c.folder, c.name, resumed);
    if (!back) return base::Wrapf(back.error(), "%s; it is kept as %s", back.error().message(), c.Path());
    return {};
  }
  auto fail = [&](const base::Error& cause, const std::string& why) {
    return base::Wrapf(cause, "Unable to move input file to %s folder\n%s: %s; it is kept as %s", which, to, why,
                       c.Path());
  };
  // Moved under its own name into its own folder, it would be taken and
  // acknowledged again.
  auto here = sys::StatPath(c.folder);
  auto there = sys::StatPath(to);
  if (here && there && here->SameFile(*there)) return fail({}, "it is the input folder");
  auto moved = MoveInto(c.Path(), to, c.name, resumed);
  if (!moved) return fail(moved.error(), moved.error().message());
  return {};
}

// Takes a claim as far as it goes: checks the input when its outputs are
// not staged yet, publishes them, and moves it.
Outcome Finish(Validation& v, Claim c) {
  Outcome o;
  const bool resumed = c.stage != Stage::kTaken;
  const std::string out = v.OutputDir.empty() ? c.folder : v.OutputDir;
  if (c.stage == Stage::kTaken) {
    std::string ready;
    Stage outcome = Stage::kPassed;
    for (Stage s : {Stage::kPassed, Stage::kFailed}) {
      if (IsFolder(files::Join(out, OutputsName(c.token, s)))) {
        ready = files::Join(out, OutputsName(c.token, s));
        outcome = s;
      }
    }
    if (ready.empty()) {
      // Nothing of it was published: it is checked (again).
      RemoveTree(files::Join(out, OutputsName(c.token, Stage::kTaken)));
      StartFile(v, c.folder, c.name);
      o.checked = true;
      std::unique_ptr<Runner> runner = NewRunner(v);
      if (base::Error err = runner->MainValidate(c.Path())) {
        // A file that cannot be read or is not X12 goes to the failure
        // folder without outputs; a rename needs no read.
        const std::string& to = v.FailDir.empty() ? c.folder : v.FailDir;
        (void)MoveInto(c.Path(), to, c.name);
        o.err = err;
        return o;
      }
      o.items = v.ItemsCount();
      outcome = o.items == 0 ? Stage::kPassed : Stage::kFailed;
      auto staged = StageOutputs(v, *runner, c, out, outcome);
      if (!staged) {
        // Without all its outputs the file stays, to be checked again.
        (void)MoveInto(c.Path(), c.folder, c.name);
        o.err = staged.error();
        return o;
      }
      ready = *staged;
    }
    if (!ready.empty()) {
      if (base::Error err = PublishStaged(ready, out)) {
        o.err = err;
        return o;
      }
    }
    auto marked = sys::RenameNoReplace(c.Path(), c.PathAt(outcome), true);
    if (!marked || !*marked) {
      o.err = marked ? base::Errorf("rename %s: %s is taken", c.Path(), c.PathAt(outcome)) : marked.error();
      return o;
    }
    c.stage = outcome;
  }
  (void)sys::RemovePath(files::Join(out, OutputsName(c.token, c.stage)));
  o.err = MoveClaim(v, c, resumed);
  return o;
}

// The folders that the input pattern lists files of.
std::vector<std::string> InputFolders(const std::string& glob) {
  const std::string dir = files::Dir(glob);
  if (!files::HasMeta(dir)) return {dir};
  std::vector<std::string> out;
  auto found = files::GlobPath(dir);
  if (!found) return out;
  for (const std::string& f : *found) {
    if (IsFolder(f)) out.push_back(f);
  }
  return out;
}

// The claims in `folder` of inputs that `pattern` matches, in name order.
std::vector<Claim> ClaimsIn(const std::string& folder, std::string_view pattern) {
  std::vector<Claim> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(folder), ec)) {
    auto c = ParseClaim(folder, files::Utf8(e.path().filename()));
    if (!c) continue;
    auto m = files::Match(pattern, c->name);
    if (m && *m) out.push_back(std::move(*c));
  }
  std::sort(out.begin(), out.end(), [](const Claim& a, const Claim& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::pair<Stats, base::Error> Validation::Execute(Notifier& notifier) {
  DoneAtEnd done{notifier};
  Stats stats;
  ReplaceStopSignal();
  skipped.clear();
  if (InputGlob.empty()) return {stats, base::Errorf("Missing input %s", base::Quote(InputGlob))};
  excl.clear();
  for (size_t start = 0;;) {
    const size_t comma = Exclude.find(',', start);
    excl.insert(Exclude.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto names = files::GlobPath(InputGlob);
  if (!names) return {stats, names.error()};

  // The file's counts and notes; an error ends the run, naming the file.
  auto counted = [&](const std::string& name, const Outcome& o) -> base::Error {
    if (o.err) {
      Notifyf(notifier, "Input file: %s. Critical error: %s\n", base::Quote(name), o.err.message());
      return base::Wrapf(o.err, "%s: %s", name, o.err.message());
    }
    if (!o.checked) return {};
    Notifyf(notifier, "Input file: %s. Total EDI errors: %d\n", base::Quote(name), o.items);
    stats.Add(o.items);
    if (o.items > 0) stats.Fail();
    else stats.Success();
    return {};
  };

  // Every input folder with something to do is locked for the whole run,
  // in name order, and what an earlier run left there is finished first.
  const std::string pattern = files::Base(InputGlob);
  std::vector<sys::FileLock> locks;
  std::vector<Claim> left;
  for (const std::string& folder : InputFolders(InputGlob)) {
    std::vector<Claim> claims = ClaimsIn(folder, pattern);
    if (names->empty() && claims.empty()) continue;
    auto lock = sys::LockFile(files::Join(folder, kLockName));
    if (!lock) return {stats, base::Wrapf(lock.error(), "lock the input folder %s: %s", folder, lock.error().message())};
    locks.push_back(std::move(*lock));
    // Listed again under the lock: a run that held it may have finished them.
    claims = ClaimsIn(folder, pattern);
    left.insert(left.end(), claims.begin(), claims.end());
  }
  for (const Claim& c : left) {
    if (base::Error err = counted(c.Original(), Finish(*this, c))) return {stats, err};
  }

  for (const std::string& name : *names) {
    // Only files are checked: a folder that the pattern matches is no
    // input, and a pipe or a device would hold the run (or never end).
    auto info = sys::StatPath(name);
    if (info && info->kind == sys::FileKind::kFolder) continue;
    // Gone since it was listed: another job on the same folder took it.
    if (info && info->kind == sys::FileKind::kMissing && !info->link) continue;
    if (info && info->kind != sys::FileKind::kRegular) {
      const std::string what = info->kind == sys::FileKind::kMissing
                                   ? "symbolic link to nothing"
                                   : fmt::format("{}{}", info->link ? "symbolic link to a " : "",
                                                 sys::FileKindName(info->kind));
      skipped.push_back({name, fmt::format("not a regular file ({})", what)});
      continue;
    }
    auto [n, err] = execute(name);
    if (n < 0 && !err) continue;  // taken by another run
    if (base::Error e = counted(name, Outcome{true, n, err})) return {stats, e};
  }
  const auto [success, fail] = stats.FileCounts();
  if (fail == 0) {
    Notifyf(notifier, "Validation found no errors. Total %d of files.", success);
  } else {
    Notifyf(notifier, "Validation found %d error(s). Failed %d in total %d of file(s).", stats.ErrCount(), fail,
            success + fail);
  }
  return {stats, {}};
}

std::pair<int, base::Error> Validation::execute(const std::string& fileName) {
  auto claim = Take(fileName);
  if (!claim) return {0, claim.error()};
  if (!*claim) return {-1, {}};
  Outcome o = Finish(*this, std::move(**claim));
  return {o.items, o.err};
}

std::string Validation::CreateFileName(std::string_view ext) const {
  const std::string joined = files::Join(OutputDir.empty() ? InputDir : OutputDir, OutputFile);
  const base::CivilTime t = base::LocalTime(base::Now());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  const std::string date = fmt::sprintf("%04d%02d%02d", t.year, t.month, t.day);
  const std::string time = fmt::sprintf("%02d%02d%02d", hour12, t.minute, t.second);
  const std::string nano = std::to_string(t.nanos);
  const std::pair<std::string_view, const std::string*> macros[] = {
      {"{input}", &InputFileBase}, {"{date}", &date}, {"{time}", &time}, {"{nano}", &nano}};
  // One pass, so that a macro's text inside the input's name stays as it is.
  std::string out;
  for (size_t i = 0; i < joined.size();) {
    bool replaced = false;
    for (const auto& [macro, value] : macros) {
      if (std::string_view(joined).substr(i).starts_with(macro)) {
        out += *value;
        i += macro.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += joined[i++];
  }
  out += '.';
  out += ext;
  return out;
}

base::Error Validation::MoveFile(const std::string& fileName, const std::string& folder) const {
  std::string slashed = fileName;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const std::string name = files::Base(slashed, files::Style::kPosix);
  auto moved = MoveInto(fileName, folder, name);
  if (!moved) return base::Wrapf(moved.error(), "Failed to move file %s\n", files::Join(folder, name));
  return {};
}

base::Error Runner::ProduceOutputs() {
  Validation& v = current_;
  struct Choice {
    bool on;
    std::unique_ptr<ReportProducer> producer;
  };
  Choice choices[] = {
      {v.OutHTML, std::make_unique<OutputHtml>()}, {v.OutCSV, std::make_unique<OutputCsv>()},
      {v.OutTxt, std::make_unique<OutputTxt>()},   {v.Out997, std::make_unique<Output997>()},
      {v.Out999, std::make_unique<Output999>()},   {v.OutTA1, std::make_unique<OutputTa1>()},
      {v.OutCLI, std::make_unique<OutputConsole>()},
  };
  for (Choice& c : choices) {
    if (!c.on) continue;
    const std::string ext = c.producer->Ext();
    // Without a group there is nothing to acknowledge (the reports say
    // so), and an empty file would reach the partner as one.
    if ((ext == "997" || ext == "999") && !HasGroup(v)) continue;
    const std::string name = v.CreateFileName(ext);
    if (ext == "cli") {
      base::Error err = c.producer->Output(std::cout, name, v, v.Trace);
      std::cout.flush();
      if (err) return err;
      continue;
    }
    files::PublishWriter w;
    if (base::Error err = w.Open(files::Dir(name), files::Base(name))) {
      return base::Wrapf(err, "Unable to create output file. Check if path is valid and write enabled for\n%s", name);
    }
    PublishBuf buf(w);
    std::ostream os(&buf);
    base::Error err = c.producer->Output(os, name, v, v.Trace);
    if (!err) err = buf.error();
    if (err) {
      w.Abandon();
      return err;
    }
    auto published = w.Commit();
    if (!published) return published.error();
  }
  return {};
}

}  // namespace valid
