// The validation run: the file loop, the claim of each input, its outputs
// and the moves to the success and failure folders.
#include <algorithm>
#include <chrono>
#include <cstring>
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

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/replace.hpp"
#include "lib/seal/seal.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/exepath.hpp"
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
//   .vnpub-claim-<token>-<seal>-<name>.tmp  taken: it is being checked; its
//                                           outputs are not published yet
//   .vnpub-pass-<token>-<seal>-<name>.tmp   checked without items; its
//                                           outputs are written whole and
//                                           being published; it goes to the
//                                           success folder next
//   .vnpub-fail-<token>-<seal>-<name>.tmp   the same, for the failure folder
//   .vnpub-outcome-<token>.tmp              what binds a passed or failed
//                                           claim to the file that was checked
//
// <token> is 16 random hex digits, <name> the input's own name. A name too
// long to stand in these forms beside the rest (more than kInlineName
// bytes) is left out of them and kept in a record of its own,
// ".vnpub-name-<token>.tmp", written before the input is taken and removed
// when it has gone.
//
// <seal> is a keyed hash, under the runner's own key (lib/seal), of the
// form, the token and the name, and the records are sealed the same way:
// only this installation's runs make such entries. One whose seal is not
// right (planted by whoever can write the folder, left by another
// installation, or made with a key since lost) is not ours: it is left as
// it is and told of once, for as long as it stays.
//
// A name proves nothing of the bytes under it: anyone who can write the
// folder can rename other bytes over it, or give a name seen once to other
// bytes later. So the outcome record binds the outcome to the very file that
// was checked: its identity (volume, file number, size, modification and
// change time) as the run's own rename to the outcome's name left it (a
// rename moves the change time, and nobody can set it back), together with
// the output folder and the name and identity of every output staged for
// it. A passed or failed claim is moved only while it is still that file:
// it is looked at right before the move, and what was moved is looked at
// after it. One that is not (written to, or another file under its name) is
// checked again, never moved on its record.
//
// A token and the stage folder named after it belong to one run. Every
// claim gets a fresh token, and so does a claim that a run finds left by
// another: it is taken over by a rename of its own (of two runs, one wins
// the rename). A run takes an outcome by renaming its claim as well, so a
// run whose claim was taken over can no longer take an outcome for it, and
// the winner may drop the stage folder of the claim's old token.
//
// The outputs are written whole, each forced to the disk, into the folder
// ".vnpub-stage-<token>.tmp" of the output folder (made by the run, for
// itself alone). Then the claim takes its outcome and its record (forced to
// the disk), each output is renamed into the output folder (one volume: it
// stands under exactly one name at every moment and is never published
// twice), the emptied stage folder goes, and the input is moved.
//
// A run holds the OS lock of every input folder that it works in, from
// before it takes anything until its end. The lock file lies beside the key,
// in a folder that only the runner's account can open ("locks" of the
// settings folder), named after the input folder's identity: no other
// account can hold it or remove it. Beside it the holder notes who it is, so
// that a run that waited in vain can say. A run first finishes what an
// earlier run cut off (a crash, a kill) left: a taken claim is checked
// again; the outputs of a passed or failed one whose record still holds are
// published to their end and it is moved; one whose record does not hold (it
// is missing, the file is no longer the one checked, or its staged outputs
// are neither staged nor published in the run's output folder) is checked
// again. A claim whose move fails stays as it is, so it is not checked
// again; the next run tries the move again. An input whose folder for its
// outcome is not set gets its own name back, where it was (it stays, as
// without claims). A move to another volume is a copy of the file that was
// checked, read from that file itself: resumed after a kill, it takes a
// whole copy that it finds under the name for its own.
//
// A run that moves nothing (no success or failure folder) takes nothing and
// locks nothing: its inputs stay where they are, as they would after a
// claim, and a folder it may only read is checked all the same.

constexpr std::string_view kPrefix = ".vnpub-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kTokenSize = 16;
constexpr size_t kSealSize = 16;
// The longest name kept in a claim's own name: the longest form adds 51
// bytes, and a file system takes names of 255.
constexpr size_t kInlineName = 200;
// The most a name's record holds: a name of 255 UTF-16 units, and its seal.
constexpr size_t kMostNameRecord = 1024;
// The most an outcome record holds (a name, a folder, a few outputs).
constexpr size_t kMostOutcomeRecord = 64 * 1024;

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

std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0 || !IsHex(hex)) return std::nullopt;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return out;
}

// The bytes of a small file of the name itself (a symbolic link is not
// followed); nullopt when it is not there.
base::Result<std::optional<std::string>> ReadSmall(const std::string& path, size_t most) {
  auto info = sys::StatPath(path);
  if (!info) return base::Fail(info.error());
  if (info->kind == sys::FileKind::kMissing && !info->link) return std::optional<std::string>();
  if (info->link || info->kind != sys::FileKind::kRegular || info->size > most) {
    return base::Fail(base::Errorf("%s is not a file of this system", path));
  }
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in.is_open()) return base::Fail(base::Errorf("open %s: cannot be read", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Errorf("read %s: failed", path));
  // Swapped for another file between the look and the open.
  auto now = sys::StatPath(path);
  if (!now || !now->SameFile(*info)) return base::Fail(base::Errorf("%s changed while it was read", path));
  return std::optional<std::string>(std::move(bytes));
}

// Writes a small file of the runner's own under `path`, unless that name is
// taken (false). With `sync` the bytes and the new entry are on the disk
// when it returns.
base::Result<bool> WriteSmall(const std::string& path, std::string_view bytes, bool sync) {
  auto made = sys::PendingFile::Create(files::Dir(path), &files::PublishTempName, files::kModeOwnerOnly, path);
  if (!made) return base::Fail(made.error());
  base::Error err = (*made)->Write(bytes.data(), bytes.size());
  if (!err) err = (*made)->Sync();
  if (!err) err = (*made)->Finish();
  if (err) return base::Fail(err);
  return (*made)->LinkAs(path, sync);
}

