#include "lib/files/match.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lib/base/utf.hpp"
#include "lib/files/publish.hpp"

namespace files {

namespace {

struct Rules {
  char sep;
  bool quotes;  // '\' quotes the next character
};

Rules RulesOf(Style s) { return s == Style::kWindows ? Rules{'\\', false} : Rules{'/', true}; }

// Splits off the next chunk: the stars before it, and the text up to the
// next star outside a class.
void ScanChunk(std::string_view* pattern, bool* star, std::string_view* chunk, const Rules& rules) {
  std::string_view p = *pattern;
  *star = false;
  while (!p.empty() && p[0] == '*') {
    p.remove_prefix(1);
    *star = true;
  }
  bool in_range = false;
  std::size_t i = 0;
  for (; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      // A final '\' is reported by MatchChunk.
      if (rules.quotes && i + 1 < p.size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  *chunk = p.substr(0, i);
  *pattern = p.substr(i);
}

struct ChunkResult {
  std::string_view rest;
  bool ok = false;
  bool bad = false;  // malformed pattern
};

// One character of a class: a plain or quoted character.
bool GetEsc(std::string_view* chunk, char32_t* r, const Rules& rules) {
  std::string_view c = *chunk;
  if (c.empty() || c[0] == '-' || c[0] == ']') return false;
  if (c[0] == '\\' && rules.quotes) {
    c.remove_prefix(1);
    if (c.empty()) return false;
  }
  int n = 0;
  *r = base::DecodeRune(c, &n);
  if (*r == base::kRuneError && n == 1) return false;
  c.remove_prefix(static_cast<std::size_t>(n));
  // A class must be closed: something follows every character.
  if (c.empty()) return false;
  *chunk = c;
  return true;
}

// Matches `chunk` at the start of `s`. After a mismatch the rest of the chunk
// is still read, so a malformed chunk is reported whatever the name.
ChunkResult MatchChunk(std::string_view chunk, std::string_view s, const Rules& rules) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          int n = 0;
          r = base::DecodeRune(s, &n);
          s.remove_prefix(static_cast<std::size_t>(n));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!GetEsc(&chunk, &lo, rules)) return {.bad = true};
          char32_t hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!GetEsc(&chunk, &hi, rules)) return {.bad = true};
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == rules.sep) failed = true;
          int n = 0;
          base::DecodeRune(s, &n);
          s.remove_prefix(static_cast<std::size_t>(n));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        if (rules.quotes) {
          chunk.remove_prefix(1);
          if (chunk.empty()) return {.bad = true};
        }
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return {};
  return {.rest = s, .ok = true};
}

// Go on reading the chunks after a mismatch, for a malformed one.
bool RestWellFormed(std::string_view pattern, const Rules& rules) {
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    ScanChunk(&pattern, &star, &chunk, rules);
    if (MatchChunk(chunk, {}, rules).bad) return false;
  }
  return true;
}

