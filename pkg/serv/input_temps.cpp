#include "pkg/serv/input_temps.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/base/file.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "lib/sys/publish.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

namespace {

constexpr std::string_view kDonePrefix = ".vnpub-once-";
constexpr std::string_view kDoneSuffix = ".tmp";
constexpr std::string_view kDoneHeader = "vnonce2 ";
// The form before outputs and seals were recorded.
constexpr std::string_view kOldHeader = "vnonce1 ";
// The record of a hundred thousand inputs of a few outputs each, with long
// names, stays below it.
constexpr uint64_t kDoneMaxBytes = uint64_t{128} << 20;

uint64_t Fnv(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

bool Unhex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (ec != std::errc() || p != hex.data() + i + 2) return false;
    *out += static_cast<char>(v);
  }
  return true;
}

template <typename T>
bool Number(std::string_view text, T* out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> f;
  for (size_t at = 0;;) {
    size_t sp = line.find(' ', at);
    f.push_back(line.substr(at, sp == std::string_view::npos ? std::string_view::npos : sp - at));
    if (sp == std::string_view::npos) return f;
    at = sp + 1;
  }
}

}  // namespace

void LogPublishTemps(Job& job, std::set<std::string>* told, std::string_view pattern) {
  auto temps = files::GlobPathPublishTemps(pattern);
  // A malformed pattern is the task's own error, reported by its listing.
  if (!temps) return;
  std::erase_if(*temps, [](const std::string& t) { return IsDoneRecord(files::Base(t)); });
  for (const std::string& t : files::NotSeenBefore(told, *temps)) {
    job.Log("skipped", t, "the reserved name of a file being published, or left by a publish cut off: never an input");
  }
}

