// The validation run: the file loop, the claim of each input, its outputs
// and the moves to the success and failure folders.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/printf.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"
#include "lib/sys/remove.hpp"
#include "pkg/valid/acks.hpp"
#include "pkg/valid/errors.hpp"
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
// anything is published for it, a run that moves its inputs takes it alone
// by renaming it, in its own folder, to a name of the reserved form of
// publishing temporaries, which no listing of any job returns:
//
//   .vnpub-claim-<token>-<name>.tmp        taken: it is being checked; its
//                                          outputs are not published yet
//   .vnpub-pass-<token>-<seal>-<name>.tmp  checked without items; its outputs
//                                          are written whole and being
//                                          published; it goes to the success
//                                          folder next
//   .vnpub-fail-<token>-<seal>-<name>.tmp  the same, for the failure folder
//
// <token> is 16 random hex digits, <name> the input's own name. A name too
// long to stand in these forms beside the rest (more than kInlineName
// bytes) is left out of them and kept in a record of its own,
// ".vnpub-name-<token>.tmp", written before the input is taken and removed
// when it has gone.
//
// A passed or failed claim is moved without a check, so only the run's own
// may be trusted: <seal> is a keyed hash of the outcome, the token, the
// name and the file's size and modification time, with a key that stays in
// the settings folder ("claim.key", made at first use, readable by its
// owner alone). An entry of these forms whose seal is not right (planted by
// whoever can write the folder, or made with another key) is not ours: it
// is left as it is and told of once.
//
// The outputs are written whole, each forced to the disk, into the folder
// ".vnpub-stage-<token>.tmp" of the output folder. Then the claim takes its
// outcome (forced to the disk), each output is renamed into the output
// folder (one volume: it stands under exactly one name at every moment and
// is never published twice), the emptied stage folder goes, and the input
// is moved.
//
// A run holds the OS lock of ".vnpub-valid-lock.tmp" in every input folder
// that it works in, from before it takes anything until its end, and first
// finishes what an earlier run cut off (a crash, a kill) left: a taken
// claim is checked again (its stage folder dropped), the outputs of a
// passed or failed one are published to their end and it is moved. A claim
// whose move fails stays as it is, so it is not checked again; the next run
// tries the move again. An input whose folder for its outcome is not set
// gets its own name back, where it was (it stays, as without claims). A
// move to another volume is a copy: resumed after a kill, it takes a whole
// copy that it finds under the name for its own.
//
// A run that moves nothing (no success or failure folder) takes nothing and
// locks nothing: its inputs stay where they are, as they would after a
// claim, and a folder it may only read is checked all the same.

constexpr std::string_view kPrefix = ".vnpub-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kLockName = ".vnpub-valid-lock.tmp";
constexpr size_t kTokenSize = 16;
constexpr size_t kSealSize = 16;
// The longest name kept in a claim's own name: the longest form adds 50
// bytes, and a file system takes names of 255.
constexpr size_t kInlineName = 200;

// A run ended at a step by the step hook (tests), as a kill would end it.
const base::Error ErrCut = base::Error::Sentinel("run cut off");

enum class Stage { kTaken, kPassed, kFailed };

std::string_view StageWord(Stage s) {
  switch (s) {
    case Stage::kTaken: return "claim";
    case Stage::kPassed: return "pass";
    case Stage::kFailed: return "fail";
  }
  return "claim";
}

