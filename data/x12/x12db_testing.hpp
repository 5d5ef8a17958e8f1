// Test helpers: the built standards databases read into memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/jsondb/jsondb.hpp"

namespace x12db {

using Json = nlohmann::json;
using Bucket = std::map<std::string, Json>;  // key -> record

inline const char* const kBuckets[] = {"TR", "SE", "EL", "SU", "SY", "DE"};

// Every record of one standards database, by bucket. A value that is not
// JSON becomes a null record (the linter reports it).
struct Db {
  std::string release;
  std::map<std::string, Bucket> buckets;
  Bucket& operator[](const std::string& b) { return buckets[b]; }
  const Bucket& at(const std::string& b) const {
    static const Bucket empty;
    auto it = buckets.find(b);
    return it == buckets.end() ? empty : it->second;
  }
};

inline std::string DbPath(const std::string& release) {
  return std::string(VN_BINARY_DIR) + "/x12_" + release + ".jdb";
}

inline Db Read(const std::string& release) {
  Db db;
  db.release = release;
  auto opened = jsondb::OpenReadOnly(DbPath(release));
  if (!opened) {
    ADD_FAILURE() << DbPath(release) << ": " << opened.error().message();
    return db;
  }
  std::unique_ptr<jsondb::Database> store = std::move(*opened);
  for (const char* b : kBuckets) {
    for (const std::string& key : store->Keys(b, "*")) {
      base::Result<std::string> raw = store->GetRaw(b, key);
      if (!raw) {
        ADD_FAILURE() << b << " " << key << ": " << raw.error().message();
        continue;
      }
      db[b][key] = Json::parse(*raw, nullptr, false);
      if (db[b][key].is_discarded()) db[b][key] = nullptr;
    }
  }
  store->Close();
  return db;
}

// The database of a release as Read gives it, read once for the whole test
// program: reading one takes seconds (several times that under Wine), and
// the tests here read the same two databases and only look at them. A read
// that failed is not kept, so every test that needs it fails.
inline const Db& Load(const std::string& release) {
  static auto* read = new std::map<std::string, Db>;
  auto it = read->find(release);
  if (it != read->end()) return it->second;
  Db db = Read(release);
  if (db.buckets.empty()) {
    static const Db none;
    return none;
  }
  return read->emplace(release, std::move(db)).first->second;
}

// One row of a transaction-set table: the tags of the loops it stands in
// (outermost first; a loop's first segment stands for its loop) and its
// values.
struct TableRow {
  std::string path;  // e.g. "PO1/PID/MEA"; "PO1" for the loop's first segment
  std::string req;
  std::string max_use;
  std::string loop_repeat;  // of the loop a first segment starts, else ""
};

// The segment records of one set in offset order. Its keys share a
// prefix, so they are one range of the bucket: every set's look-up would
// otherwise walk the whole bucket, once per set of the release.
inline std::vector<const Json*> SetRows(const Db& db, const std::string& set) {
  std::vector<const Json*> rows;
  const std::string prefix = db.release + "_" + set + "_";
  const Bucket& se = db.at("SE");
  for (auto it = se.lower_bound(prefix); it != se.end() && it->first.starts_with(prefix); ++it) {
    rows.push_back(&it->second);
  }
  std::sort(rows.begin(), rows.end(),
            [](const Json* a, const Json* b) { return a->value("Offset", 0) < b->value("Offset", 0); });
  return rows;
}

// The rows of one set in offset order.
inline std::vector<TableRow> Table(const Db& db, const std::string& set) {
  const std::vector<const Json*> rows = SetRows(db, set);
  std::vector<TableRow> out;
  std::vector<std::pair<int, std::string>> loops;  // (level, tag) of the open loops
  for (const Json* r : rows) {
    const int level = r->value("Level", 0);
    const bool start = r->value("LoopStart", 0) == 1;
    const std::string tag = r->value("SegmID", "");
    while (!loops.empty() && (loops.back().first > level || (start && loops.back().first == level))) loops.pop_back();
    if (level == 0) loops.clear();
    if (start) loops.emplace_back(level, tag);
    std::string path;
    for (const auto& l : loops) path += (path.empty() ? "" : "/") + l.second;
    if (!start) path += (path.empty() ? "" : "/") + tag;
    out.push_back({path, r->value("Req", ""), r->value("MaxLoop", ""), r->value("LoopRpt", "")});
  }
  return out;
}

}  // namespace x12db
