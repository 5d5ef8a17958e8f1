// Test helper: a small standards database written with the store's write
// handle, in the layout of the real ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/jsondb/jsondb.hpp"

namespace validstd::testing {

// One row of a transaction-set table.
struct Row {
  std::string tag;
  int level = 0;
  int start = 0;  // 1: the row starts a loop
  std::string req = "O";
  std::string max = "1";
  std::string rpt;  // loop repeat, for a loop's first row
  std::string notes;
};

// One element of a segment or composite: an element number (or composite
// id), its requirement, type and lengths.
struct Elem {
  std::string id;
  std::string req = "O";
  std::string typ = "AN";
  int min = 1;
  int max = 10;
  std::string name;  // defaults to the id
};

class DbWriter {
 public:
  DbWriter(const std::string& path, std::string release) : release_(std::move(release)) {
    auto db = jsondb::Open(path);
    if (!db) {
      ADD_FAILURE() << path << ": " << db.error().message();
      return;
    }
    db_ = std::move(*db);
  }
  ~DbWriter() { Close(); }

  void Set(const std::string& num, const std::vector<Row>& rows) {
    Put("TR", release_ + "_" + num, {{"TsRelease", release_}, {"TsNum", num}, {"Descr", "set " + num}});
    int i = 0;
    for (const Row& r : rows) {
      ++i;
      Put("SE", fmt::format("{}_{}_{:04}", release_, num, i),
          {{"TsRelease", release_}, {"TsNum", num}, {"SegmID", r.tag}, {"Offset", i * 10}, {"Name", r.tag},
           {"Req", r.req}, {"MaxLoop", r.max}, {"LoopID", 0}, {"Level", r.level}, {"LoopRpt", r.rpt},
           {"LoopStart", r.start}, {"Notes", r.notes}});
    }
  }

  void Segment(const std::string& tag, const std::vector<Elem>& elems) { Elements("EL", tag, elems); }
  void Composite(const std::string& id, const std::vector<Elem>& elems) { Elements("SU", id, elems); }

  // A rule in X12 notation: kind letter (P, R, E, C, L) and two-digit
  // positions, "C0403".
  void Rule(const std::string& id, const std::string& rule) {
    nlohmann::json r = {{"TsRelease", release_}, {"SegmElemID", id}};
    for (int k = 0; k < 6; ++k) {
      const size_t at = 1 + 2 * static_cast<size_t>(k);
      r[fmt::format("Pos{}", k + 1)] = at + 2 <= rule.size() ? std::stoi(rule.substr(at, 2)) : 0;
    }
    const char kind = rule[0];
    r["Either"] = kind == 'P';
    r["RequireAll"] = kind == 'C';
    r["RequireOne"] = kind == 'L';
    r["OnlyOne"] = kind == 'E';
    r["AtLeastOne"] = kind == 'R';
    Put("SY", fmt::format("{}_{}_{:02}", release_, id, ++rules_), r);
  }

  void Codes(const std::string& elem, const std::vector<std::string>& codes) {
    for (const std::string& c : codes) {
      ++uid_;
      Put("DE", fmt::format("{}_{}_{:04}", release_, elem, uid_),
          {{"TsRelease", release_}, {"UID", uid_}, {"ElemID", elem}, {"Code", c}, {"Descr", "code " + c}});
    }
  }

  void Put(const std::string& bucket, const std::string& key, const nlohmann::json& value) {
    if (!db_) return;
    if (base::Error err = db_->Put(bucket, key, value)) ADD_FAILURE() << key << ": " << err.message();
  }

  void Close() {
    if (db_) db_->Close();
    db_.reset();
  }

 private:
  void Elements(const char* bucket, const std::string& parent, const std::vector<Elem>& elems) {
    int i = 0;
    for (const Elem& e : elems) {
      ++i;
      const bool composite = !e.id.empty() && e.id[0] == 'C';
      Put(bucket, fmt::format("{}_{}_{:02}", release_, parent, i),
          {{"TsRelease", release_}, {"ParentID", parent}, {"ElemID", e.id}, {"Subelements", composite},
           {"Offset", i}, {"Name", e.name.empty() ? e.id : e.name}, {"Req", e.req},
           {"Typ", composite ? "" : e.typ}, {"MinSize", composite ? 0 : e.min}, {"MaxSize", composite ? 0 : e.max},
           {"Notes", ""}});
    }
  }

  std::string release_;
  std::unique_ptr<jsondb::RWDatabase> db_;
  int rules_ = 0;
  int uid_ = 0;
};

// The schema of the worked examples: a purchase order with a party loop, an
// item loop holding two inner loops, and a summary loop (positions 0 to 12).
inline std::vector<Row> ExampleRows() {
  return {
      {"ST", 0, 0, "M"},          {"BEG", 0, 0, "M"},         {"REF", 0, 0, "O", ">1"},
      {"N1", 1, 1, "O", "1", "1"}, {"N3", 1, 0, "O", "2"},     {"N4", 1, 0},
      {"PO1", 1, 1, "M", "1", "100000"},                        {"PID", 2, 1, "O", "1", "1000"},
      {"MEA", 2, 0, "O", "10"},   {"SCH", 2, 1, "O", "1", "200"}, {"CTT", 1, 1, "O", "1", "1"},
      {"AMT", 1, 0},              {"SE", 0, 0, "M"},
  };
}

}  // namespace validstd::testing