std::string Hex(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The bytes of a small file; nullopt when it is not there.
base::Result<std::optional<std::string>> ReadSmall(const std::string& path, size_t most) {
  auto info = sys::StatPath(path);
  if (!info) return base::Fail(info.error());
  if (info->kind == sys::FileKind::kMissing) return std::optional<std::string>();
  if (info->kind != sys::FileKind::kRegular || info->size > most) {
    return base::Fail(base::Errorf("%s is not a file of this system", path));
  }
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in.is_open()) return base::Fail(base::Errorf("open %s: cannot be read", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Errorf("read %s: failed", path));
  return std::optional<std::string>(std::move(bytes));
}

// The key of the seals: the runner's own, shared with every other record
// that lets the system skip, trust or delete a file.
base::Result<std::string> ClaimKey() { return seal::Key(); }

// The file's size and modification time are sealed too: a name seen while
// it stood (in a listing of the folder) does not make another file that is
// given that name later trusted, and a file written to since it was checked
// is not moved unchecked.
std::string Seal(const std::string& key, Stage s, std::string_view token, std::string_view name, uint64_t size,
                 int64_t mtime_ns) {
  std::string data(StageWord(s));
  data += '\0';
  data += token;
  data += '\0';
  data += name;
  data += fmt::format("{}{} {}", '\0', size, mtime_ns);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return Hex(std::string_view(reinterpret_cast<const char*>(md), std::min<size_t>(len, kSealSize / 2)));
}

struct Claim {
  std::string folder;  // the input's folder
  std::string name;    // the input's own name
  std::string token;
  Stage stage = Stage::kTaken;
  bool left = false;  // found as an earlier run left it
  uint64_t size = 0;  // of the file when its outcome was taken (sealed with it)
  int64_t mtime_ns = 0;

  bool Recorded() const { return name.size() > kInlineName; }
  std::string Original() const { return files::Join(folder, name); }
  std::string Record() const { return files::Join(folder, fmt::format("{}name-{}{}", kPrefix, token, kSuffix)); }
  std::string PathAt(const std::string& key, Stage s) const {
    std::string entry = fmt::format("{}{}-{}", kPrefix, StageWord(s), token);
    if (s != Stage::kTaken) entry += "-" + Seal(key, s, token, name, size, mtime_ns);
    if (!Recorded()) entry += "-" + name;
    entry += kSuffix;
    return files::Join(folder, entry);
  }
};

// The folder of a claim's outputs while they are written and published.
std::string StageName(const std::string& token) { return fmt::format("{}stage-{}{}", kPrefix, token, kSuffix); }

// What an entry of an input folder in a claim's form is.
struct Entry {
  enum Kind { kNone, kClaim, kRecord, kForeign } kind = kNone;
  Claim claim;        // kClaim
  std::string token;  // kRecord; kForeign, when it has one
  bool outcome = false;  // kClaim, kForeign: in the form of a passed or failed claim
};

Entry ParseEntry(const std::string& key, const std::string& folder, std::string_view entry) {
  Entry e;
  if (!entry.starts_with(kPrefix) || !entry.ends_with(kSuffix)) return e;
  std::string_view rest = entry.substr(kPrefix.size(), entry.size() - kPrefix.size() - kSuffix.size());
  if (rest.starts_with("name-")) {
    std::string_view t = rest.substr(5);
    if (t.size() == kTokenSize && IsHex(t)) {
      e.kind = Entry::kRecord;
      e.token = t;
    }
    return e;
  }
  for (Stage s : {Stage::kTaken, Stage::kPassed, Stage::kFailed}) {
    const std::string word = std::string(StageWord(s)) + "-";
    if (!rest.starts_with(word)) continue;
    e.kind = Entry::kForeign;
    e.outcome = s != Stage::kTaken;
    std::string_view t = rest.substr(word.size());
    if (t.size() < kTokenSize || !IsHex(t.substr(0, kTokenSize))) return e;
    e.token = t.substr(0, kTokenSize);
    Claim c{folder, "", e.token, s};
    t.remove_prefix(kTokenSize);
    std::string seal;
    if (s != Stage::kTaken) {
      if (t.size() < 1 + kSealSize || t[0] != '-' || !IsHex(t.substr(1, kSealSize))) return e;
      seal = t.substr(1, kSealSize);
      t.remove_prefix(1 + kSealSize);
    }
    if (t.empty()) {
      // The name is in its record: a file of its own (a link would take a
      // name from any file the run can read) that holds a name of one
      // folder entry, or it is not ours.
      auto record = sys::StatPath(c.Record());
      if (!record || record->link) return e;
      auto name = ReadSmall(c.Record(), 1024);
      if (!name || !*name || (*name)->size() <= kInlineName || **name == "." || **name == ".." ||
          (*name)->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return e;
      }
      c.name = **name;
    } else {
      if (t[0] != '-' || t.size() < 2 || t.size() - 1 > kInlineName || t == "-." || t == "-..") return e;
      c.name = t.substr(1);
    }
    if (s != Stage::kTaken) {
      auto info = sys::StatPath(files::Join(folder, entry));
      if (!info || info->kind != sys::FileKind::kRegular) return e;
      c.size = info->size;
      c.mtime_ns = info->mtime_ns;
      if (Seal(key, s, c.token, c.name, c.size, c.mtime_ns) != seal) return e;
    }
    c.left = true;
    e.kind = Entry::kClaim;
    e.claim = std::move(c);
    return e;
  }
  return e;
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
                                   bool resumed = false, bool sync = true) {
  for (int n = 1; n <= files::kMaxNumberedNames; ++n) {
    std::string path = files::Join(folder, files::NumberedName(name, n));
    auto moved = sys::RenameNoReplace(from, path, sync);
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

// What became of an input.
struct Outcome {
  bool checked = false;  // checked in this run (else finished from an earlier run's work)
  bool busy = false;     // still being written: left for a later run
  int items = 0;
  base::Error err;
};

// Whether the file at `path` is no longer as `before` found it.
bool Changed(const std::string& path, const base::Result<sys::FileInfo>& before) {
  auto now = sys::StatPath(path);
  return !before || !now || !now->Unchanged(*before);
}

// Publishes every file of a stage folder into the output folder, which
// holds it (renames on one volume), and forces the output folder's entries
// to the disk once.
base::Error PublishStaged(const std::string& stage, const std::string& out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(stage), ec)) {
    names.push_back(files::Utf8(e.path().filename()));
  }
  if (ec) return base::Errorf("read %s: %s", stage, ec.message());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    auto moved = MoveInto(files::Join(stage, n), out, n, false, false);
    if (!moved) return moved.error();
    if (AtStep("publishing", *moved)) return ErrCut;
  }
  if (!names.empty()) {
    if (base::Error err = sys::SyncFolder(out)) return err;
  }
  return {};
}

