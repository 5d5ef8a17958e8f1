/*
 * Opens one standard and release as a read-only JSON database and fetches its records by key
 * pattern. Each fetch quotes its ids with Literal and appends "_*". SortedKeys lists a bucket's
 * keys once into KeyCache, sorted, then narrows them to the pattern's literal prefix by binary
 * search and glob-matches the remainder. FetchAll reads the matching records in key order, and
 * callers stably re-sort them by offset or set number. Fetch calls use Db, which Close resets.
 */
#include "pkg/validstd/standard.hpp"

#include <algorithm>

#include <fmt/printf.h>

#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "pkg/validstd/metadata.hpp"

namespace validstd {

namespace {

// An id as a literal part of a key pattern: the pattern characters quoted.
std::string Literal(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    // The backslash quotes itself as well, so LiteralPrefix and the matcher read each id character
    // back as one literal.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The part of a key pattern before its first special character, quotes
// removed: every key the pattern matches starts with it.
std::string LiteralPrefix(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') break;
    if (c == '\\') {
      // A trailing lone backslash ends the prefix rather than reading past the end; "4010_8\*_*"
      // gives "4010_8*_".
      if (++i == pattern.size()) break;
      c = pattern[i];
    }
    out += c;
  }
  return out;
}

// The keys of a bucket that match, in key order (the store lists them in
// no particular order).
std::vector<std::string> SortedKeys(Standard& s, std::string_view bucket, const std::string& pattern) {
  // Each bucket is listed once with "*" per Standard; later patterns on the same bucket reuse the
  // sorted list.
  auto it = s.KeyCache.find(bucket);
  if (it == s.KeyCache.end()) {
    std::vector<std::string> all = s.Db->Keys(bucket, "*");
    std::sort(all.begin(), all.end());
    it = s.KeyCache.emplace(std::string(bucket), std::move(all)).first;
  }
  const std::vector<std::string>& all = it->second;
  const std::string prefix = LiteralPrefix(pattern);
  std::vector<std::string> out;
  // Keys sharing the prefix are contiguous once sorted, so the scan starts at the first candidate
  // and stops at the first key without it; "4010_850_" never reaches "4010_851_" keys.
  for (auto k = std::lower_bound(all.begin(), all.end(), prefix); k != all.end() && k->starts_with(prefix); ++k) {
    base::Result<bool> m = files::Match(pattern, *k, files::Style::kPosix);
    // A malformed pattern matches nothing, as in the store.
    if (!m) return {};
    if (*m) out.push_back(*k);
  }
  return out;
}

template <typename T>
base::Result<std::vector<T>> FetchAll(Standard& s, std::string_view bucket, const std::string& pattern) {
  std::vector<T> out;
  for (const std::string& key : SortedKeys(s, bucket, pattern)) {
    T rec;
    // The first failed read aborts the whole fetch; no partial list is returned.
    if (base::Error err = s.Db->Get(bucket, key, &rec)) return base::Fail(err);
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

std::string StandardPath(std::string_view dir, std::string_view std, std::string_view release) {
  // The tests' store "x12", "4010" gives x12_4010.jdb inside dir.
  return files::Join(dir, fmt::sprintf("%s_%s.jdb", std, release));
}

base::Result<Standard> OpenStandard(std::string_view dir, std::string_view std, std::string_view release) {
  std::string path = StandardPath(dir, std, release);
  auto db = jsondb::OpenReadOnly(path);
  if (!db) return base::Fail(db.error());
  Standard s;
  s.Db = std::move(*db);
  s.Release = std::string(release);
  return s;
}

base::Error Standard::Close() {
  // A second Close, or Close after a failed open, returns no error.
  if (!Db) return {};
  base::Error err = Db->Close();
  Db.reset();
  return err;
}

std::pair<std::shared_ptr<Metadata>, base::Error> Standard::FetchMetadata(std::string_view tsNum) {
  // The metadata is returned even when loading fails, with TsNum set, so a missing set still names
  // its number alongside the error.
  auto m = std::make_shared<Metadata>();
  m->TsNum = std::string(tsNum);
  base::Error err = m->LoadTransSegments(*this, Release, tsNum);
  return {m, err};
}

base::Result<std::vector<Transaction>> Standard::FetchRelease() {
  // Sets with equal numbers keep their key order after the stable sort.
  auto all = FetchAll<Transaction>(*this, "TR", Literal(Release) + "_*");
  if (!all) return all;
  std::stable_sort(all->begin(), all->end(),
                   [](const Transaction& a, const Transaction& b) { return a.TsNum < b.TsNum; });
  return all;
}

base::Result<Standard::TransactionRows> Standard::FetchTransaction(std::string_view tsNum) {
  TransactionRows out;
  // Get takes an exact key, so no quoting; a missing set fails here before any segment row is
  // read.
  if (base::Error err = Db->Get("TR", fmt::sprintf("%s_%s", Release, tsNum), &out.transaction)) {
    return base::Fail(err);
  }
  auto rows = FetchAll<Segment>(*this, "SE", Literal(Release) + "_" + Literal(tsNum) + "_*");
  if (!rows) return base::Fail(rows.error());
  out.segments = std::move(*rows);
  // Rows of equal offsets keep their key order.
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.Offset < b.Offset; });
  return out;
}

namespace {

base::Result<Standard::ElementRows> FetchElements(Standard& s, std::string_view bucket, std::string_view id) {
  Standard::ElementRows out;
  // The same pattern selects the elements from EL or SU and the rules from SY; rules stay in key
  // order.
  const std::string pattern = Literal(s.Release) + "_" + Literal(id) + "_*";
  auto elems = FetchAll<Element>(s, bucket, pattern);
  if (!elems) return base::Fail(elems.error());
  out.elements = std::move(*elems);
  std::stable_sort(out.elements.begin(), out.elements.end(),
                   [](const Element& a, const Element& b) { return a.Offset < b.Offset; });
  auto rules = FetchAll<SyntaxRule>(s, "SY", pattern);
  if (!rules) return base::Fail(rules.error());
  out.rules = std::move(*rules);
  return out;
}

}  // namespace

base::Result<Standard::ElementRows> Standard::FetchSegment(std::string_view id) { return FetchElements(*this, "EL", id); }

base::Result<Standard::ElementRows> Standard::FetchComposite(std::string_view id) {
  return FetchElements(*this, "SU", id);
}

base::Result<Definitions> Standard::FetchDefinitions(std::string_view elemId) {
  auto defs = FetchAll<Definition>(*this, "DE", Literal(Release) + "_" + Literal(elemId) + "_*");
  if (!defs) return base::Fail(defs.error());
  Definitions out;
  // The fetched rows move into the vector base of Definitions, which adds no members of its own.
  static_cast<std::vector<Definition>&>(out) = std::move(*defs);
  return out;
}

}  // namespace validstd
