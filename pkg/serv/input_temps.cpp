#include "pkg/serv/input_temps.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/base/file.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

namespace {

constexpr std::string_view kDonePrefix = ".vnpub-once-";
constexpr std::string_view kDoneSuffix = ".tmp";
constexpr std::string_view kDoneHeader = "vnonce1 ";
// The record of a hundred thousand inputs of long names stays below it.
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

// An entry's line: the name in hex, size, modification time, volume and
// file number, and a check of all of it before it.
static std::string EntryLine(const std::string& name, uint64_t size, int64_t mtime, uint64_t volume, uint64_t id) {
  std::string line = fmt::format("{} {} {} {} {}", Hex(name), size, mtime, volume, id);
  return fmt::format("{} {:016x}\n", line, Fnv(line));
}

InputsDone::Folder& InputsDone::Load(const std::string& folder) {
  auto [it, fresh] = folders_.try_emplace(folder);
  Folder& f = it->second;
  if (!fresh) return f;
  const std::string record = RecordPath(folder);
  auto info = sys::StatPath(record);
  if (!info || info->kind == sys::FileKind::kMissing) return f;
  // Something else stands there (a folder, a pipe, a link that leads
  // elsewhere, more than a record of any folder holds): it is left alone.
  if (info->kind != sys::FileKind::kRegular || info->link || info->size > kDoneMaxBytes) {
    f.ours = false;
    return f;
  }
  auto bytes = base::ReadWholeFile(record);
  if (!bytes) return f;  // unreadable: every input is done again
  if (bytes->empty()) return f;
  std::string_view rest = *bytes;
  const std::string header = std::string(kDoneHeader) + Hex(key_);
  const size_t first = rest.find('\n');
  if (first == std::string_view::npos || rest.substr(0, first) != header) {
    f.ours = false;
    return f;
  }
  rest.remove_prefix(first + 1);
  bool dropped = false;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {  // torn last line
      dropped = true;
      break;
    }
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const std::vector<std::string_view> fl = Fields(line);
    std::string name;
    Entry e;
    uint64_t check = 0;
    const bool parsed = fl.size() == 6 && Unhex(fl[0], &name) && Number(fl[1], &e.size) && Number(fl[2], &e.mtime_ns) &&
                        Number(fl[3], &e.volume) && Number(fl[4], &e.id) && fl[5].size() == 16;
    if (!parsed || std::from_chars(fl[5].data(), fl[5].data() + 16, check, 16).ec != std::errc() ||
        check != Fnv(line.substr(0, line.size() - 17)) || name.empty() || files::Base(name) != name) {
      dropped = true;
      continue;
    }
    // An entry counts only while its input stands as it was.
    auto now = sys::StatPath(files::Join(folder, name));
    if (now && (now->kind != sys::FileKind::kRegular || now->volume != e.volume || now->id != e.id ||
                now->size != e.size || now->mtime_ns != e.mtime_ns)) {
      dropped = true;
      continue;
    }
    f.entries[name] = e;
  }
  if (dropped) {
    // The record goes with its last entry. When it cannot be rewritten the
    // stale entries stay; they count only while their input is unchanged.
    std::error_code ec;
    if (f.entries.empty()) {
      std::filesystem::remove(files::Path(record), ec);
    } else {
      std::string out = header + "\n";
      for (const auto& [name, e] : f.entries) out += EntryLine(name, e.size, e.mtime_ns, e.volume, e.id);
      (void)files::ReplaceFile(record, out);
    }
  }
  return f;
}

bool InputsDone::Done(const std::string& path, const sys::FileInfo& info) {
  if (info.kind != sys::FileKind::kRegular) return false;
  auto [fv, nv] = files::Split(path);
  const std::string folder(fv), name(nv);
  Folder& f = Load(folder);
  auto it = f.entries.find(name);
  if (!f.ours || it == f.entries.end()) return false;
  const Entry& e = it->second;
  return e.volume == info.volume && e.id == info.id && e.size == info.size && e.mtime_ns == info.mtime_ns;
}

base::Error InputsDone::Finish(const std::string& path, const sys::FileInfo& info) {
  auto now = sys::StatPath(path);
  if (!now) return now.error();
  if (info.kind != sys::FileKind::kRegular || !now->Unchanged(info)) return {};  // changed: done again
  auto [fv, nv] = files::Split(path);
  const std::string folder(fv), name(nv);
  Folder& f = Load(folder);
  const std::string record = RecordPath(folder);
  if (!f.ours) return base::Errorf("%s is not a record of this task", record);
  std::string line = EntryLine(name, info.size, info.mtime_ns, info.volume, info.id);
  // Whoever writes the folder may have put a link or a pipe in the
  // record's place since it was read: neither is written to, or waited on.
  auto out = base::AppendFile::OpenOwn(record);
  if (!out) return out.error();
  auto size = out->Size();
  if (!size) return size.error();
  if (*size == 0) line = std::string(kDoneHeader) + Hex(key_) + "\n" + line;
  // An entry is one short append: a cut one fails its check and the input
  // is done again.
  if (base::Error err = out->Write(line)) return err;
  out->Close();
  f.entries[name] = Entry{info.volume, info.id, info.size, info.mtime_ns};
  return {};
}

base::Error ForEachInput(const EachInput& each, const std::vector<std::string>& paths,
                         const std::function<InputOutcome(const std::string& path)>& work,
                         const std::function<bool(const base::Error&)>& stop_err) {
  base::Error first;
  std::set<std::string> passed;
  for (const std::string& path : paths) {
    auto info = sys::StatPath(path);
    if (info && each.done.Done(path, *info)) {
      passed.insert(path);
      if (!each.done_told->contains(path)) each.job.Log("skipped", path, each.done_why);
      continue;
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
    if (!got.published || !got.input || !info || info->kind != sys::FileKind::kRegular) continue;
    if (base::Error rec = each.done.Finish(path, *info)) {
      const std::string folder(files::Split(path).first);
      if (each.record_told->insert(folder).second) {
        each.job.Log("not recorded", each.done.RecordPath(folder),
                     "finished inputs cannot be recorded here, so a pass that fails does them again: " + rec.message());
      }
    }
  }
  // Told once while they stay; one that went and came back is told again.
  *each.done_told = std::move(passed);
  return first;
}

}  // namespace serv