// The run's view of one input folder and what it does there.
struct Run {
  Validation& v;
  std::string key;  // of the seals; empty for a run that moves nothing

  std::string Path(const Claim& c) const { return c.PathAt(key, c.stage); }

  // Takes the input at `path` for this run: nullopt when it is gone
  // (another run took it after it was listed).
  base::Result<std::optional<Claim>> Take(const std::string& path) {
    Claim c{files::Dir(path), files::Base(path), "", Stage::kTaken};
    for (int tries = 0; tries < 10; ++tries) {
      c.token = Hex(sys::RandomBytes(kTokenSize / 2).value_or(std::to_string(base::Now().time_since_epoch().count())));
      c.token.resize(kTokenSize, '0');
      if (c.Recorded()) {
        // The record stands before the claim; one without its claim is
        // dropped by the next run.
        auto made = sys::PendingFile::Create(c.folder, &files::PublishTempName, files::kModeShared, c.Record());
        if (!made) return base::Fail(made.error());
        base::Error err = (*made)->Write(c.name.data(), c.name.size());
        if (!err) err = (*made)->Sync();
        if (!err) err = (*made)->Finish();
        if (err) return base::Fail(err);
        auto linked = (*made)->LinkAs(c.Record(), false);
        if (!linked) return base::Fail(linked.error());
        if (!*linked) continue;
      }
      auto taken = sys::RenameNoReplace(path, Path(c), false);
      if (taken && *taken) return std::optional<Claim>(std::move(c));
      if (c.Recorded()) (void)sys::RemovePath(c.Record());
      if (!taken) {
        auto info = sys::StatPath(path);
        if (info && info->kind == sys::FileKind::kMissing && !info->link) return std::optional<Claim>();
        return base::Fail(base::Wrapf(taken.error(), "cannot take the input %s: %s", path, taken.error().message()));
      }
    }
    return base::Fail(base::Errorf("cannot take the input %s: no free name", path));
  }