// The key of the seals: the runner's own, shared with every other record
// that lets the system skip, trust or delete a file.
base::Result<std::string> ClaimKey() { return seal::Key(); }

// The seal of a claim's name: the form, the token and the input's name.
std::string EntrySeal(const std::string& key, Stage s, std::string_view token, std::string_view name) {
  return seal::Mac(key, {"validation claim", StageWord(s), token, name}, kSealSize);
}

// Whether two identities are of one file with the same bytes and times,
// its change time aside: a rename of the run's own moves that.
bool SameContent(const seal::Identity& a, const seal::Identity& b) {
  return a.volume == b.volume && a.id == b.id && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// An output written for a checked input, in its stage folder.
struct Staged {
  std::string name;
  seal::Identity id;
};

// The record of a passed or failed claim.
struct Record {
  Stage stage = Stage::kPassed;
  std::string token, name;
  seal::Identity id;  // of the claimed file, as the rename to its outcome left it
  std::string out;    // the output folder its outputs were staged for
  std::vector<Staged> outputs;
};

constexpr std::string_view kRecordHead = "validation outcome 1\n";

std::string RecordText(const std::string& key, const Record& r) {
  std::string body(kRecordHead);
  body += fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n", StageWord(r.stage), r.token, Hex(r.name), r.id.Text(), Hex(r.out),
                      r.outputs.size());
  for (const Staged& s : r.outputs) body += fmt::format("{} {}\n", Hex(s.name), s.id.Text());
  return body + seal::Mac(key, {"validation outcome", body}) + "\n";
}

std::optional<Record> ParseRecord(const std::string& key, std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  const size_t cut = text.substr(0, text.size() - 1).rfind('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, cut + 1);
  if (!seal::SameSeal(seal::Mac(key, {"validation outcome", body}), text.substr(cut + 1, text.size() - cut - 2))) {
    return std::nullopt;
  }
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < body.size();) {
    const size_t end = body.find('\n', start);
    lines.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 7 || std::string(lines[0]) + "\n" != kRecordHead) return std::nullopt;
  Record r;
  if (lines[1] == "pass") r.stage = Stage::kPassed;
  else if (lines[1] == "fail") r.stage = Stage::kFailed;
  else return std::nullopt;
  r.token = lines[2];
  auto name = Unhex(lines[3]);
  auto id = seal::Identity::Parse(lines[4]);
  auto out = Unhex(lines[5]);
  if (!name || !id || !out || lines[6] != std::to_string(lines.size() - 7)) return std::nullopt;
  r.name = *name;
  r.id = *id;
  r.out = *out;
  for (size_t i = 7; i < lines.size(); ++i) {
    const size_t blank = lines[i].find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto n = Unhex(lines[i].substr(0, blank));
    auto sid = seal::Identity::Parse(lines[i].substr(blank + 1));
    if (!n || !sid) return std::nullopt;
    r.outputs.push_back({*n, *sid});
  }
  return r;
}

std::string NameRecordText(const std::string& key, std::string_view token, std::string_view name) {
  return std::string(name) + "\n" + seal::Mac(key, {"validation name", token, name});
}

struct Claim {
  std::string folder;  // the input's folder
  std::string name;    // the input's own name
  std::string token;
  Stage stage = Stage::kTaken;
  bool left = false;  // found as an earlier run left it
  // The file under the claim as the run's own last rename of it left it;
  // none when it is no regular file.
  std::optional<seal::Identity> id;
  std::optional<Record> record;  // of a passed or failed claim, when it holds

  bool Recorded() const { return name.size() > kInlineName; }
  std::string Original() const { return files::Join(folder, name); }
  std::string NameRecord() const { return files::Join(folder, fmt::format("{}name-{}{}", kPrefix, token, kSuffix)); }
  std::string OutcomeRecord() const {
    return files::Join(folder, fmt::format("{}outcome-{}{}", kPrefix, token, kSuffix));
  }
  std::string PathAt(const std::string& key, Stage s) const {
    std::string entry = fmt::format("{}{}-{}-{}", kPrefix, StageWord(s), token, EntrySeal(key, s, token, name));
    if (!Recorded()) entry += "-" + name;
    entry += kSuffix;
    return files::Join(folder, entry);
  }
};

// The folder of a claim's outputs while they are written and published.
std::string StageName(const std::string& token) { return fmt::format("{}stage-{}{}", kPrefix, token, kSuffix); }

// The name that a sealed record of a long name holds; nullopt when the
// record is missing, no file of its own (a link would take a name from any
// file the run can read) or not this installation's.
std::optional<std::string> SealedName(const std::string& key, const std::string& folder, std::string_view token) {
  const Claim c{folder, "", std::string(token)};
  auto bytes = ReadSmall(c.NameRecord(), kMostNameRecord);
  if (!bytes || !*bytes) return std::nullopt;
  const std::string& text = **bytes;
  const size_t cut = text.rfind('\n');
  if (cut == std::string::npos) return std::nullopt;
  std::string name = text.substr(0, cut);
  if (name.size() <= kInlineName || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0\n", 4)) != std::string::npos ||
      !seal::SameSeal(text, NameRecordText(key, token, name))) {
    return std::nullopt;
  }
  return name;
}

// The record of a passed or failed claim, when it is this installation's
// and speaks of that claim.
std::optional<Record> RecordOf(const std::string& key, const Claim& c) {
  auto bytes = ReadSmall(c.OutcomeRecord(), kMostOutcomeRecord);
  if (!bytes || !*bytes) return std::nullopt;
  auto r = ParseRecord(key, **bytes);
  if (!r || r->stage != c.stage || r->token != c.token || r->name != c.name) return std::nullopt;
  return r;
}