bool IsDoneRecord(std::string_view name) {
  if (!name.starts_with(kDonePrefix) || !name.ends_with(kDoneSuffix)) return false;
  std::string_view hash = name.substr(kDonePrefix.size(), name.size() - kDonePrefix.size() - kDoneSuffix.size());
  return hash.size() == 16 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string InputsDone::RecordPath(std::string_view folder) const {
  return files::Join(folder, fmt::format("{}{:016x}{}", kDonePrefix, Fnv(key_), kDoneSuffix));
}

std::string InputsDone::Header() const { return std::string(kDoneHeader) + Hex(key_); }

// An entry's line: the input's name in hex and its identity, the number of
// its outputs, each output's path in hex and its identity, then the seal of
// all that before it.
std::string InputsDone::Line(const std::string& key, const std::string& name, const Entry& e) const {
  std::string body = fmt::format("{} {} {}", Hex(name), e.input.Text(), e.outputs.size());
  for (const auto& [path, id] : e.outputs) body += fmt::format(" {} {}", Hex(path), id.Text());
  return body + " " + seal::Mac(key, {kDoneHeader, key_, body}) + "\n";
}

namespace {

// Parses an entry's line (without its line end) whose seal is right under
// `key`; false for any other line. `forged` tells a line of the right form
// whose seal is wrong.
bool ParseLine(std::string_view line, const std::string& key, std::string_view task, std::string* name,
               seal::Identity* input, std::vector<std::pair<std::string, seal::Identity>>* outputs, bool* forged) {
  *forged = false;
  const size_t cut = line.rfind(' ');
  if (cut == std::string_view::npos) return false;
  const std::string_view body = line.substr(0, cut);
  const std::string_view mark = line.substr(cut + 1);
  const std::vector<std::string_view> f = Fields(body);
  // An identity is five numbers: the fields from `at` to `at` + 4.
  auto identity = [&](size_t at) -> std::optional<seal::Identity> {
    if (at + 5 > f.size()) return std::nullopt;
    const char* from = f[at].data();
    const char* to = f[at + 4].data() + f[at + 4].size();
    return seal::Identity::Parse(std::string_view(from, static_cast<size_t>(to - from)));
  };
  size_t n = 0;
  auto in = identity(1);
  if (f.size() < 7 || !Unhex(f[0], name) || !in || !Number(f[6], &n) || n > (f.size() - 7) / 6 ||
      f.size() != 7 + 6 * n || name->empty() || files::Base(*name) != *name) {
    return false;
  }
  *input = *in;
  outputs->clear();
  for (size_t i = 0; i < n; ++i) {
    std::string path;
    auto id = identity(8 + 6 * i);
    if (!Unhex(f[7 + 6 * i], &path) || path.empty() || !id) return false;
    outputs->emplace_back(std::move(path), *id);
  }
  if (!seal::SameSeal(mark, seal::Mac(key, {kDoneHeader, task, body}))) {
    *forged = true;
    return false;
  }
  return true;
}

}  // namespace

InputsDone::Folder& InputsDone::Load(const std::string& folder) {
  auto [it, fresh] = folders_.try_emplace(folder);
  Folder& f = it->second;
  if (!fresh) return f;
  const std::string record = RecordPath(folder);
  auto info = sys::StatPath(record);
  if (!info || (info->kind == sys::FileKind::kMissing && !info->link)) return f;
  // Something else stands there (a folder, a pipe, a link, more than a
  // record of any folder holds): it is left alone.
  if (info->kind != sys::FileKind::kRegular || info->link || info->size > kDoneMaxBytes) {
    f.ours = false;
    return f;
  }
  // Without the runner's key nothing in it can be trusted, and nothing can
  // be recorded: every input is done again (Finish tells why).
  auto key = seal::Key();
  if (!key) return f;
  auto bytes = base::ReadWholeFile(record);
  if (!bytes) return f;  // unreadable: every input is done again
  if (bytes->empty()) return f;
  std::string_view rest = *bytes;
  const std::string header = Header();
  const size_t first = rest.find('\n');
  if (first == std::string_view::npos || rest.substr(0, first) != header) {
    // A record of this task in the form that knew nothing of outputs and
    // seals speaks of nothing that can be trusted: it makes way.
    std::error_code ec;
    if (first != std::string_view::npos && rest.substr(0, first) == std::string(kOldHeader) + Hex(key_) &&
        std::filesystem::remove(files::Path(record), ec)) {
      return f;
    }
    f.ours = false;
    return f;
  }
  rest.remove_prefix(first + 1);
  bool dropped = false, refused = false;
  std::map<std::string, std::string> lines;  // the lines kept, by input name
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {  // torn last line
      dropped = true;
      break;
    }
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    std::string name;
    Entry e;
    bool forged = false;
    if (!ParseLine(line, *key, key_, &name, &e.input, &e.outputs, &forged)) {
      dropped = true;
      refused = refused || forged;
      continue;
    }
    // An entry counts only while its input stands as it was; a later entry
    // of an input takes the place of an earlier one.
    auto now = seal::Look(files::Join(folder, name));
    const bool stale = now && (!*now || **now != e.input);
    if (stale || f.entries.contains(name)) dropped = true;
    if (stale) {
      f.entries.erase(name);
      lines.erase(name);
      continue;
    }
    f.entries[name] = std::move(e);
    lines[name] = std::string(line) + "\n";
  }
  if (refused) refused_.push_back(record);
  if (dropped) {
    // The record goes with its last entry. When it cannot be rewritten the
    // stale entries stay; they count only while their input is unchanged.
    std::error_code ec;
    if (lines.empty()) {
      std::filesystem::remove(files::Path(record), ec);
    } else {
      std::string out = header + "\n";
      for (const auto& [name, line] : lines) out += line;
      (void)files::ReplaceFile(record, out);
    }
  }
  return f;
}

InputsDone::Known InputsDone::Look(const std::string& path, const sys::FileInfo& info) {
  Known k;
  if (info.kind != sys::FileKind::kRegular || info.link) return k;
  auto [fv, nv] = files::Split(path);
  const std::string folder(fv), name(nv);
  Folder& f = Load(folder);
  auto it = f.entries.find(name);
  if (!f.ours || it == f.entries.end()) return k;
  const Entry& e = it->second;
  if (e.input != seal::Of(info)) return k;
  // Looked at again right before the input is passed over: an output that
  // a later task took away since the record was read counts as gone.
  for (const auto& [out, id] : e.outputs) {
    if (!seal::Stands(out, id)) {
      k.gone = out;
      return k;
    }
  }
  k.done = true;
  return k;
}