  // Gives a taken claim its own name again, where it was.
  base::Error GiveBack(const Claim& c) {
    auto back = MoveInto(Path(c), c.folder, c.name, false, false);
    if (!back) return base::Wrapf(back.error(), "%s; it is kept as %s", back.error().message(), Path(c));
    if (c.Recorded()) (void)sys::RemovePath(c.Record());
    return {};
  }

  // Records the claim's outcome; on the disk when it returns.
  base::Error Mark(Claim& c, Stage outcome) {
    const std::string from = Path(c);
    auto info = sys::StatPath(from);
    if (!info) return info.error();
    c.size = info->size;
    c.mtime_ns = info->mtime_ns;
    const std::string to = c.PathAt(key, outcome);
    auto marked = sys::RenameNoReplace(from, to, true);
    if (!marked) return marked.error();
    if (!*marked) return base::Errorf("rename %s: %s is taken", from, to);
    c.stage = outcome;
    return {};
  }

  // Moves a passed or failed claim to its folder; with no folder set it is
  // given its own name again, where it was.
  base::Error MoveClaim(const Claim& c) {
    const std::string& to = c.stage == Stage::kPassed ? v.SuccessDir : v.FailDir;
    const char* which = c.stage == Stage::kPassed ? "success" : "failed";
    if (to.empty()) {
      auto back = MoveInto(Path(c), c.folder, c.name, c.left, false);
      if (!back) return base::Wrapf(back.error(), "%s; it is kept as %s", back.error().message(), Path(c));
    } else {
      auto fail = [&](const base::Error& cause, const std::string& why) {
        return base::Wrapf(cause, "Unable to move input file to %s folder\n%s: %s; it is kept as %s", which, to, why,
                           Path(c));
      };
      // Moved under its own name into its own folder, it would be taken and
      // acknowledged again.
      auto here = sys::StatPath(c.folder);
      auto there = sys::StatPath(to);
      if (here && there && here->SameFile(*there)) return fail({}, "it is the input folder");
      // Its outcome is on the disk: a move lost to a power cut is made
      // again by the next run, so the rename needs no flush of its own.
      auto moved = MoveInto(Path(c), to, c.name, c.left, false);
      if (!moved) return fail(moved.error(), moved.error().message());
    }
    if (c.Recorded()) (void)sys::RemovePath(c.Record());
    return {};
  }

  static Outcome Cut() {
    Outcome o;
    o.err = ErrCut;
    return o;
  }

  // Takes a claim as far as it goes: checks the input when it has no
  // outcome yet, publishes its outputs, and moves it.
  Outcome Finish(Claim c) {
    Outcome o;
    const std::string out = v.OutputDir.empty() ? c.folder : v.OutputDir;
    const std::string stage = files::Join(out, StageName(c.token));
    if (c.stage == Stage::kTaken) {
      // Nothing of it was published: it is checked (again).
      RemoveTree(stage);
      const std::string path = Path(c);
      const auto before = sys::StatPath(path);
      StartFile(v, c.folder, c.name);
      o.checked = true;
      std::unique_ptr<Runner> runner = NewRunner(v);
      base::Error err = runner->MainValidate(path);
      if (AtStep("checked", path)) return Cut();
      if (base::Is(err, ErrInterrupt) || Changed(path, before)) {
        // Stopped, or still being written: nothing is answered now.
        o.busy = !err || !base::Is(err, ErrInterrupt);
        o.checked = false;
        if (base::Error back = GiveBack(c)) o.err = back;
        else if (!o.busy) o.err = err;
        return o;
      }
      if (err) {
        // A file that cannot be read or is not X12 goes to the failure
        // folder without outputs; a rename needs no read.
        o.err = err;
        if (base::Error marked = Mark(c, Stage::kFailed)) {
          (void)GiveBack(c);
          return o;
        }
        if (AtStep("marked", Path(c))) return Cut();
        (void)MoveClaim(c);
        return o;
      }
      o.items = v.ItemsCount();
      const Stage outcome = o.items == 0 ? Stage::kPassed : Stage::kFailed;
      if (base::Error staged = StageOutputs(*runner, stage, !v.OutputDir.empty())) {
        // Without all its outputs the file stays, to be checked again.
        RemoveTree(stage);
        (void)GiveBack(c);
        o.err = staged;
        return o;
      }
      if (AtStep("staged", stage)) return Cut();
      if (Changed(path, before)) {
        // Written to while its outputs were: they answer a part of it.
        RemoveTree(stage);
        o.checked = false;
        o.busy = true;
        if (base::Error back = GiveBack(c)) o.err = back;
        return o;
      }
      // The outcome is on the disk before any output shows, and after the
      // outputs (their bytes and names) are.
      if (base::Error marked = Mark(c, outcome)) {
        RemoveTree(stage);
        (void)GiveBack(c);
        o.err = marked;
        return o;
      }
      if (AtStep("marked", Path(c))) return Cut();
    }
    // Only a folder of our own: a link in its place is not followed.
    if (auto info = sys::StatPath(stage); info && info->kind == sys::FileKind::kFolder && !info->link) {
      if (base::Error err = PublishStaged(stage, out)) {
        o.err = err;
        return o;
      }
      (void)sys::RemovePath(stage);
    }
    o.err = MoveClaim(c);
    return o;
  }