// What an entry of an input folder in a claim's form is.
struct Entry {
  enum Kind { kNone, kClaim, kName, kOutcome, kForeign } kind = kNone;
  Claim claim;           // kClaim
  std::string token;     // kName, kOutcome; kForeign, when it has one
  bool outcome = false;  // kClaim, kForeign: in the form of a passed or failed claim
};

Entry ParseEntry(const std::string& key, const std::string& folder, std::string_view entry) {
  Entry e;
  if (!entry.starts_with(kPrefix) || !entry.ends_with(kSuffix)) return e;
  std::string_view rest = entry.substr(kPrefix.size(), entry.size() - kPrefix.size() - kSuffix.size());
  for (const auto& [word, kind] : {std::pair<std::string_view, Entry::Kind>{"name-", Entry::kName},
                                   std::pair<std::string_view, Entry::Kind>{"outcome-", Entry::kOutcome}}) {
    if (!rest.starts_with(word)) continue;
    const std::string_view t = rest.substr(word.size());
    if (t.size() != kTokenSize || !IsHex(t)) return e;
    e.token = t;
    bool ours = false;
    if (kind == Entry::kName) {
      ours = SealedName(key, folder, t).has_value();
    } else {
      auto bytes = ReadSmall(files::Join(folder, entry), kMostOutcomeRecord);
      ours = bytes && *bytes && ParseRecord(key, **bytes).has_value();
    }
    e.kind = ours ? kind : Entry::kForeign;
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
    if (t.size() < 1 + kSealSize || t[0] != '-' || !IsHex(t.substr(1, kSealSize))) return e;
    const std::string_view seal = t.substr(1, kSealSize);
    t.remove_prefix(1 + kSealSize);
    if (t.empty()) {
      auto name = SealedName(key, folder, c.token);
      if (!name) return e;
      c.name = *name;
    } else {
      if (t[0] != '-' || t.size() < 2 || t.size() - 1 > kInlineName || t == "-." || t == "-..") return e;
      c.name = t.substr(1);
    }
    if (!seal::SameSeal(EntrySeal(key, s, c.token, c.name), seal)) return e;
    if (s != Stage::kTaken) c.record = RecordOf(key, c);
    c.left = true;
    e.kind = Entry::kClaim;
    e.claim = std::move(c);
    return e;
  }
  return e;
}

// The row of an entry that is no regular file of the folder itself.
std::string NotRegular(const sys::FileInfo& info) {
  const std::string what = info.kind == sys::FileKind::kMissing
                               ? "symbolic link to nothing"
                               : fmt::format("{}{}", info.link ? "symbolic link to a " : "",
                                             sys::FileKindName(info.kind));
  return fmt::format("not a regular file ({})", what);
}

// A folder of the name itself (a symbolic link in its place is not one).
bool IsRealFolder(const std::string& path) {
  auto info = sys::StatPath(path);
  return info && info->kind == sys::FileKind::kFolder && !info->link;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(files::Path(path), ec);
}