base::Error InputsDone::Finish(const std::string& path, const sys::FileInfo& info,
                               const std::vector<files::Made>& outputs) {
  if (info.kind != sys::FileKind::kRegular || info.link) return {};
  auto now = seal::Look(path);
  if (!now) return now.error();
  // Gone: another job took it on, with what it made.
  if (auto gone = sys::StatPath(path); !*now && gone && gone->kind == sys::FileKind::kMissing && !gone->link) {
    return {};
  }
  if (!*now || **now != seal::Of(info)) return ErrInputChanged;
  Entry e{**now, {}};
  for (const files::Made& m : outputs) {
    // An output gone before it could be looked at is as good as taken away.
    if (!m.stands) return {};
    // Bound to the folder it was published in, whatever the working
    // folder is when the record is next read.
    std::error_code ec;
    auto abs = std::filesystem::absolute(files::Path(m.path), ec);
    e.outputs.emplace_back(ec ? m.path : files::Utf8(abs), seal::Of(m.info));
  }
  auto [fv, nv] = files::Split(path);
  const std::string folder(fv), name(nv);
  Folder& f = Load(folder);
  const std::string record = RecordPath(folder);
  if (!f.ours) return base::Errorf("%s is not a record of this task", record);
  auto key = seal::Key();
  if (!key) return key.error();
  std::string line = Line(*key, name, e);
  // Whoever writes the folder may have put a link or a pipe in the
  // record's place since it was read: neither is written to, or waited on.
  auto out = base::AppendFile::OpenOwn(record);
  if (!out) return out.error();
  auto size = out->Size();
  if (!size) return size.error();
  if (*size == 0) line = Header() + "\n" + line;
  // An entry is one append: a cut one fails its seal and the input is done
  // again. A write that a full disk cut off is taken back, so that what
  // follows is read (a record cut in its first line would be no record of
  // this task's at all).
  if (base::Error err = out->Write(line)) {
    (void)out->Truncate(*size);
    return err;
  }
  out->Close();
  f.entries[name] = std::move(e);
  return {};
}

base::Error ForEachInput(const EachInput& each, const std::vector<std::string>& paths,
                         const std::function<InputOutcome(const std::string& path)>& work,
                         const std::function<bool(const base::Error&)>& stop_err) {
  base::Error first;
  std::set<std::string> passed;
  size_t refused_told = 0;
  auto tell_refused = [&] {
    const auto& refused = each.done.refused();
    for (; refused_told < refused.size(); ++refused_told) {
      each.job.Log("not trusted", refused[refused_told],
                   "entries that this runner did not seal (written by someone else, or under another key) count as "
                   "none: their inputs are done again");
    }
  };
  for (const std::string& path : paths) {
    auto info = sys::StatPath(path);
    if (info) {
      const InputsDone::Known known = each.done.Look(path, *info);
      tell_refused();
      if (known.done) {
        passed.insert(path);
        if (!each.done_told->contains(path)) each.job.Log("skipped", path, each.done_why);
        continue;
      }
      if (!known.gone.empty()) each.job.Log("done again", path, std::string(each.again_why) + known.gone);
    }
    const InputOutcome got = work(path);
    if (got.err && stop_err(got.err)) {
      each.done_told->insert(passed.begin(), passed.end());
      return got.err;
    }
    if (got.err) {
      // The others are still done; the task fails at its end.
      each.job.Log("failed", path, got.err.message());
      if (!first) first = got.err;
    }
    if (!got.published || !got.input || !info || info->kind != sys::FileKind::kRegular || info->link) continue;
    if (base::Error rec = each.done.Finish(path, *info, got.outputs); base::Is(rec, ErrInputChanged)) {
      // Its new bytes were never worked on: the task fails, so that the
      // job's next tasks do not move it on, and the next pass does it again.
      each.job.Log("failed", path, rec.message() + ": it is done again at the next pass");
      if (!first) first = base::Errorf("%s: %s", path, rec.message());
    } else if (rec) {
      const std::string folder(files::Split(path).first);
      if (each.record_told->insert(folder).second) {
        each.job.Log("not recorded", each.done.RecordPath(folder),
                     "finished inputs cannot be recorded here, so a pass that fails does them again: " + rec.message());
      }
    }
  }
  tell_refused();
  // Told once while they stay; one that went and came back is told again.
  *each.done_told = std::move(passed);
  return first;
}

bool SyncEachOutput() { return !sys::kCanSyncFileSystem; }

void AddFolders(const std::vector<files::Made>& outputs, std::set<std::string>* folders) {
  for (const files::Made& m : outputs) folders->insert(files::Dir(m.path));
}

base::Error FlushOutputs(const std::set<std::string>& folders, std::set<std::string>* owed, bool each_synced) {
  owed->insert(folders.begin(), folders.end());
  base::Error first;
  for (auto it = owed->begin(); it != owed->end();) {
    // A folder that has gone took its files with it: nothing left to flush.
    if (auto info = sys::StatPath(*it); info && info->kind == sys::FileKind::kMissing) {
      it = owed->erase(it);
      continue;
    }
    // Where each output's bytes were forced as it was written, its folder's
    // new entries are what is left; elsewhere the whole file system, once.
    base::Error err = each_synced ? sys::SyncFolder(*it) : sys::SyncFileSystem(*it);
    if (err) {
      if (!first) first = base::Wrapf(err, "outputs not forced to the disk: %s", err.message());
      ++it;
    } else {
      it = owed->erase(it);
    }
  }
  return first;
}

}  // namespace serv