  // Writes the outputs of the file just checked into `stage`; nothing there
  // when there is no file output.
  base::Error StageOutputs(Runner& runner, const std::string& stage, bool sync_out) {
    const std::vector<std::string_view> exts = FileOutputs(v);
    if (exts.empty()) return runner.ProduceOutputs();
    std::error_code ec;
    if (!std::filesystem::create_directory(files::Path(stage), ec) || ec) {
      const std::string name = v.CreateFileName(exts.front());
      return base::Errorf("Unable to create output file. Check if path is valid and write enabled for\n%s%s", name,
                          ec ? ": " + ec.message() : std::string());
    }
    // The outputs get their final names inside the stage folder.
    const std::string saved = v.OutputDir;
    v.OutputDir = stage;
    base::Error err = runner.ProduceOutputs();
    v.OutputDir = saved;
    if (err) return err;
    // The outputs' names in the stage folder, and the stage folder's own in
    // the output folder, are on the disk before the outcome is: an outcome
    // that a power cut kept without them would move the file unanswered.
    // (The input folder's flush after the outcome covers the output folder
    // when the two are one.)
    if (base::Error synced = sys::SyncFolder(stage)) return synced;
    if (sync_out) return sys::SyncFolder(files::Dir(stage));
    return {};
  }

  // Checks an input where it stands (a run that moves nothing).
  Outcome InPlace(const std::string& path) {
    Outcome o;
    const auto before = sys::StatPath(path);
    StartFile(v, files::Dir(path), files::Base(path));
    std::unique_ptr<Runner> runner = NewRunner(v);
    base::Error err = runner->MainValidate(path);
    if (AtStep("checked", path)) return Cut();
    if (!base::Is(err, ErrInterrupt)) {
      // Gone meanwhile: a job that moves its files took it, and answers it.
      auto now = sys::StatPath(path);
      if (now && now->kind == sys::FileKind::kMissing && !now->link) return o;
      if (Changed(path, before)) {
        o.busy = true;
        return o;
      }
    }
    o.checked = !err;
    if (err) {
      o.err = err;
      return o;
    }
    o.items = v.ItemsCount();
    o.err = runner->ProduceOutputs();
    return o;
  }
};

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

// The entries of claims' forms in an input folder.
struct Scan {
  std::vector<Claim> claims;        // of inputs that the pattern matches, in name order
  // Of every entry in a claim's form, ours or not: the record of a name is
  // dropped only when none has its token (a run of another installation
  // leaves this one's records as they are).
  std::vector<std::string> tokens;
  std::vector<std::string> records;
  std::vector<std::string> foreign;  // paths of entries in a claim's form that are not ours
};

