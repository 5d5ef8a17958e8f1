// The linter of the standards databases: the rules the validation relies on
// when it reads them. Each rule collects its findings as text, so that a
// finding names the record; the tests below run every rule over both built
// databases and over a small store with one fault per rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "data/x12/x12db_testing.hpp"
#include "lib/files/testing.hpp"
#include "pkg/validstd/metadata.hpp"
#include "pkg/validstd/standard.hpp"

namespace x12db {
namespace {

using Findings = std::vector<std::string>;

enum Kind { kText, kWhole, kFlag };

// The members every record of a bucket needs, with their JSON kinds.
const std::map<std::string, std::vector<std::pair<std::string, Kind>>>& Fields() {
  static const std::map<std::string, std::vector<std::pair<std::string, Kind>>> fields = {
      {"TR", {{"TsRelease", kText}, {"TsNum", kText}, {"Descr", kText}}},
      {"SE",
       {{"TsRelease", kText}, {"TsNum", kText}, {"SegmID", kText}, {"Offset", kWhole}, {"Name", kText},
        {"Req", kText}, {"MaxLoop", kText}, {"LoopID", kWhole}, {"Level", kWhole}, {"LoopRpt", kText},
        {"LoopStart", kWhole}, {"Notes", kText}}},
      {"EL",
       {{"TsRelease", kText}, {"ParentID", kText}, {"ElemID", kText}, {"Subelements", kFlag}, {"Offset", kWhole},
        {"Name", kText}, {"Req", kText}, {"Typ", kText}, {"MinSize", kWhole}, {"MaxSize", kWhole},
        {"Notes", kText}}},
      {"SY",
       {{"TsRelease", kText}, {"SegmElemID", kText}, {"Pos1", kWhole}, {"Pos2", kWhole}, {"Pos3", kWhole},
        {"Pos4", kWhole}, {"Pos5", kWhole}, {"Pos6", kWhole}, {"Either", kFlag}, {"RequireAll", kFlag},
        {"RequireOne", kFlag}, {"OnlyOne", kFlag}, {"AtLeastOne", kFlag}}},
      {"DE", {{"TsRelease", kText}, {"UID", kWhole}, {"ElemID", kText}, {"Code", kText}, {"Descr", kText}}},
  };
  return fields;
}

bool HasKind(const Json& v, Kind k) {
  switch (k) {
    case kText:
      return v.is_string();
    case kWhole:
      return v.is_number_integer();
    case kFlag:
      return v.is_boolean();
  }
  return false;
}

bool HasMember(const Json& rec, const std::string& name, Kind k) {
  return rec.is_object() && rec.contains(name) && HasKind(rec[name], k);
}

// Members read without trusting their kind: a missing member or one of
// another kind reads as empty, 0 or false (LintKinds reports those).
std::string Text(const Json& rec, const std::string& name) {
  return HasMember(rec, name, kText) ? rec[name].get<std::string>() : "";
}
int64_t Whole(const Json& rec, const std::string& name, int64_t absent = 0) {
  return HasMember(rec, name, kWhole) ? rec[name].get<int64_t>() : absent;
}
bool Flag(const Json& rec, const std::string& name) { return HasMember(rec, name, kFlag) && rec[name].get<bool>(); }

// The member that carries the record's own id in its key: release, this
// member, "_" and a free suffix (TR: release, "_" and the set number).
const char* KeyMember(const std::string& bucket) {
  if (bucket == "TR" || bucket == "SE") return "TsNum";
  if (bucket == "EL" || bucket == "SU") return "ParentID";
  if (bucket == "SY") return "SegmElemID";
  return "ElemID";
}

bool IsCompositeId(const std::string& id) {
  return id.size() > 1 && id[0] == 'C' &&
         std::all_of(id.begin() + 1, id.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A maximum: empty or with ">" (unbounded), or a whole number above 0.
bool IsMaximum(const std::string& s) {
  return s.empty() || s.find('>') != std::string::npos || std::regex_match(s, std::regex("[1-9][0-9]*"));
}

// Records fit for the rules below: an object with every member of its
// bucket in its kind, of this release, under a key the validation's
// patterns find.
Findings LintKinds(const Db& db) {
  Findings out;
  for (const auto& [bucket, fields] : Fields()) {
    for (const std::string& b : bucket == "EL" ? std::vector<std::string>{"EL", "SU"} : std::vector{bucket}) {
      for (const auto& [key, rec] : db.at(b)) {
        const std::string where = b + " " + key;
        if (!rec.is_object()) {
          out.push_back(where + ": not a JSON object");
          continue;
        }
        bool complete = true;
        for (const auto& [name, kind] : fields) {
          if (!rec.contains(name) || !HasKind(rec[name], kind)) {
            out.push_back(where + ": " + name + " missing or of the wrong kind");
            complete = false;
          }
        }
        if (!complete) continue;
        if (rec["TsRelease"] != db.release) out.push_back(where + ": TsRelease is not " + db.release);
        const std::string id = rec[KeyMember(b)];
        const std::string head = db.release + "_" + id;
        const bool fits = b == "TR" ? key == head : key.rfind(head + "_", 0) == 0 && key.size() > head.size() + 1;
        if (!fits || key.find_first_of("/|") != std::string::npos) out.push_back(where + ": key does not fit " + id);
      }
    }
  }
  return out;
}

// Element and component lists: positions 1 to n without gaps, composites
// exactly for composite ids (with components of their own, none nested),
// requirements, types and lengths the checks can use.
Findings LintElements(const Db& db) {
  Findings out;
  std::set<std::string> composites;
  for (const auto& [key, rec] : db.at("SU")) composites.insert(Text(rec, "ParentID"));
  for (const char* b : {"EL", "SU"}) {
    std::map<std::string, std::set<int64_t>> offsets;
    for (const auto& [key, rec] : db.at(b)) {
      const std::string where = std::string(b) + " " + key;
      const std::string id = Text(rec, "ElemID");
      const bool sub = Flag(rec, "Subelements");
      if (!offsets[Text(rec, "ParentID")].insert(Whole(rec, "Offset")).second) {
        out.push_back(where + ": position used twice");
      }
      if (sub != IsCompositeId(id)) out.push_back(where + ": Subelements does not match the id " + id);
      if (sub && std::string(b) == "SU") out.push_back(where + ": a composite inside a composite");
      if (sub && !composites.count(id)) out.push_back(where + ": composite " + id + " has no components");
      const std::string req = Text(rec, "Req");
      if (req != "M" && req != "O" && req != "X") out.push_back(where + ": requirement " + req);
      if (!sub) {
        const std::string typ = Text(rec, "Typ");
        const int64_t lo = Whole(rec, "MinSize"), hi = Whole(rec, "MaxSize");
        if (!std::regex_match(typ, std::regex("AN|ID|N[0-9]?|R|DT|TM|B"))) out.push_back(where + ": type " + typ);
        if (lo < 1 || lo > hi) out.push_back(where + ": lengths " + std::to_string(lo) + "/" + std::to_string(hi));
        if (typ == "DT" && lo != 6 && lo != 8) out.push_back(where + ": a date of neither 6 nor 8 characters");
      }
    }
    for (const auto& [parent, pos] : offsets) {
      int64_t want = 1;
      for (int64_t p : pos) {
        if (p != want) {
          out.push_back(std::string(b) + " " + parent + ": positions have a gap before " + std::to_string(p));
          break;
        }
        ++want;
      }
    }
  }
  return out;
}

// Set tables: one running offset with ST first and SE last (each once),
// loop levels that rise by one only at a loop's first segment, a loop's
// requirement and repeat on its first segment, which stands once in each
// pass, every segment defined, a TR record for every table and a table for
// every TR record, and no more rows than the validation's walk looks at.
Findings LintTables(const Db& db) {
  Findings out;
  std::set<std::string> segments;
  for (const auto& [key, rec] : db.at("EL")) segments.insert(Text(rec, "ParentID"));
  std::map<std::string, std::map<int64_t, const Json*>> sets;
  for (const auto& [key, rec] : db.at("SE")) {
    auto& rows = sets[Text(rec, "TsNum")];
    if (!rows.emplace(Whole(rec, "Offset"), &rec).second) out.push_back("SE " + key + ": offset used twice");
  }
  for (const auto& [num, tr] : db.at("TR")) {
    if (!sets.count(Text(tr, "TsNum"))) out.push_back("TR " + num + ": no segments");
  }
  for (const auto& [num, rows] : sets) {
    const std::string set = "set " + num;
    if (!db.at("TR").count(db.release + "_" + num)) out.push_back(set + ": no TR record");
    for (const char* tag : {"ST", "SE"}) {
      const auto n = std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return Text(*r.second, "SegmID") == tag; });
      if (n != 1) out.push_back(set + ": " + std::to_string(n) + " " + tag);
    }
    // Siblings at row 999 or later are never candidates of the walk.
    if (rows.size() > 998) out.push_back(set + ": " + std::to_string(rows.size()) + " rows");
    int64_t prev_level = -1;
    size_t i = 0;
    for (const auto& [offset, rec] : rows) {
      const std::string tag = Text(*rec, "SegmID");
      const std::string where = set + " offset " + std::to_string(offset) + " " + tag;
      const int64_t level = Whole(*rec, "Level", -1);
      const int64_t start = Whole(*rec, "LoopStart", -1);
      const bool first = i == 0, last = i + 1 == rows.size();
      ++i;
      if ((tag == "ST") != first || (tag == "SE") != last) out.push_back(where + ": ST must be first, SE last");
      if ((first || last) && level != 0) out.push_back(where + ": ST and SE stand outside loops");
      if (!segments.count(tag)) out.push_back(where + ": segment not defined");
      if (start != 0 && start != 1) out.push_back(where + ": LoopStart is neither 0 nor 1");
      if (level < 0 || level > prev_level + 1 || (level > prev_level && start != 1 && !first)) {
        out.push_back(where + ": level " + std::to_string(level) + " after " + std::to_string(prev_level));
      }
      if (start == 1 && level == 0) out.push_back(where + ": a loop at level 0");
      const std::string req = Text(*rec, "Req"), rpt = Text(*rec, "LoopRpt");
      if (req != "M" && req != "O") out.push_back(where + ": requirement " + req);
      if ((start == 1) != !rpt.empty()) out.push_back(where + ": a loop repeat belongs to the loop's first segment");
      if (start == 1 && Text(*rec, "MaxLoop") != "1") {
        out.push_back(where + ": a loop's first segment with maximum use " + Text(*rec, "MaxLoop"));
      }
      if (start == 1 && (tag == "LS" || tag == "LE")) out.push_back(where + ": LS and LE start no loop");
      if (!IsMaximum(Text(*rec, "MaxLoop")) || Text(*rec, "MaxLoop").empty() || !IsMaximum(rpt)) {
        out.push_back(where + ": maximum use or loop repeat is no maximum");
      }
      prev_level = level;
    }
  }
  return out;
}

// Syntax rules: one kind each, one to six positions that the segment or
// composite has, no position twice.
Findings LintRules(const Db& db) {
  Findings out;
  std::map<std::string, int64_t> sizes;
  for (const char* b : {"EL", "SU"}) {
    for (const auto& [key, rec] : db.at(b)) {
      int64_t& n = sizes[Text(rec, "ParentID")];
      n = std::max(n, Whole(rec, "Offset"));
    }
  }
  for (const auto& [key, rec] : db.at("SY")) {
    const std::string where = "SY " + key;
    int flags = 0;
    for (const char* f : {"Either", "RequireAll", "RequireOne", "OnlyOne", "AtLeastOne"}) flags += Flag(rec, f);
    if (flags != 1) out.push_back(where + ": " + std::to_string(flags) + " rule kinds");
    const auto size = sizes.find(Text(rec, "SegmElemID"));
    if (size == sizes.end()) {
      out.push_back(where + ": no such segment or composite");
      continue;
    }
    std::set<int64_t> seen;
    bool ended = false;
    for (int k = 1; k <= 6; ++k) {
      const int64_t p = Whole(rec, "Pos" + std::to_string(k));
      if (p == 0) {
        ended = true;
      } else if (ended || p < 0 || p > size->second || !seen.insert(p).second) {
        out.push_back(where + ": position " + std::to_string(p));
      }
    }
    if (seen.size() < 2 && !Flag(rec, "AtLeastOne")) out.push_back(where + ": fewer than two positions");
    for (const auto& [name, value] : rec.items()) {
      if (std::regex_match(name, std::regex("Pos([7-9]|[1-9][0-9]+)"))) out.push_back(where + ": " + name);
    }
  }
  return out;
}

// An element that a syntax rule names is never mandatory: the rule says
// when it must be there.
Findings LintRuleRequirements(const Db& db) {
  Findings out;
  std::map<std::pair<std::string, int64_t>, std::string> req;  // (segment or composite, position) -> requirement
  for (const char* b : {"EL", "SU"}) {
    for (const auto& [key, rec] : db.at(b)) req[{Text(rec, "ParentID"), Whole(rec, "Offset")}] = Text(rec, "Req");
  }
  for (const auto& [key, rec] : db.at("SY")) {
    const std::string id = Text(rec, "SegmElemID");
    for (int k = 1; k <= 6; ++k) {
      const int64_t p = Whole(rec, "Pos" + std::to_string(k));
      auto it = req.find({id, p});
      if (p > 0 && it != req.end() && it->second == "M") {
        out.push_back("SY " + key + ": " + id + " element " + std::to_string(p) + " is mandatory");
      }
    }
  }
  return out;
}

// The loop paths the validation builds from every table: each starts with
// "/", so that every parent is shorter than its path and the walk up the
// loops ends.
Findings LintXPaths(const Db& db) {
  Findings out;
  files::testing::TempDir dir;
  const std::string path = dir.At("x12_" + db.release + ".jdb");
  {
    auto store = jsondb::Open(path);
    if (!store) return {"store: " + store.error().message()};
    // The tables alone: the paths do not depend on the segments' elements,
    // and a schema of bare tables is built fast.
    for (const char* bucket : {"TR", "SE"}) {
      for (const auto& [key, rec] : db.at(bucket)) (*store)->Put(bucket, key, rec);
    }
    (*store)->Close();
  }
  auto std = validstd::OpenStandard(dir.path(), "x12", db.release);
  if (!std) return {"store: " + std.error().message()};
  for (const auto& [key, tr] : db.at("TR")) {
    const std::string num = Text(tr, "TsNum");
    auto [meta, err] = std->FetchMetadata(num);
    if (err) {
      out.push_back("set " + num + ": " + err.message());
      continue;
    }
    std::map<std::string, std::set<std::string>> reqs;  // loop path -> requirements of its rows
    for (size_t i = 0; i < meta->XPath().size(); ++i) {
      const std::string& x = meta->XPath()[i];
      if (x.empty() || x[0] != '/') {
        out.push_back("set " + num + " offset " + std::to_string(meta->TransSegms[i].Offset) + " " +
                      meta->TransSegms[i].SegmID + ": loop path \"" + x + "\" does not start with /");
      }
      reqs[x].insert(meta->TransSegms[i].Req == "M" ? "M" : "O");
    }
    // Rows of one path share its requirement in the walk: a mandatory one
    // would be reported missing where an optional one is skipped.
    for (const auto& [x, r] : reqs) {
      if (r.size() > 1) out.push_back("set " + num + " " + x + ": mandatory and optional rows share the path");
    }
  }
  std->Close();
  return out;
}

// Code lists: of simple elements that some segment or composite uses, each
// code once per element, every UID once.
Findings LintCodes(const Db& db) {
  Findings out;
  std::set<std::string> simple;
  for (const char* b : {"EL", "SU"}) {
    for (const auto& [key, rec] : db.at(b)) {
      if (HasMember(rec, "Subelements", kFlag) && !Flag(rec, "Subelements")) simple.insert(Text(rec, "ElemID"));
    }
  }
  std::set<std::pair<std::string, std::string>> codes;
  std::set<int64_t> uids;
  for (const auto& [key, rec] : db.at("DE")) {
    const std::string id = Text(rec, "ElemID");
    if (!simple.count(id)) out.push_back("DE " + key + ": element " + id + " is used nowhere");
    if (!codes.emplace(id, Text(rec, "Code")).second) out.push_back("DE " + key + ": code listed twice");
    if (!uids.insert(Whole(rec, "UID")).second) out.push_back("DE " + key + ": UID used twice");
  }
  return out;
}

// When the transaction set identifiers have a code list, every set of the
// database is in it (else each of its files draws an item at ST01).
Findings LintSetCodes(const Db& db) {
  Findings out;
  std::set<std::string> codes;
  for (const auto& [key, rec] : db.at("DE")) {
    if (Text(rec, "ElemID") == "143") codes.insert(Text(rec, "Code"));
  }
  if (codes.empty()) return out;
  for (const auto& [key, tr] : db.at("TR")) {
    if (!codes.count(Text(tr, "TsNum"))) out.push_back("TR " + key + ": set " + Text(tr, "TsNum") + " is no code of 143");
  }
  return out;
}

Findings Lint(const Db& db) {
  Findings out;
  for (auto rule : {LintKinds, LintElements, LintTables, LintRules, LintRuleRequirements, LintCodes, LintSetCodes,
                    LintXPaths}) {
    Findings f = rule(db);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::string Join(const Findings& f) {
  std::string s;
  for (const std::string& line : f) s += line + "\n";
  return s;
}

class LintTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LintTest, DatabasePassesEveryRule) {
  const Db& db = Load(GetParam());
  ASSERT_FALSE(db.at("TR").empty());
  ASSERT_FALSE(db.at("DE").empty());
  const Findings f = Lint(db);
  EXPECT_TRUE(f.empty()) << f.size() << " findings:\n" << Join(f);
}

INSTANTIATE_TEST_SUITE_P(Releases, LintTest, ::testing::Values("4010", "5010"));

// A small store that passes, and the faults each rule must find in it.
Db Sample() {
  Db db;
  db.release = "4010";
  db["TR"]["4010_850"] = {{"TsRelease", "4010"}, {"TsNum", "850"}, {"Descr", "Purchase Order"}};
  auto row = [&](int n, const char* tag, int level, int start, const char* rpt) {
    db["SE"][std::string("4010_850_000") + std::to_string(n)] = {
        {"TsRelease", "4010"}, {"TsNum", "850"}, {"SegmID", tag}, {"Offset", n * 10}, {"Name", tag},
        {"Req", "O"}, {"MaxLoop", "1"}, {"LoopID", 0}, {"Level", level}, {"LoopRpt", rpt},
        {"LoopStart", start}, {"Notes", ""}};
  };
  row(1, "ST", 0, 0, "");
  row(2, "N1", 1, 1, "200");
  row(3, "REF", 1, 0, "");
  row(4, "SE", 0, 0, "");
  auto elem = [&](const char* b, const char* parent, int pos, const char* id, bool sub) {
    db[b][std::string("4010_") + parent + "_0" + std::to_string(pos)] = {
        {"TsRelease", "4010"}, {"ParentID", parent}, {"ElemID", id}, {"Subelements", sub}, {"Offset", pos},
        {"Name", id}, {"Req", "O"}, {"Typ", sub ? "" : "AN"}, {"MinSize", sub ? 0 : 1}, {"MaxSize", sub ? 0 : 9},
        {"Notes", ""}};
  };
  for (const char* s : {"ST", "N1", "SE"}) elem("EL", s, 1, "143", false);
  elem("EL", "REF", 1, "128", false);
  elem("EL", "REF", 2, "127", false);
  elem("EL", "REF", 3, "C040", true);
  elem("SU", "C040", 1, "128", false);
  db["SY"]["4010_REF_01"] = {{"TsRelease", "4010"}, {"SegmElemID", "REF"}, {"Pos1", 2}, {"Pos2", 3},
                             {"Pos3", 0}, {"Pos4", 0}, {"Pos5", 0}, {"Pos6", 0}, {"Either", false},
                             {"RequireAll", false}, {"RequireOne", false}, {"OnlyOne", false}, {"AtLeastOne", true}};
  db["DE"]["4010_143_0001"] = {{"TsRelease", "4010"}, {"UID", 1}, {"ElemID", "143"}, {"Code", "850"}, {"Descr", ""}};
  return db;
}

TEST(LintSampleTest, EachFaultIsFound) {
  ASSERT_EQ(Join(Lint(Sample())), "");
  struct Case {
    const char* fault;
    std::function<void(Db&)> make;
    const char* finding;
  };
  const Case cases[] = {
      {"offset as text", [](Db& d) { d["SE"]["4010_850_0002"]["Offset"] = "20"; },
       "SE 4010_850_0002: Offset missing or of the wrong kind"},
      {"flag as number", [](Db& d) { d["EL"]["4010_REF_03"]["Subelements"] = 1; },
       "EL 4010_REF_03: Subelements missing or of the wrong kind"},
      {"key of another segment", [](Db& d) { d["EL"]["4010_N1_01"]["ParentID"] = "N2"; },
       "EL 4010_N1_01: key does not fit N2"},
      {"gap in a segment", [](Db& d) { d["EL"]["4010_REF_02"]["Offset"] = 4; },
       "EL REF: positions have a gap before 3"},
      {"composite flag on a simple element", [](Db& d) { d["EL"]["4010_REF_02"]["Subelements"] = true; },
       "EL 4010_REF_02: Subelements does not match the id 127"},
      {"composite without components", [](Db& d) { d["SU"].clear(); },
       "EL 4010_REF_03: composite C040 has no components"},
      {"loop level jumps by two",
       [](Db& d) {
         d["SE"]["4010_850_0002"]["Level"] = 2;
         d["SE"]["4010_850_0003"]["Level"] = 2;
       },
       "set 850 offset 20 N1: level 2 after 0"},
      {"loop member rises", [](Db& d) { d["SE"]["4010_850_0003"]["Level"] = 2; },
       "set 850 offset 30 REF: level 2 after 1"},
      {"loop repeat on a member", [](Db& d) { d["SE"]["4010_850_0003"]["LoopRpt"] = "5"; },
       "set 850 offset 30 REF: a loop repeat belongs to the loop's first segment"},
      {"SE before the end", [](Db& d) { d["SE"]["4010_850_0004"]["Offset"] = 25; },
       "set 850 offset 25 SE: ST must be first, SE last"},
      {"no ST", [](Db& d) { d["SE"].erase("4010_850_0001"); }, "set 850: 0 ST"},
      {"SE twice",
       [](Db& d) {
         d["SE"]["4010_850_0005"] = d["SE"]["4010_850_0004"];
         d["SE"]["4010_850_0005"]["Offset"] = 50;
       },
       "set 850: 2 SE"},
      {"a loop's first segment repeats", [](Db& d) { d["SE"]["4010_850_0002"]["MaxLoop"] = ">1"; },
       "set 850 offset 20 N1: a loop's first segment with maximum use >1"},
      {"a loop that starts with a member",
       [](Db& d) {
         d["SE"]["4010_850_0002"]["LoopStart"] = 0;
         d["SE"]["4010_850_0002"]["LoopRpt"] = "";
       },
       "set 850 offset 20 N1: level 1 after 0"},
      {"mandatory and optional rows of one path",
       [](Db& d) {
         d["SE"]["4010_850_0003"]["SegmID"] = "N1";
         d["SE"]["4010_850_0003"]["Level"] = 1;
         d["SE"]["4010_850_0003"]["LoopStart"] = 1;
         d["SE"]["4010_850_0003"]["LoopRpt"] = "1";
         d["SE"]["4010_850_0003"]["Req"] = "M";
       },
       "set 850 /N1: mandatory and optional rows share the path"},
      {"a set that is no code", [](Db& d) { d["DE"]["4010_143_0001"]["Code"] = "855"; },
       "TR 4010_850: set 850 is no code of 143"},
      {"undefined segment", [](Db& d) { d["SE"]["4010_850_0003"]["SegmID"] = "XYZ"; },
       "set 850 offset 30 XYZ: segment not defined"},
      {"seventh position",
       [](Db& d) { d["SY"]["4010_REF_01"]["Pos7"] = 1; }, "SY 4010_REF_01: Pos7"},
      {"position past the segment", [](Db& d) { d["SY"]["4010_REF_01"]["Pos2"] = 4; },
       "SY 4010_REF_01: position 4"},
      {"two rule kinds", [](Db& d) { d["SY"]["4010_REF_01"]["OnlyOne"] = true; }, "SY 4010_REF_01: 2 rule kinds"},
      {"mandatory element in a rule", [](Db& d) { d["EL"]["4010_REF_02"]["Req"] = "M"; },
       "SY 4010_REF_01: REF element 2 is mandatory"},
      {"a path that is no path",
       [](Db& d) {
         // A bounded loop at the top closed by an LE that starts a loop.
         d["SE"]["4010_850_0002"]["SegmID"] = "LS";
         d["SE"]["4010_850_0002"]["Level"] = 0;
         d["SE"]["4010_850_0002"]["LoopStart"] = 0;
         d["SE"]["4010_850_0002"]["LoopRpt"] = "";
         d["SE"]["4010_850_0003"]["SegmID"] = "LE";
         d["SE"]["4010_850_0003"]["Level"] = 0;
         d["SE"]["4010_850_0003"]["LoopStart"] = 1;
         d["SE"]["4010_850_0003"]["LoopRpt"] = "1";
         for (const char* tag : {"LS", "LE"}) {
           d["EL"][std::string("4010_") + tag + "_01"] = d["EL"]["4010_N1_01"];
           d["EL"][std::string("4010_") + tag + "_01"]["ParentID"] = tag;
         }
       },
       "set 850 offset 30 LE: loop path \"\" does not start with /"},
      {"code twice",
       [](Db& d) {
         d["DE"]["4010_143_0002"] = d["DE"]["4010_143_0001"];
         d["DE"]["4010_143_0002"]["UID"] = 2;
       },
       "DE 4010_143_0002: code listed twice"},
  };
  for (const Case& c : cases) {
    Db db = Sample();
    c.make(db);
    const Findings f = Lint(db);
    EXPECT_NE(std::find(f.begin(), f.end(), c.finding), f.end()) << c.fault << ":\n" << Join(f);
  }
}

}  // namespace
}  // namespace x12db