// Entries of one folder in ascending byte order; nothing when it cannot be
// read (what was read before a failure is kept).
std::vector<std::string> SortedNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = Utf8(it->path().filename());
    // Files being written for publishing are not there yet.
    if (!IsPublishTemp(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFolder(std::string_view path) {
  std::error_code ec;
  return std::filesystem::is_directory(Path(path), ec);
}

bool Exists(std::string_view path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(Path(path), ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

// The entries of `dir` that match `pattern`, joined to `dir`, added to `out`.
base::Error GlobOne(const std::string& dir, std::string_view pattern, std::vector<std::string>* out) {
  if (!IsFolder(dir)) return {};
  for (const std::string& name : SortedNames(Path(dir))) {
    auto m = Match(pattern, name);
    if (!m) return m.error();
    if (*m) out->push_back(Join(dir, name));
  }
  return {};
}

// Limits the depth of the folder recursion of GlobPath.
constexpr int kMaxDepth = 10000;

base::Result<std::vector<std::string>> GlobDepth(std::string_view pattern, int depth) {
  if (auto m = Match(pattern, ""); !m) return base::Fail(m.error());
  if (depth == kMaxDepth) return base::Fail(ErrBadPattern());
  std::vector<std::string> out;
  if (!HasMeta(pattern)) {
    if (Exists(pattern) && !IsPublishTemp(Base(pattern))) out.emplace_back(pattern);
    return out;
  }
  auto [dir_part, file] = Split(pattern);
  // The folder part without its final separator; "." when empty; a root or
  // a volume stays as it is.
  std::string dir = dir_part.empty() ? std::string(".") : std::string(dir_part);
  std::size_t vol_len = VolumeName(dir).size();
  if (dir_part.empty()) {
    // the working folder
  } else if (dir.size() == vol_len + 1 && IsSeparator(dir.back())) {
    vol_len += 1;  // "/", "C:\"
  } else if (dir.size() == vol_len && dir.size() == 2 && kNativeStyle == Style::kWindows) {
    dir += ".";  // "C:" is that drive's current folder
  } else {
    if (vol_len >= dir.size()) vol_len = dir.size() - 1;
    dir.pop_back();
  }
  if (!HasMeta(std::string_view(dir).substr(vol_len))) {
    if (base::Error err = GlobOne(dir, file, &out)) return base::Fail(err);
    return out;
  }
  if (dir == pattern) return base::Fail(ErrBadPattern());
  auto folders = GlobDepth(dir, depth + 1);
  if (!folders) return folders;
  for (const std::string& d : *folders) {
    if (base::Error err = GlobOne(d, file, &out)) return base::Fail(err);
  }
  return out;
}

}  // namespace

const base::Error& ErrBadPattern() {
  static const base::Error kErr = base::Error::Sentinel("syntax error in pattern");
  return kErr;
}

base::Result<bool> Match(std::string_view pattern, std::string_view name, Style style) {
  const Rules rules = RulesOf(style);
  while (!pattern.empty()) {
    bool star = false;
    std::string_view chunk;
    ScanChunk(&pattern, &star, &chunk, rules);
    if (star && chunk.empty()) {
      // A final star takes the rest of the name unless it has a separator.
      return name.find(rules.sep) == std::string_view::npos;
    }
    ChunkResult at = MatchChunk(chunk, name, rules);
    // The last chunk must use up the name; otherwise a star before it may
    // still find a later place.
    if (at.ok && (at.rest.empty() || !pattern.empty())) {
      name = at.rest;
      continue;
    }
    if (at.bad) return base::Fail(ErrBadPattern());
    bool found = false;
    if (star) {
      // The star takes one more character each time, never a separator.
      for (std::size_t i = 0; i < name.size() && name[i] != rules.sep; ++i) {
        ChunkResult later = MatchChunk(chunk, name.substr(i + 1), rules);
        if (later.ok) {
          if (pattern.empty() && !later.rest.empty()) continue;
          name = later.rest;
          found = true;
          break;
        }
        if (later.bad) return base::Fail(ErrBadPattern());
      }
    }
    if (found) continue;
    if (!RestWellFormed(pattern, rules)) return base::Fail(ErrBadPattern());
    return false;
  }
  return name.empty();
}

bool HasMeta(std::string_view pattern, Style style) {
  std::string_view magic = style == Style::kWindows ? std::string_view("*?[") : std::string_view("*?[\\");
  return pattern.find_first_of(magic) != std::string_view::npos;
}

std::string QuoteMeta(std::string_view text, Style style) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (style == Style::kPosix && (c == '*' || c == '?' || c == '[' || c == '\\')) {
      out += '\\';
      out += c;
    } else if (style == Style::kWindows && (c == '*' || c == '?' || c == '[')) {
      // The backslash is the separator there and quotes nothing: a class of one.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

base::Result<std::vector<std::string>> Glob(std::string_view folder, std::string_view pattern) {
  if (auto m = Match(pattern, ""); !m) return base::Fail(m.error());
  std::vector<std::string> out;
  for (std::string& name : SortedNames(Path(folder))) {
    auto m = Match(pattern, name);
    if (!m) return base::Fail(m.error());
    if (*m) out.push_back(std::move(name));
  }
  return out;
}

base::Result<std::vector<std::string>> GlobPath(std::string_view pattern) { return GlobDepth(pattern, 0); }

base::Result<std::vector<std::string>> GlobPathPublishTemps(std::string_view pattern) {
  if (auto m = Match(pattern, ""); !m) return base::Fail(m.error());
  auto [dir_part, file] = Split(pattern);
  std::vector<std::string> folders;
  if (dir_part.empty()) {
    folders.emplace_back(".");
  } else {
    std::string dir(dir_part);
    const std::size_t vol = VolumeName(dir).size();
    while (dir.size() > vol + 1 && IsSeparator(dir.back())) dir.pop_back();
    if (HasMeta(std::string_view(dir).substr(vol))) {
      auto got = GlobPath(dir);
      if (!got) return got;
      folders = std::move(*got);
    } else {
      folders.push_back(std::move(dir));
    }
  }
  std::vector<std::string> out;
  for (const std::string& dir : folders) {
    if (!IsFolder(dir)) continue;
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(Path(dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = Utf8(it->path().filename());
      if (IsPublishTemp(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto m = Match(file, name);
      if (!m) return base::Fail(m.error());
      if (*m) out.push_back(Join(dir, name));
    }
  }
  return out;
}

std::vector<std::string> NotSeenBefore(std::set<std::string>* seen, const std::vector<std::string>& found) {
  std::vector<std::string> fresh;
  std::set<std::string> now;
  for (const std::string& f : found) {
    if (!seen->contains(f)) fresh.push_back(f);
    now.insert(f);
  }
  *seen = std::move(now);
  return fresh;
}

}  // namespace files