Scan ScanFolder(const std::string& key, const std::string& folder, std::string_view pattern) {
  Scan out;
  std::set<std::string> outcomes;  // tokens of entries in an outcome's form
  std::error_code ec;
  for (const auto& de : std::filesystem::directory_iterator(files::Path(folder), ec)) {
    const std::string entry = files::Utf8(de.path().filename());
    Entry e = ParseEntry(key, folder, entry);
    if (e.kind == Entry::kRecord) out.records.push_back(e.token);
    if (e.outcome && !e.token.empty()) outcomes.insert(e.token);
    if (e.kind == Entry::kForeign) {
      out.foreign.push_back(files::Join(folder, entry));
      if (!e.token.empty()) out.tokens.push_back(e.token);
    }
    if (e.kind != Entry::kClaim) continue;
    out.tokens.push_back(e.claim.token);
    if (e.claim.stage != Stage::kTaken) outcomes.insert(e.claim.token);
    auto m = files::Match(pattern, e.claim.name);
    if (m && *m) out.claims.push_back(std::move(e.claim));
  }
  // A claim taken under the token of an outcome was put there by someone
  // else (a run's token is fresh): checked, it would take the outcome's
  // record of its name or drop its staged outputs. It is left, and told of.
  std::erase_if(out.claims, [&](const Claim& c) {
    if (c.stage != Stage::kTaken || !outcomes.contains(c.token)) return false;
    out.foreign.push_back(c.PathAt(key, Stage::kTaken));
    return true;
  });
  std::sort(out.claims.begin(), out.claims.end(), [](const Claim& a, const Claim& b) { return a.name < b.name; });
  return out;
}

// Whether this process told of `path` already (entries not ours are told
// of once, not at every pass).
bool ToldBefore(const std::string& path) {
  static auto* mu = new std::mutex();
  static auto* told = new std::set<std::string>();
  std::lock_guard g(*mu);
  return !told->insert(path).second;
}