// Whether nothing stands under `path` any more.
bool Gone(const std::string& path) {
  auto info = sys::StatPath(path);
  return info && info->kind == sys::FileKind::kMissing && !info->link;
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

// Whether the file at `path` holds exactly the bytes of `src`.
bool SameBytes(const std::string& path, sys::SourceFile& src, uint64_t size) {
  auto other = sys::SourceFile::Open(path);
  if (!other) return false;
  if ((*other)->opened().size != size) return false;
  std::vector<char> a(1 << 16), b(1 << 16);
  for (uint64_t off = 0; off < size;) {
    auto n = src.ReadAt(off, a.data(), a.size());
    if (!n || *n == 0) return false;
    for (size_t got = 0; got < *n;) {
      auto m = (*other)->ReadAt(off + got, b.data() + got, *n - got);
      if (!m || *m == 0) return false;
      got += *m;
    }
    if (std::memcmp(a.data(), b.data(), *n) != 0) return false;
    off += *n;
  }
  return true;
}

// What became of a claim at a step.
enum class Fate {
  kDone,
  kGone,     // nothing stands under its name any more: another run took it over
  kChanged,  // what stands under its name is not the file that was checked
};

// Where a checked file went.
struct Moved {
  Fate fate = Fate::kDone;
  std::string path;   // kDone: where it stands now
  std::string other;  // where another file stands that was found under its claim
};

// Moves the claimed file `from` into `folder` as `name` (or the next free
// name) only while it is the file `id` speaks of, and looks at what was
// moved after it. On one volume it is a rename; across volumes the copy is
// read from the file that was looked at (open, it cannot be swapped), and
// the name is deleted only while it still names that file.
base::Result<Moved> MoveChecked(const std::string& from, const std::string& folder, const std::string& name,
                                const seal::Identity& id, bool resumed) {
  if (!seal::Stands(from, id)) return Gone(from) ? Moved{Fate::kGone} : Moved{Fate::kChanged, "", from};
  for (int n = 1; n <= files::kMaxNumberedNames; ++n) {
    const std::string path = files::Join(folder, files::NumberedName(name, n));
    auto moved = sys::RenameNoReplace(from, path, false);
    if (!moved) {
      if (base::Is(moved.error(), sys::ErrCrossVolume)) break;
      if (Gone(from)) return Moved{Fate::kGone};
      return base::Fail(moved.error());
    }
    if (!*moved) {
      if (n == files::kMaxNumberedNames) {
        return base::Fail(base::Errorf("move %s: no free name up to %s", from, path));
      }
      continue;
    }
    // Another file renamed over the claim between the look and the move
    // is in the folder now, not the one that was checked.
    auto there = seal::Look(path);
    if (!there || !*there || !SameContent(**there, id)) return Moved{Fate::kChanged, "", path};
    return Moved{Fate::kDone, path};
  }
  auto src = sys::SourceFile::Open(from);
  if (!src) {
    if (Gone(from)) return Moved{Fate::kGone};
    return base::Fail(src.error());
  }
  if (seal::Of((*src)->opened()) != id) return Moved{Fate::kChanged, "", from};
  auto out = sys::PendingFile::Create(folder, &files::PublishTempName, files::kModeShared, files::Join(folder, name));
  if (!out) return base::Fail(out.error());
  if (base::Error err = sys::CopyInto(**src, **out)) return base::Fail(err);
  // Written to while it was copied: the copy is neither the old file nor
  // the new one.
  auto after = (*src)->Info();
  if (!after) return base::Fail(after.error());
  if (seal::Of(*after) != id) return Moved{Fate::kChanged, "", from};
  base::Error err = (*out)->Sync();
  if (!err) err = (*out)->Finish();
  if (err) return base::Fail(err);
  std::string path;
  for (int n = 1; n <= files::kMaxNumberedNames && path.empty(); ++n) {
    const std::string name_n = files::Join(folder, files::NumberedName(name, n));
    // Resumed after a kill that came once the copy stood, the copy is there.
    if (resumed && SameBytes(name_n, **src, id.size)) {
      (*out)->Discard();
      path = name_n;
      break;
    }
    auto linked = (*out)->LinkAs(name_n, true);
    if (!linked) return base::Fail(linked.error());
    if (*linked) path = name_n;
  }
  if (path.empty()) return base::Fail(base::Errorf("move %s: no free name in %s", from, folder));
  src->reset();
  // The copy holds the checked bytes; the name goes only while it names
  // them (else another file stands there now, and it is not deleted).
  if (!seal::Stands(from, id)) return Moved{Fate::kDone, path, Gone(from) ? "" : from};
  if (base::Error removed = sys::RemovePath(from)) return base::Fail(removed);
  return Moved{Fate::kDone, path};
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
  bool gone = false;     // taken over by another run, which counts it
  int items = 0;
  base::Error err;
};

// What this process has told of: a thing that stays is told of once, and
// again only after it went and came back.
struct Told {
  std::mutex mu;
  std::map<std::string, std::set<std::string>, std::less<>> scopes;
};

Told& TheTold() {
  static auto* t = new Told();
  return *t;
}

// Whether `what` of `scope` is to be told now: not told since it came.
bool TellNow(const std::string& scope, const std::string& what) {
  Told& t = TheTold();
  std::lock_guard g(t.mu);
  return t.scopes[scope].insert(what).second;
}

// Forgets, in `scope`, all that is not `present` (it went).
void KeepTold(const std::string& scope, const std::set<std::string>& present) {
  Told& t = TheTold();
  std::lock_guard g(t.mu);
  auto it = t.scopes.find(scope);
  if (it == t.scopes.end()) return;
  std::erase_if(it->second, [&](const std::string& s) { return !present.contains(s); });
  if (it->second.empty()) t.scopes.erase(it);
}

// The files of `folder` by file, for outputs looked for by their identity.
std::map<std::pair<uint64_t, uint64_t>, seal::Identity> FilesOf(const std::string& folder) {
  std::map<std::pair<uint64_t, uint64_t>, seal::Identity> out;
  std::error_code ec;
  for (const auto& de : std::filesystem::directory_iterator(files::Path(folder), ec)) {
    auto id = seal::Look(files::Utf8(de.path()));
    if (id && *id) out.emplace(std::pair((*id)->volume, (*id)->id), **id);
  }
  return out;
}

// The run's view of one input folder and what it does there.
struct Run {
  Validation& v;
  std::string key;  // of the seals; empty for a run that moves nothing

  std::string Path(const Claim& c) const { return c.PathAt(key, c.stage); }
  std::string OutFor(const std::string& folder) const { return v.OutputDir.empty() ? folder : v.OutputDir; }
  void Tell(const std::string& path, std::string why) { v.skipped.push_back({path, std::move(why)}); }

  static std::string FreshToken() {
    std::string token =
        Hex(sys::RandomBytes(kTokenSize / 2).value_or(std::to_string(base::Now().time_since_epoch().count())));
    token.resize(kTokenSize, '0');
    return token;
  }

  // Renames the entry `from` to a taken claim of the input `name` of
  // `folder` under a fresh token: nullopt when it is gone (another run took
  // it first). The claim's identity is that of what its name holds after
  // the rename (none when that is no regular file).
  base::Result<std::optional<Claim>> Enter(const std::string& from, const std::string& folder,
                                           const std::string& name) {
    Claim c{folder, name, "", Stage::kTaken};
    for (int tries = 0; tries < 10; ++tries) {
      c.token = FreshToken();
      if (c.Recorded()) {
        // The record stands before the claim; one without its claim is
        // dropped by the next run.
        auto made = WriteSmall(c.NameRecord(), NameRecordText(key, c.token, c.name), false);
        if (!made) return base::Fail(made.error());
        if (!*made) continue;
      }
      auto taken = sys::RenameNoReplace(from, Path(c), false);
      if (taken && *taken) {
        auto id = seal::Look(Path(c));
        if (id && *id) c.id = **id;
        return std::optional<Claim>(std::move(c));
      }
      if (c.Recorded()) (void)sys::RemovePath(c.NameRecord());
      if (!taken) {
        if (Gone(from)) return std::optional<Claim>();
        return base::Fail(base::Wrapf(taken.error(), "cannot take the input %s: %s", from, taken.error().message()));
      }
    }
    return base::Fail(base::Errorf("cannot take the input %s: no free name", from));
  }

  // Takes the input at `path` for this run.
  base::Result<std::optional<Claim>> Take(const std::string& path) {
    return Enter(path, files::Dir(path), files::Base(path));
  }

  // Drops the records of a claim that has gone (moved, given back, taken
  // over): nothing has their token any more.
  void DropRecords(const Claim& c) {
    if (c.Recorded()) (void)sys::RemovePath(c.NameRecord());
    if (c.stage != Stage::kTaken) (void)sys::RemovePath(c.OutcomeRecord());
  }

  // Gives a claim its own name again, where it was.
  base::Error GiveBack(const Claim& c) {
    auto back = MoveInto(Path(c), c.folder, c.name, false, false);
    if (!back) return base::Wrapf(back.error(), "%s; it is kept as %s", back.error().message(), Path(c));
    DropRecords(c);
    return {};
  }

  // Records the claim's outcome, bound to the file that was checked: it is
  // looked at right before, renamed to its outcome's name (which a run that
  // took the claim over can no longer do), and bound as that rename left
  // it. On the disk when it returns.
  base::Result<Fate> Mark(Claim& c, Stage outcome, std::vector<Staged> outputs) {
    const std::string from = Path(c);
    if (!c.id || !seal::Stands(from, *c.id)) return Gone(from) ? Fate::kGone : Fate::kChanged;
    Claim next = c;
    next.stage = outcome;
    const std::string to = Path(next);
    auto marked = sys::RenameNoReplace(from, to, false);
    if (!marked) {
      if (Gone(from)) return Fate::kGone;
      return base::Fail(marked.error());
    }
    if (!*marked) return base::Fail(base::Errorf("rename %s: %s is taken", from, to));
    c.stage = outcome;
    auto now = seal::Look(to);
    if (!now || !*now || !SameContent(**now, *c.id)) return Fate::kChanged;
    c.id = **now;
    Record r{outcome, c.token, c.name, *c.id, OutFor(c.folder), std::move(outputs)};
    // The record's entry, forced to the disk, takes the outcome's rename
    // with it (one folder).
    auto written = WriteSmall(c.OutcomeRecord(), RecordText(key, r), true);
    if (!written) return base::Fail(written.error());
    if (!*written) return base::Fail(base::Errorf("write %s: the name is taken", c.OutcomeRecord()));
    c.record = std::move(r);
    return Fate::kDone;
  }

  // Publishes the outputs of a passed or failed claim that still wait in
  // its stage folder; kChanged when one of them is neither there nor
  // published in the output folder (it cannot be found).
  base::Result<Fate> Publish(const Claim& c) {
    const Record& r = *c.record;
    const std::string stage = files::Join(r.out, StageName(c.token));
    std::optional<std::map<std::pair<uint64_t, uint64_t>, seal::Identity>> published;
    auto is_published = [&](const Staged& s) {
      if (!published) published = FilesOf(r.out);
      auto it = published->find(std::pair(s.id.volume, s.id.id));
      return it != published->end() && SameContent(it->second, s.id);
    };
    std::vector<const Staged*> todo;
    for (const Staged& s : r.outputs) {
      auto here = seal::Look(files::Join(stage, s.name));
      if (here && *here && SameContent(**here, s.id)) todo.push_back(&s);
      else if (!is_published(s)) return Fate::kChanged;
    }
    for (const Staged* s : todo) {
      auto moved = MoveInto(files::Join(stage, s->name), r.out, s->name, false, false);
      if (!moved) {
        // Published meanwhile by a run that finished the claim as well.
        published.reset();
        if (Gone(files::Join(stage, s->name)) && is_published(*s)) continue;
        return base::Fail(moved.error());
      }
      if (AtStep("publishing", *moved)) return base::Fail(ErrCut);
    }
    if (!todo.empty()) {
      if (base::Error err = sys::SyncFolder(r.out)) return base::Fail(err);
    }
    if (IsRealFolder(stage)) (void)sys::RemovePath(stage);
    return Fate::kDone;
  }

  // Moves a passed or failed claim to its folder; with no folder set it is
  // given its own name again, where it was.
  base::Result<Fate> MoveClaim(const Claim& c) {
    const std::string& to = c.stage == Stage::kPassed ? v.SuccessDir : v.FailDir;
    const char* which = c.stage == Stage::kPassed ? "success" : "failed";
    if (to.empty()) {
      auto back = MoveInto(Path(c), c.folder, c.name, c.left, false);
      if (!back) {
        if (Gone(Path(c))) return Fate::kGone;
        return base::Fail(base::Wrapf(back.error(), "%s; it is kept as %s", back.error().message(), Path(c)));
      }
      DropRecords(c);
      return Fate::kDone;
    }
    auto fail = [&](const base::Error& cause, const std::string& why) {
      return base::Fail(base::Wrapf(cause, "Unable to move input file to %s folder\n%s: %s; it is kept as %s", which,
                                    to, why, Path(c)));
    };
    // Moved under its own name into its own folder, it would be taken and
    // acknowledged again.
    auto here = sys::StatPath(c.folder);
    auto there = sys::StatPath(to);
    if (here && there && here->SameFile(*there)) return fail({}, "it is the input folder");
    // Its outcome is on the disk: a move lost to a power cut is made again
    // by the next run, so the rename needs no flush of its own.
    auto moved = MoveChecked(Path(c), to, c.name, *c.id, c.left);
    if (!moved) return fail(moved.error(), moved.error().message());
    if (moved->fate == Fate::kGone) return Fate::kGone;
    if (!moved->other.empty()) {
      // Not the file that was checked (its outputs answered that one):
      // it is given the input's name, to be checked as any input is.
      auto back = MoveInto(moved->other, c.folder, c.name, false, false);
      Tell(c.Original(),
           fmt::format("another file stood under its claim when it was moved to the {} folder{}: that file {}, to be "
                       "checked at a later run",
                       which, moved->fate == Fate::kChanged ? " (the checked file was not there)" : "",
                       back ? "is given the input's name" : "is left as " + moved->other));
    }
    DropRecords(c);
    return Fate::kDone;
  }

  static Outcome Cut() {
    Outcome o;
    o.err = ErrCut;
    return o;
  }

  // Publishes the outputs of a passed or failed claim and moves it.
  Outcome Finish(Claim c, Outcome o) {
    auto published = Publish(c);
    if (!published) {
      o.err = published.error();
      return o;
    }
    if (*published == Fate::kChanged) {
      if (!c.left) {
        o.err = base::Errorf("the staged outputs of %s went before they were published; it is kept as %s",
                             c.Original(), Path(c));
        return o;
      }
      Tell(c.Original(), "its staged outputs cannot be found: it is checked again");
      return Retake(c);
    }
    auto moved = MoveClaim(c);
    if (!moved) o.err = moved.error();
    else if (*moved == Fate::kGone) o.gone = true;
    return o;
  }

  // Takes a claim that an earlier run left as far as it goes.
  Outcome Resume(const Claim& c) {
    if (c.stage == Stage::kTaken) return Retake(c);
    std::string why;
    if (!c.record) why = "its outcome has no record of this system's";
    else if (!seal::Stands(Path(c), c.record->id)) why = "it is not the file that was checked";
    else if (c.record->out != OutFor(c.folder)) why = "its outputs were staged for another output folder";
    if (!why.empty()) {
      Tell(c.Original(), why + ": it is checked again");
      return Retake(c);
    }
    Claim proven = c;
    proven.id = c.record->id;
    return Finish(std::move(proven), Outcome{});
  }

  // Takes a claim left by another run over under a fresh token and checks
  // it. The old token's stage folder is this run's to drop then: the run
  // that made it can no longer take an outcome for it.
  Outcome Retake(const Claim& old) {
    Outcome o;
    auto fresh = Enter(Path(old), old.folder, old.name);
    if (!fresh) {
      o.err = fresh.error();
      return o;
    }
    if (!*fresh) {
      o.gone = true;
      return o;
    }
    DropRecords(old);
    RemoveTree(files::Join(OutFor(old.folder), StageName(old.token)));
    if (old.record) RemoveTree(files::Join(old.record->out, StageName(old.token)));
    if (!(*fresh)->id) {
      // A link or a pipe renamed over it: no file to check.
      if (base::Error back = GiveBack(**fresh)) o.err = back;
      Tell(old.Original(), "not a regular file under its claim: given the input's name");
      return o;
    }
    return Check(std::move(**fresh));
  }

  // Checks a taken claim, writes its outputs, takes its outcome, publishes
  // the outputs and moves it.
  Outcome Check(Claim c) {
    Outcome o;
    const std::string path = Path(c);
    const std::string stage = files::Join(OutFor(c.folder), StageName(c.token));
    StartFile(v, c.folder, c.name);
    o.checked = true;
    std::unique_ptr<Runner> runner = NewRunner(v);
    base::Error err = runner->MainValidate(path);
    if (AtStep("checked", path)) return Cut();
    if (!base::Is(err, ErrInterrupt) && Gone(path)) {
      o.checked = false;
      o.gone = true;
      return o;
    }
    if (base::Is(err, ErrInterrupt) || !seal::Stands(path, *c.id)) {
      // Stopped, or still being written: nothing is answered now.
      o.busy = !err || !base::Is(err, ErrInterrupt);
      o.checked = false;
      if (base::Error back = GiveBack(c)) o.err = back;
      else if (!o.busy) o.err = err;
      return o;
    }
    if (base::Is(err, ErrNoStandard)) {
      // Not the file's fault: it waits, unanswered, for the next pass.
      o.checked = false;
      o.err = err;
      if (base::Error back = GiveBack(c)) o.err = back;
      return o;
    }
    if (err) {
      // A file that cannot be read or is not X12 goes to the failure
      // folder without outputs; a rename needs no read.
      o.err = err;
      auto marked = Mark(c, Stage::kFailed, {});
      if (marked && *marked == Fate::kGone) return Outcome{.gone = true};
      if (marked && *marked == Fate::kChanged) return Outcome{.busy = true, .err = GiveBack(c)};
      if (!marked) {
        (void)GiveBack(c);
        return o;
      }
      if (AtStep("marked", Path(c))) return Cut();
      (void)MoveClaim(c);
      return o;
    }
    o.items = v.ItemsCount();
    const Stage outcome = o.items == 0 ? Stage::kPassed : Stage::kFailed;
    bool made = false;
    auto staged = StageOutputs(*runner, stage, !v.OutputDir.empty(), &made);
    if (!staged) {
      // Without all its outputs the file stays, to be checked again.
      if (made) RemoveTree(stage);
      (void)GiveBack(c);
      o.err = staged.error();
      return o;
    }
    if (AtStep("staged", stage)) return Cut();
    // The outcome is on the disk before any output shows, and after the
    // outputs (their bytes and names) are.
    auto marked = Mark(c, outcome, std::move(*staged));
    if (!marked || *marked != Fate::kDone) {
      if (made) RemoveTree(stage);
      o.checked = false;
      if (!marked) {
        (void)GiveBack(c);
        o.err = marked.error();
      } else if (*marked == Fate::kGone) {
        o.gone = true;
      } else {
        // Written to while its outputs were: they answer a part of it.
        o.busy = true;
        if (base::Error back = GiveBack(c)) o.err = back;
      }
      return o;
    }
    if (AtStep("marked", Path(c))) return Cut();
    return Finish(std::move(c), o);
  }

  // Writes the outputs of the file just checked into `stage`, a folder of
  // this run's own (`made` once it is); nothing there when there is no
  // file output. Returns the outputs staged.
  base::Result<std::vector<Staged>> StageOutputs(Runner& runner, const std::string& stage, bool sync_out,
                                                 bool* made) {
    const std::vector<std::string_view> exts = FileOutputs(v);
    if (exts.empty()) {
      if (base::Error err = runner.ProduceOutputs()) return base::Fail(err);
      return std::vector<Staged>();
    }
    // A folder that stands already is not this run's.
    std::error_code ec;
    if (!std::filesystem::create_directory(files::Path(stage), ec) || ec) {
      const std::string name = v.CreateFileName(exts.front());
      return base::Fail(base::Errorf(
          "Unable to create output file. Check if path is valid and write enabled for\n%s%s", name,
          ec ? ": " + ec.message() : std::string(": " + stage + " stands already")));
    }
    *made = true;
    // Nobody else puts files into it.
    std::filesystem::permissions(files::Path(stage), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    // The outputs get their final names inside the stage folder.
    const std::string saved = v.OutputDir;
    v.OutputDir = stage;
    base::Error err = runner.ProduceOutputs();
    v.OutputDir = saved;
    if (err) return base::Fail(err);
    std::vector<Staged> staged;
    for (const auto& de : std::filesystem::directory_iterator(files::Path(stage), ec)) {
      const std::string name = files::Utf8(de.path().filename());
      auto id = seal::Look(files::Join(stage, name));
      if (!id) return base::Fail(id.error());
      if (!*id) return base::Fail(base::Errorf("%s is not a file of this system", files::Join(stage, name)));
      staged.push_back({name, **id});
    }
    if (ec) return base::Fail(base::Errorf("read %s: %s", stage, ec.message()));
    std::sort(staged.begin(), staged.end(), [](const Staged& a, const Staged& b) { return a.name < b.name; });
    // The outputs' names in the stage folder, and the stage folder's own in
    // the output folder, are on the disk before the outcome is: an outcome
    // that a power cut kept without them would move the file unanswered.
    // (The input folder's flush after the outcome covers the output folder
    // when the two are one.)
    if (base::Error synced = sys::SyncFolder(stage)) return base::Fail(synced);
    if (sync_out) {
      if (base::Error synced = sys::SyncFolder(files::Dir(stage))) return base::Fail(synced);
    }
    return staged;
  }

  // Checks an input where it stands (a run that moves nothing).
  Outcome InPlace(const std::string& path) {
    Outcome o;
    auto before = seal::Look(path);
    if (!before || !*before) return o;  // no regular file of its own (any more)
    StartFile(v, files::Dir(path), files::Base(path));
    std::unique_ptr<Runner> runner = NewRunner(v);
    base::Error err = runner->MainValidate(path);
    if (AtStep("checked", path)) return Cut();
    if (!base::Is(err, ErrInterrupt)) {
      // Gone meanwhile: a job that moves its files took it, and answers it.
      if (Gone(path)) return o;
      if (!seal::Stands(path, **before)) {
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
    if (IsRealFolder(f)) out.push_back(f);
  }
  return out;
}

// An entry in a claim's form that is not ours.
struct Foreign {
  std::string path;
  std::string token;
  bool outcome = false;
  bool record = false;  // a record of a name or an outcome
};

// The entries of claims' forms in an input folder.
struct Scan {
  std::vector<Claim> claims;  // ours, of inputs that the pattern matches, in name order
  // Of every entry in a claim's form, ours or not: a record is dropped only
  // when none has its token.
  std::set<std::string> tokens;
  std::vector<std::string> names, outcomes;  // tokens of our records
  std::vector<Foreign> foreign;
};

Scan ScanFolder(const std::string& key, const std::string& folder, std::string_view pattern) {
  Scan out;
  std::set<std::string> outcomes;  // tokens of entries in an outcome's form
  std::error_code ec;
  for (const auto& de : std::filesystem::directory_iterator(files::Path(folder), ec)) {
    const std::string entry = files::Utf8(de.path().filename());
    Entry e = ParseEntry(key, folder, entry);
    if (e.kind == Entry::kName) out.names.push_back(e.token);
    if (e.kind == Entry::kOutcome) out.outcomes.push_back(e.token);
    if (e.outcome && !e.token.empty()) outcomes.insert(e.token);
    if (e.kind == Entry::kForeign) {
      const bool record = entry.starts_with(".vnpub-name-") || entry.starts_with(".vnpub-outcome-");
      out.foreign.push_back({files::Join(folder, entry), e.token, e.outcome, record});
      if (!e.token.empty()) out.tokens.insert(e.token);
    }
    if (e.kind != Entry::kClaim) continue;
    out.tokens.insert(e.claim.token);
    auto m = files::Match(pattern, e.claim.name);
    if (m && *m) out.claims.push_back(std::move(e.claim));
  }
  // A claim taken under the token of an outcome was put there by someone
  // else (a run's token is fresh, and a taken claim's name may have been
  // seen): taken over, it would drop the outcome's staged outputs. It is
  // left, and told of.
  std::erase_if(out.claims, [&](const Claim& c) {
    if (c.stage != Stage::kTaken || !outcomes.contains(c.token)) return false;
    out.foreign.push_back({c.PathAt(key, Stage::kTaken), c.token, false, false});
    return true;
  });
  std::sort(out.claims.begin(), out.claims.end(), [](const Claim& a, const Claim& b) { return a.name < b.name; });
  return out;
}

// Tells of the entries of `folder` in a claim's form that are not ours,
// each once for as long as it stays; an outcome's staged outputs, if they
// stand in the output folder, are named with it.
void TellForeign(Validation& v, const std::string& folder, const Scan& scan) {
  const std::string scope = "foreign " + folder;
  // A record goes with the claim of its token: told of with it.
  std::set<std::string> claimed;
  for (const Foreign& f : scan.foreign) {
    if (!f.record && !f.token.empty()) claimed.insert(f.token);
  }
  std::set<std::string> present;
  for (const Foreign& f : scan.foreign) {
    if (f.record && claimed.contains(f.token)) continue;
    present.insert(f.path);
    if (!TellNow(scope, f.path)) continue;
    std::string why = "in the reserved form of a claim but not this system's: left as it is";
    if (f.outcome && !f.token.empty()) {
      const std::string stage = files::Join(v.OutputDir.empty() ? folder : v.OutputDir, StageName(f.token));
      if (IsRealFolder(stage)) why += "; the outputs staged for it wait, unpublished, in " + stage;
    }
    v.skipped.push_back({f.path, why});
  }
  KeepTold(scope, present);
}

// The lock of an input folder: held, or holding nothing when another run
// kept it past the wait.
base::Result<sys::FileLock> LockFolder(const std::string& path, std::stop_token stop) {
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

// The note of who holds a folder's lock, beside it.
std::string HolderPath(const std::string& lock) { return lock.substr(0, lock.size() - 5) + ".holder"; }

void NoteHolder(const std::string& lock, const std::string& glob) {
  const base::CivilTime t = base::LocalTime(base::Now());
  auto exe = sys::ExecutablePath();
  const std::string note = fmt::format("process {} ({}), a run over {}, since {:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                       sys::ProcessId(), exe ? *exe : std::string("?"), glob, t.year, t.month,
                                       t.day, t.hour, t.minute, t.second);
  (void)files::ReplaceFile(HolderPath(lock), note, files::kModeOwnerOnly);
}

std::string Holder(const std::string& lock) {
  auto note = ReadSmall(HolderPath(lock), 4096);
  if (!note || !*note || (*note)->empty()) return "";
  return **note;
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
    if (o.gone) return Stop.stop_requested();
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
  // Entries not ours are told of also where there is nothing to do.
  const std::string pattern = files::Base(InputGlob);
  std::vector<sys::FileLock> locks;
  std::set<std::string> passed;  // folders another run holds
  std::vector<Claim> left;
  std::vector<std::string> locked;
  for (const std::string& folder : moves ? InputFolders(InputGlob) : std::vector<std::string>()) {
    Scan scan = ScanFolder(run.key, folder, pattern);
    if (names->empty() && scan.claims.empty()) {
      TellForeign(*this, folder, scan);
      continue;
    }
    auto path = FolderLockPath(folder);
    auto lock = path ? LockFolder(*path, Stop) : base::Result<sys::FileLock>(base::Fail(path.error()));
    if (!lock && base::Is(lock.error(), base::ErrContextCanceled())) return {stats, lock.error()};
    if (!lock || !lock->Held()) {
      // Told once while it lasts: a folder that stays locked would
      // otherwise give a row (or an error) at every pass.
      TellForeign(*this, folder, scan);
      std::string why;
      if (lock) {
        const std::string holder = Holder(*path);
        why = holder.empty() ? "another run holds the folder: its files wait for a later run"
                             : fmt::format("another run holds the folder ({}): its files wait for a later run", holder);
      } else {
        why = fmt::format("cannot lock the folder: {}", lock.error().message());
      }
      if (TellNow("lock " + folder, lock ? "held" : "error")) {
        Notifyf(notifier, "Input folder: %s. %s\n", base::Quote(folder), why);
        skipped.push_back({folder, why});
        if (!lock && !first) {
          first = base::Wrapf(lock.error(), "lock the input folder %s: %s", folder, lock.error().message());
        }
      }
      passed.insert(folder);
      continue;
    }
    KeepTold("lock " + folder, {});
    NoteHolder(*path, InputGlob);
    locks.push_back(std::move(*lock));
    locked.push_back(folder);
    // Listed again under the lock: a run that held it may have finished them.
    scan = ScanFolder(run.key, folder, pattern);
    TellForeign(*this, folder, scan);
    // Records of ours that nothing has the token of any more: what they
    // spoke of went (a run was cut off between the two).
    for (const std::string& t : scan.names) {
      if (!scan.tokens.contains(t)) (void)sys::RemovePath(Claim{folder, "", t}.NameRecord());
    }
    for (const std::string& t : scan.outcomes) {
      if (!scan.tokens.contains(t)) (void)sys::RemovePath(Claim{folder, "", t}.OutcomeRecord());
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
  std::map<std::string, std::set<std::string>> odd;  // claims that are no regular file, by folder
  for (const Claim& c : left) {
    ctrlFiles = to_go--;
    // A pipe, a device or a link where a claim should be would hold the
    // run or lead it elsewhere: it is left, and told of once.
    auto info = sys::StatPath(run.Path(c));
    if (!info || info->kind != sys::FileKind::kRegular || info->link) {
      odd[c.folder].insert(run.Path(c));
      if (TellNow("odd " + c.folder, run.Path(c))) {
        skipped.push_back({run.Path(c), "a claim that is not a regular file: left as it is"});
      }
      continue;
    }
    if (counted(c.Original(), run.Resume(c))) return stopped();
  }
  for (const std::string& folder : locked) KeepTold("odd " + folder, odd[folder]);

  for (const std::string& name : *names) {
    ctrlFiles = to_go--;
    if (Stop.stop_requested()) return stopped();
    if (moves && passed.contains(files::Dir(name))) continue;
    // Only the regular files of the folder itself are checked: a folder
    // that the pattern matches is no input, a pipe or a device would hold
    // the run (or never end), and a symbolic link is not followed (it
    // would have the run read, answer and move a file for whoever planted
    // it).
    auto info = sys::StatPath(name);
    if (info && info->kind == sys::FileKind::kFolder && !info->link) continue;
    // Gone since it was listed: another job on the same folder took it.
    if (info && info->kind == sys::FileKind::kMissing && !info->link) continue;
    if (info && (info->kind != sys::FileKind::kRegular || info->link)) {
      skipped.push_back({name, NotRegular(*info)});
      continue;
    }
    Outcome o;
    if (!moves) {
      o = run.InPlace(name);
    } else {
      auto claim = run.Take(name);
      if (!claim) {
        o.err = claim.error();
      } else if (!*claim) {
        continue;  // taken by another run
      } else if (!(*claim)->id) {
        // Swapped for a link (or a pipe) since it was listed.
        auto info_now = sys::StatPath(run.Path(**claim));
        if (base::Error back = run.GiveBack(**claim)) o.err = back;
        else if (info_now) skipped.push_back({name, NotRegular(*info_now)});
      } else if (AtStep("taken", run.Path(**claim))) {
        o.err = ErrCut;
      } else {
        o = run.Check(std::move(**claim));
      }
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
    if (!(*claim)->id) {
      base::Error back = run.GiveBack(**claim);
      return {-1, back};
    }
    o = run.Check(std::move(**claim));
  }
  ClearCtrlNums();
  if (o.gone) return {-1, {}};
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