// The lock of an input folder: held, or holding nothing when another run
// kept it past the wait.
base::Result<sys::FileLock> LockFolder(const std::string& folder, std::stop_token stop) {
  const std::string path = files::Join(folder, kLockName);
  const auto deadline = std::chrono::steady_clock::now() + LockWait();
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto lock = sys::TryLockFile(path);
    if (!lock || lock->Held()) return lock;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return sys::FileLock();
    const auto wait = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
    if (!base::SleepFor(stop, wait)) return base::Fail(base::ErrContextCanceled());
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace

std::pair<Stats, base::Error> Validation::Execute(Notifier& notifier) {
  DoneAtEnd done{notifier};
  Stats stats;
  ReplaceStopSignal();
  skipped.clear();
  failed.clear();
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

  // The file's counts and notes. An error is a row naming the file, and the
  // run goes on with the next one; the first error is the run's at its end.
  // A stop ends the run (true).
  base::Error first;
  base::Error ended;  // what ended the run early
  auto counted = [&](const std::string& name, const Outcome& o) -> bool {
    if (o.busy) {
      Notifyf(notifier, "Input file: %s. Still being written: it is checked at a later run\n", base::Quote(name));
      skipped.push_back({name, "still being written: it is checked at a later run"});
      return Stop.stop_requested();
    }
    if (o.err) {
      Notifyf(notifier, "Input file: %s. Critical error: %s\n", base::Quote(name), o.err.message());
      failed.push_back({name, o.err.message()});
      base::Error named = base::Wrapf(o.err, "%s: %s", name, o.err.message());
      if (!first) first = named;
      if (base::Is(o.err, ErrInterrupt) || base::Is(o.err, ErrCut)) ended = named;
      return ended || Stop.stop_requested();
    }
    if (o.checked) {
      Notifyf(notifier, "Input file: %s. Total EDI errors: %d\n", base::Quote(name), o.items);
      stats.Add(o.items);
      if (o.items > 0) stats.Fail();
      else stats.Success();
    }
    return Stop.stop_requested();
  };
  auto stopped = [&]() -> std::pair<Stats, base::Error> {
    if (Stop.stop_requested() || !ended) return {stats, base::ErrContextCanceled()};
    return {stats, ended};
  };

  const bool moves = !SuccessDir.empty() || !FailDir.empty();
  Run run{*this, ""};
  if (moves) {
    auto key = ClaimKey();
    if (!key) return {stats, key.error()};
    run.key = *key;
  }

  // Every input folder with something to do is locked for the whole run,
  // in name order, and what an earlier run left there is finished first.
  const std::string pattern = files::Base(InputGlob);
  std::vector<sys::FileLock> locks;
  std::set<std::string> passed;  // folders another run holds
  std::vector<Claim> left;
  for (const std::string& folder : moves ? InputFolders(InputGlob) : std::vector<std::string>()) {
    Scan scan = ScanFolder(run.key, folder, pattern);
    if (names->empty() && scan.claims.empty()) continue;
    auto lock = LockFolder(folder, Stop);
    if (!lock && base::Is(lock.error(), base::ErrContextCanceled())) return {stats, lock.error()};
    if (!lock || !lock->Held()) {
      const std::string why = lock ? "another run holds the folder: its files wait for a later run"
                                   : fmt::format("cannot lock the folder: {}", lock.error().message());
      Notifyf(notifier, "Input folder: %s. %s\n", base::Quote(folder), why);
      skipped.push_back({folder, why});
      if (!lock && !first) first = base::Wrapf(lock.error(), "lock the input folder %s: %s", folder, lock.error().message());
      passed.insert(folder);
      continue;
    }
    locks.push_back(std::move(*lock));
    // Listed again under the lock: a run that held it may have finished them.
    scan = ScanFolder(run.key, folder, pattern);
    for (const std::string& f : scan.foreign) {
      if (!ToldBefore(f)) skipped.push_back({f, "in the reserved form of a claim but not this system's: left as it is"});
    }
    for (const std::string& t : scan.records) {
      if (std::find(scan.tokens.begin(), scan.tokens.end(), t) == scan.tokens.end()) {
        (void)sys::RemovePath(Claim{folder, "", t}.Record());
      }
    }
    left.insert(left.end(), scan.claims.begin(), scan.claims.end());
  }
  // Numbers taken ahead and not used are dropped when the run ends.
  struct DropNumbers {
    Validation& v;
    ~DropNumbers() { v.ClearCtrlNums(); }
  } drop{*this};
  ClearCtrlNums();
  int64_t to_go = static_cast<int64_t>(left.size() + names->size());
  for (const Claim& c : left) {
    ctrlFiles = to_go--;
    // A pipe, a device or a link where a claim should be would hold the
    // run or lead it elsewhere: it is left, and told of once.
    auto info = sys::StatPath(run.Path(c));
    if (!info || info->kind != sys::FileKind::kRegular || info->link) {
      if (!ToldBefore(run.Path(c))) skipped.push_back({run.Path(c), "a claim that is not a regular file: left as it is"});
      continue;
    }
    if (counted(c.Original(), run.Finish(c))) return stopped();
  }

  for (const std::string& name : *names) {
    ctrlFiles = to_go--;
    if (Stop.stop_requested()) return stopped();
    if (moves && passed.contains(files::Dir(name))) continue;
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
    Outcome o;
    if (!moves) {
      o = run.InPlace(name);
    } else {
      auto claim = run.Take(name);
      if (!claim) o.err = claim.error();
      else if (!*claim) continue;  // taken by another run
      else if (AtStep("taken", run.Path(**claim))) o.err = ErrCut;
      else o = run.Finish(std::move(**claim));
    }
    if (counted(name, o)) return stopped();
  }
  const auto [success, fail] = stats.FileCounts();
  if (fail == 0) {
    Notifyf(notifier, "Validation found no errors. Total %d of files.", success);
  } else {
    Notifyf(notifier, "Validation found %d error(s). Failed %d in total %d of file(s).", stats.ErrCount(), fail,
            success + fail);
  }
  return {stats, first};
}

std::pair<int, base::Error> Validation::execute(const std::string& fileName) {
  Run run{*this, ""};
  Outcome o;
  if (SuccessDir.empty() && FailDir.empty()) {
    o = run.InPlace(fileName);
  } else {
    auto key = ClaimKey();
    if (!key) return {0, key.error()};
    run.key = *key;
    auto claim = run.Take(fileName);
    if (!claim) return {0, claim.error()};
    if (!*claim) return {-1, {}};
    o = run.Finish(std::move(**claim));
  }
  ClearCtrlNums();
  return {o.items, o.err};
}

std::string Validation::CreateFileName(std::string_view ext) const {
  const std::string joined = files::Join(OutputDir.empty() ? InputDir : OutputDir, OutputFile);
  const base::CivilTime t = base::LocalTime(base::Now());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  const std::string date = fmt::sprintf("%04d%02d%02d", t.year, t.month, t.day);
  const std::string time = fmt::sprintf("%02d%02d%02d", hour12, t.minute, t.second);
  const std::string nano = std::to_string(t.nanos);
  auto expand = [&](const std::string& input) {
    const std::pair<std::string_view, const std::string*> macros[] = {
        {"{input}", &input}, {"{date}", &date}, {"{time}", &time}, {"{nano}", &nano}};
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
  };
  // A name that no file system takes would leave the input unanswered: the
  // input's part is cut (at a character's start) until the name fits, with
  // room for a "_10000" of a taken name.
  constexpr size_t kMostName = 255 - 6;
  std::string input = InputFileBase;
  std::string out = expand(input);
  for (int tries = 0; tries < 8 && !input.empty(); ++tries) {
    const size_t name = files::Base(out).size();
    if (name <= kMostName) break;
    size_t keep = input.size() > name - kMostName ? input.size() - (name - kMostName) : 0;
    while (keep > 0 && (static_cast<unsigned char>(input[keep]) & 0xC0) == 0x80) --keep;
    input.resize(keep);
    out = expand(input);
  }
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
  // The control numbers of every acknowledgement of the file: an
  // interchange number per ISA for each 997, 999 and TA1, and a group and a
  // set number per group of an interchange for each 997 and 999. They are
  // taken in one update, for this file and as many like it as the run has
  // left (up to kCtrlAhead), unless the numbers taken before still cover
  // it. A guess that is off costs nothing but numbers skipped (never handed
  // out again), or one more update.
  const AckCounts answered = CountAnswered(v);
  const int64_t acks = answered.groups > 0 ? int64_t{v.Out997} + int64_t{v.Out999} : 0;
  const int64_t need[3] = {answered.answered * acks + (v.OutTA1 ? answered.interchanges : 0), answered.groups * acks,
                           answered.groups * acks};
  bool covered = true;
  for (int i = 0; i < 3; ++i) covered = covered && v.ctrlBlock[i].left >= need[i];
  if (!covered) {
    constexpr int64_t kCtrlAhead = 256;
    // Never more than about a million of a kind, for all the files: the
    // numbers start again after 99 999 999, and a guess that took a large
    // part of them would soon come round to numbers just handed out.
    constexpr int64_t kCtrlAheadMost = 1000000;
    int64_t files = std::clamp<int64_t>(v.ctrlFiles, 1, kCtrlAhead);
    const int64_t most = std::max({need[0], need[1], need[2]});
    if (most > 0) files = std::clamp<int64_t>(kCtrlAheadMost / most, 1, files);
    if (base::Error err = v.ReserveCtrlNums(need[0] * files, need[1] * files, need[2] * files)) return err;
  }
  for (Choice& c : choices) {
    if (!c.on) continue;
    const std::string ext = c.producer->Ext();
    // Without a group there is nothing to acknowledge (the reports say
    // so), and an empty file would reach the partner as one.
    if ((ext == "997" || ext == "999") && answered.groups == 0) continue;
    // Nor without an interchange header that could be read.
    if (ext == "ta1" && answered.interchanges == 0) continue;
    const std::string name = v.CreateFileName(ext);
    if (ext == "cli") {
      base::Error err = c.producer->Output(std::cout, name, v, v.Trace);
      std::cout.flush();
      if (err) return err;
      continue;
    }
    // Each output's bytes are on the disk before the input moves; the
    // caller forces the folder's entries once for all of them.
    files::PublishWriter w;
    if (base::Error err = w.Open(files::Dir(name), files::Base(name), {.sync = true, .sync_folder = false})) {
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
