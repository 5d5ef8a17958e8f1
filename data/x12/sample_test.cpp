// Every transaction set of both databases, checked by the validation with
// files made from the set's own table. The first holds the segments the
// table makes mandatory, in its order, each with its mandatory elements
// (and those its syntax rules then ask for) filled with values of their
// type, length and code list; the second every segment of the table once,
// each loop entered once, so that each segment must be placed where the
// table puts it (in a set without loop nesting, the copies of its loops
// and rows are left out). Neither may draw an item. Two broken copies of the first
// must draw exactly the item of their fault: one without a mandatory
// segment, one with an element a character longer than its maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "data/x12/x12db_testing.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/valid_testing.hpp"
#include "pkg/validstd/metadata.hpp"
#include "pkg/validstd/standard.hpp"

namespace x12db {
namespace {

using Strings = std::vector<std::string>;

struct Elem {
  std::string id, req, typ;
  bool composite = false;
  int64_t lo = 0, hi = 0;
};

enum RuleKind { kEither, kRequireAll, kRequireOne, kOnlyOne, kAtLeastOne, kNone };

struct Rule {
  RuleKind kind = kNone;
  std::vector<int> pos;
};

// The element layouts, rules and code lists of one database.
struct Dictionary {
  std::map<std::string, std::vector<Elem>> segments, composites;
  std::map<std::string, std::vector<Rule>> rules;
  std::map<std::string, Strings> codes;

  explicit Dictionary(const Db& db) {
    for (const char* b : {"EL", "SU"}) {
      auto& into = std::string(b) == "EL" ? segments : composites;
      std::map<std::string, std::map<int64_t, Elem>> sorted;
      for (const auto& [key, rec] : db.at(b)) {
        Elem e{rec.value("ElemID", ""), rec.value("Req", ""), rec.value("Typ", ""), rec.value("Subelements", false),
               rec.value("MinSize", int64_t{0}), rec.value("MaxSize", int64_t{0})};
        sorted[rec.value("ParentID", "")][rec.value("Offset", int64_t{0})] = e;
      }
      for (auto& [id, by_pos] : sorted) {
        for (auto& [pos, e] : by_pos) into[id].push_back(e);
      }
    }
    for (const auto& [key, rec] : db.at("SY")) {
      Rule r;
      const std::pair<const char*, RuleKind> kinds[] = {{"RequireAll", kRequireAll}, {"RequireOne", kRequireOne},
                                                        {"Either", kEither},         {"AtLeastOne", kAtLeastOne},
                                                        {"OnlyOne", kOnlyOne}};
      for (const auto& [name, kind] : kinds) {
        if (rec.value(name, false)) {
          r.kind = kind;
          break;
        }
      }
      for (int k = 1; k <= 6; ++k) {
        const int p = rec.value("Pos" + std::to_string(k), 0);
        if (p > 0) r.pos.push_back(p);
      }
      rules[rec.value("SegmElemID", "")].push_back(r);
    }
    std::map<std::string, std::map<int64_t, std::string>> by_uid;
    for (const auto& [key, rec] : db.at("DE")) by_uid[rec.value("ElemID", "")][rec.value("UID", 0)] = rec.value("Code", "");
    for (auto& [id, list] : by_uid) {
      for (auto& [uid, code] : list) codes[id].push_back(code);
    }
  }
};

// A value of an element's type within its lengths and code list.
std::string Value(const Dictionary& dict, const Elem& e) {
  const size_t lo = static_cast<size_t>(std::max<int64_t>(e.lo, 1));
  auto codes = dict.codes.find(e.id);
  if (codes != dict.codes.end()) {
    for (const std::string& c : codes->second) {
      if (c.size() >= lo && c.size() <= static_cast<size_t>(e.hi)) return c;
    }
    if (!codes->second.empty()) return codes->second.front();
  }
  // A date format and a date to go with it (DTP, DTM, DMG, HI).
  if (e.id == "1250") return "D8";
  if (e.id == "1251") return "20260314";
  if (e.typ == "DT") return lo == 6 ? "260314" : "20260314";
  if (e.typ == "TM") {
    for (const char* t : {"1200", "120000", "1200000", "12000000"}) {
      if (std::string(t).size() >= lo && std::string(t).size() <= static_cast<size_t>(e.hi)) return t;
    }
  }
  if (e.typ == "R" || e.typ[0] == 'N' || e.typ == "B") return std::string(lo, '1');
  return std::string(lo, 'A');
}

// The positions (from 1) that a segment or composite fills: its mandatory
// elements (and `also`), then whatever its syntax rules ask for. Empty when
// the rules cannot be met.
std::set<int> Present(const std::vector<Elem>& elems, const std::vector<Rule>& rules, int also = 0) {
  std::set<int> got;
  if (also > 0) got.insert(also);
  for (size_t i = 0; i < elems.size(); ++i) {
    if (elems[i].req == "M" || elems[i].req == "M/Z") got.insert(static_cast<int>(i) + 1);
  }
  for (int round = 0; round < 20; ++round) {
    bool changed = false;
    for (const Rule& r : rules) {
      if (r.pos.empty()) continue;
      int n = 0;
      for (int p : r.pos) n += got.count(p);
      const bool first = got.count(r.pos[0]) > 0;
      auto add = [&](int p) { changed |= got.insert(p).second; };
      switch (r.kind) {
        case kAtLeastOne:
          if (n == 0) add(r.pos[0]);
          break;
        case kRequireAll:
          if (first) std::for_each(r.pos.begin() + 1, r.pos.end(), add);
          break;
        case kRequireOne:
          if (first && n == 1 && r.pos.size() > 1) add(r.pos[1]);
          break;
        case kEither:
          if (n > 0 && n < static_cast<int>(r.pos.size())) std::for_each(r.pos.begin(), r.pos.end(), add);
          break;
        case kOnlyOne:
          if (n > 1) return {};
          break;
        case kNone:
          break;
      }
    }
    if (!changed) return got;
  }
  return {};
}

// One segment of a sample: its tag and elements, and where its row is.
struct Made {
  std::string tag;
  int64_t offset = 0;
  Strings elems;  // without the tag
  std::string Text() const {
    std::string s = tag;
    for (const std::string& e : elems) s += "*" + e;
    return s;
  }
};

// A row of a set table and the rows of the loop it starts.
struct Node {
  std::string tag, req;
  int64_t offset = 0;
  bool loop = false;
  bool copy = false;  // a copy of a later loop or of a row, in a set without loop nesting
  std::vector<Node> kids;
};

std::vector<Node> Tree(const Db& db, const std::string& set) {
  const std::vector<const Json*> rows = SetRows(db, set);
  std::vector<Node> root;
  std::vector<std::pair<int64_t, std::vector<Node>*>> open;  // (level, kids) of the loops open
  for (const Json* r : rows) {
    const int64_t level = r->value("Level", int64_t{0});
    const bool start = r->value("LoopStart", 0) == 1;
    while (!open.empty() && (open.back().first > level || (start && open.back().first == level))) open.pop_back();
    std::vector<Node>& into = open.empty() || level == 0 ? root : *open.back().second;
    const bool copy = r->value("Notes", "").starts_with("copy of ");
    into.push_back({r->value("SegmID", ""), r->value("Req", ""), r->value("Offset", int64_t{0}), start, copy, {}});
    if (start) open.emplace_back(level, &into.back().kids);
  }
  return root;
}

class Sampler {
 public:
  explicit Sampler(const Dictionary& dict) : dict_(dict) {}

  // The body of a sample (without ST and SE): the mandatory rows, or all.
  std::vector<Made> Body(const std::vector<Node>& tree, bool all) {
    std::vector<Made> out;
    hl_ = 0;
    Emit(tree, all, out);
    return out;
  }

  // One segment of the row, its mandatory elements filled.
  Made One(const Node& n) { return Segment(n); }

  std::string failure;  // why a segment could not be made

 private:
  void Emit(const std::vector<Node>& nodes, bool all, std::vector<Made>& out) {
    for (const Node& n : nodes) {
      if (n.tag == "ST" || n.tag == "SE" || (!all && n.req != "M") || n.copy) continue;
      out.push_back(Segment(n));
      if (n.loop) Emit(n.kids, all, out);
    }
  }

  Made Segment(const Node& n) {
    Made m{n.tag, n.offset, {}};
    auto layout = dict_.segments.find(n.tag);
    if (layout == dict_.segments.end()) {
      failure = n.tag + " has no layout";
      return m;
    }
    const auto rules = dict_.rules.find(n.tag);
    std::set<int> got = Present(layout->second, rules == dict_.rules.end() ? std::vector<Rule>{} : rules->second);
    if (n.tag == "HL") got.insert({1, 3});
    if (n.tag == "LX") got.insert(1);
    if (got.empty() && !layout->second.empty()) {
      // No element is mandatory: the first one stands for the segment.
      got = Present(layout->second, rules == dict_.rules.end() ? std::vector<Rule>{} : rules->second, 1);
    }
    if (got.empty() && !layout->second.empty()) {
      if (failure.empty()) failure = n.tag + ": its syntax rules cannot be met";
      return m;
    }
    const int last = got.empty() ? 0 : *got.rbegin();
    for (int p = 1; p <= last; ++p) {
      const Elem& e = layout->second[p - 1];
      std::string v;
      if (got.count(p)) v = e.composite ? Composite(e.id) : Value(dict_, e);
      m.elems.push_back(v);
    }
    if (n.tag == "HL") {
      m.elems[0] = std::to_string(++hl_);
      m.elems[1] = "";
    }
    return m;
  }

  std::string Composite(const std::string& id) {
    auto layout = dict_.composites.find(id);
    if (layout == dict_.composites.end()) return "A";
    const auto rules = dict_.rules.find(id);
    std::set<int> got = Present(layout->second, rules == dict_.rules.end() ? std::vector<Rule>{} : rules->second);
    if (got.empty()) got.insert(1);
    std::string s;
    for (int p = 1; p <= *got.rbegin(); ++p) {
      if (p > 1) s += ":";
      if (got.count(p)) s += Value(dict_, layout->second[p - 1]);
    }
    return s;
  }

  const Dictionary& dict_;
  int hl_ = 0;
};

std::string File(const std::string& release, const std::string& set, const std::vector<Made>& body,
                 const std::string& control = "0001") {
  Strings texts;
  for (const Made& m : body) texts.push_back(m.Text());
  return valid::testing::Interchange({valid::testing::Set(set, texts, control)}, "PO", "00" + release);
}

// A mandatory segment of the sample whose removal leaves the rest in
// place: not HL or LX (their numbers would go wrong) and not a loop's first
// segment with members after it. Its index, or -1.
int Removable(const std::vector<Made>& body, const std::vector<Node>& tree) {
  std::map<int64_t, const Node*> by_offset;
  std::function<void(const std::vector<Node>&)> index = [&](const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      by_offset[n.offset] = &n;
      index(n.kids);
    }
  };
  index(tree);
  for (size_t i = 0; i < body.size(); ++i) {
    const Node* n = by_offset[body[i].offset];
    if (body[i].tag == "HL" || body[i].tag == "LX" || n->req != "M") continue;
    if (n->loop && i + 1 < body.size()) {
      bool member = false;
      std::function<void(const std::vector<Node>&)> find = [&](const std::vector<Node>& nodes) {
        for (const Node& k : nodes) {
          member |= k.offset == body[i + 1].offset;
          find(k.kids);
        }
      };
      find(n->kids);
      if (member) continue;
    }
    return static_cast<int>(i);
  }
  return -1;
}

// An element of the sample to make too long: a simple element of free text
// or numbers with a value, outside the segments that the validation checks
// on their own. (segment index, element index), or (-1, -1).
std::pair<int, int> Lengthenable(const std::vector<Made>& body, const Dictionary& dict) {
  static const std::set<std::string> special = {"HL", "LX", "DTP", "DTM", "DMG"};
  for (size_t i = 0; i < body.size(); ++i) {
    if (special.count(body[i].tag)) continue;
    const auto& layout = dict.segments.at(body[i].tag);
    for (size_t j = 0; j < body[i].elems.size(); ++j) {
      const Elem& e = layout[j];
      if (body[i].elems[j].empty() || e.composite || e.hi > 200 || e.id == "0") continue;
      if (e.typ == "DT" || e.typ == "TM" || dict.codes.count(e.id)) continue;
      return {static_cast<int>(i), static_cast<int>(j)};
    }
  }
  return {-1, -1};
}

class SampleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleTest, EverySetPassesItsSamplesAndFailsItsBrokenCopies) {
  const std::string release = GetParam();
  const Db& db = Load(release);
  ASSERT_FALSE(db.at("TR").empty());
  const Dictionary dict(db);
  valid::SetStdDir(VN_BINARY_DIR);
  valid::testing::Check check;
  int removals = 0, lengthenings = 0;
  for (const auto& [key, tr] : db.at("TR")) {
    const std::string set = tr.value("TsNum", "");
    SCOPED_TRACE(release + " " + set);
    const std::vector<Node> tree = Tree(db, set);
    Sampler sampler(dict);
    const std::vector<Made> body = sampler.Body(tree, false);
    const std::vector<Made> every = sampler.Body(tree, true);
    ASSERT_EQ(sampler.failure, "");

    ASSERT_FALSE(check.Run(File(release, set, body))) << check.err.message();
    EXPECT_EQ(check.Items(), Strings{}) << File(release, set, body);
    ASSERT_FALSE(check.Run(File(release, set, every))) << check.err.message();
    EXPECT_EQ(check.Items(), Strings{}) << File(release, set, every);

    // The loop path of every row, as the validation builds it (the schema
    // the check just loaded).
    auto meta = check.v.LoadMetadata(release, std::stoi(set));
    ASSERT_TRUE(meta) << meta.error().message();
    std::map<int64_t, std::string> xpath;
    for (size_t i = 0; i < (*meta)->TransSegms.size(); ++i) {
      xpath[(*meta)->TransSegms[i].Offset] = (*meta)->XPath()[i];
    }

    if (int at = Removable(body, tree); at >= 0) {
      ++removals;
      std::vector<Made> broken = body;
      broken.erase(broken.begin() + at);
      const std::string next = static_cast<size_t>(at) < broken.size() ? broken[at].tag : "SE";
      ASSERT_FALSE(check.Run(File(release, set, broken))) << check.err.message();
      EXPECT_EQ(check.Items(), Strings{next + " SM Mandatory segment missing at " + xpath[body[at].offset] + "."})
          << "without " << body[at].tag;
    }

    std::vector<Made> broken = body;
    if (auto [si, ei] = Lengthenable(body, dict); si >= 0) {
      ++lengthenings;
      const Elem& e = dict.segments.at(body[si].tag)[ei];
      const std::string v(static_cast<size_t>(e.hi) + 1, e.typ == "AN" || e.typ == "ID" ? 'A' : '1');
      broken[si].elems[ei] = v;
      ASSERT_FALSE(check.Run(File(release, set, broken))) << check.err.message();
      EXPECT_EQ(check.Items(),
                Strings{fmt::format("{} EL Element {} exceeded allowed length of {}. ={}", body[si].tag, ei + 1, e.hi, v)});
    } else {
      // A sample of codes and free elements only: the set's control number.
      ASSERT_FALSE(check.Run(File(release, set, body, "1234567890"))) << check.err.message();
      EXPECT_EQ(check.Items(), (Strings{"ST EE ST02 expected length should be 4 to 9 alphanumeric. =1234567890",
                                        "ST EL Element 2 exceeded allowed length of 9. =1234567890",
                                        "SE EL Element 2 exceeded allowed length of 9. =1234567890"}));
    }
  }
  // Nearly every set has a mandatory segment besides ST and SE; a merge
  // that made everything optional would show here. Most have an element of
  // their own to make too long.
  const int sets = static_cast<int>(db.at("TR").size());
  EXPECT_GT(removals, sets * 9 / 10) << removals << " of " << sets;
  EXPECT_GT(lengthenings, sets / 2) << lengthenings << " of " << sets;
}

INSTANTIATE_TEST_SUITE_P(Releases, SampleTest, ::testing::Values("4010", "5010"));

// A set that only the eddy tables describe (without loop nesting) takes a
// file that repeats each of its loops three times, each pass its first
// segment and the next one: the mandatory rows before the first loop, then
// every loop of the table in order (those of a bounded loop, LS ... LE,
// left out).
class LoopLessTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopLessTest, EveryLoopRepeats) {
  const std::string release = GetParam();
  const Db& db = Load(release);
  const Dictionary dict(db);
  valid::SetStdDir(VN_BINARY_DIR);
  valid::testing::Check check;
  int sets = 0, loops = 0;
  for (const auto& [key, tr] : db.at("TR")) {
    if (!tr.value("Source", "").starts_with("eddy segments-by-transaction-set")) continue;
    const std::string set = tr.value("TsNum", "");
    SCOPED_TRACE(release + " " + set);
    ++sets;
    Sampler sampler(dict);
    std::vector<Made> body;
    bool bounded = false;
    for (const Node& n : Tree(db, set)) {
      if (n.tag == "LS" || n.tag == "LE") bounded = n.tag == "LS";
      if (n.tag == "ST" || n.tag == "SE" || n.copy) continue;
      if (!n.loop) {
        if (n.req == "M") body.push_back(sampler.One(n));
        continue;
      }
      if (bounded) continue;
      ++loops;
      for (int pass = 0; pass < 3; ++pass) {
        body.push_back(sampler.One(n));
        if (!n.kids.empty() && !n.kids.front().loop) body.push_back(sampler.One(n.kids.front()));
      }
    }
    ASSERT_EQ(sampler.failure, "");
    ASSERT_FALSE(check.Run(File(release, set, body))) << check.err.message();
    EXPECT_EQ(check.Items(), Strings{}) << File(release, set, body);
  }
  // Nearly every set of the eddy tables has loops.
  EXPECT_GT(sets, 250) << sets;
  EXPECT_GT(loops, sets * 3) << loops << " loops in " << sets << " sets";
}

INSTANTIATE_TEST_SUITE_P(Releases, LoopLessTest, ::testing::Values("4010", "5010"));

// In a set without loop nesting, loops may nest deeper than the copies the
// table holds of them: a file that enters every loop in table order (its
// first segment and its first member) and then each again in reverse order
// goes back past every copy, and passes. The same file with a tag the set does
// not have fails on that segment alone.
TEST(LoopLessDeepTest, LoopsBackPastTheCopies) {
  const std::pair<const char*, const char*> cases[] = {
      {"4010", "100"}, {"4010", "824"}, {"5010", "840"}, {"5010", "865"}};
  valid::SetStdDir(VN_BINARY_DIR);
  valid::testing::Check check;
  for (const auto& [release, set] : cases) {
    SCOPED_TRACE(std::string(release) + " " + set);
    const Db& db = Load(release);
    const Dictionary dict(db);
    Sampler sampler(dict);
    std::vector<Made> head;
    std::vector<std::vector<Made>> loops;
    for (const Node& n : Tree(db, set)) {
      if (n.tag == "ST" || n.tag == "SE" || n.copy) continue;
      if (n.loop) {
        loops.push_back({sampler.One(n)});
        const bool member = !n.kids.empty() && !n.kids.front().loop && !n.kids.front().copy;
        if (member) loops.back().push_back(sampler.One(n.kids.front()));
      } else if (loops.empty() && n.req == "M") {
        head.push_back(sampler.One(n));
      }
    }
    ASSERT_EQ(sampler.failure, "");
    ASSERT_GT(loops.size(), 4u);
    std::vector<Made> body = head;
    for (const std::vector<Made>& loop : loops) body.insert(body.end(), loop.begin(), loop.end());
    const size_t back = body.size();
    for (size_t i = loops.size() - 1; i-- > 0;) body.insert(body.end(), loops[i].begin(), loops[i].end());
    ASSERT_FALSE(check.Run(File(release, set, body))) << check.err.message();
    EXPECT_EQ(check.Items(), Strings{}) << File(release, set, body);

    body.insert(body.begin() + static_cast<std::ptrdiff_t>(back), Made{"ZZZ", 0, {"1"}});
    ASSERT_FALSE(check.Run(File(release, set, body))) << check.err.message();
    const Strings items = check.Items();
    const std::string unexpected =
        "ZZZ SL Unrecognized segment ID: \"ZZZ\" is not a segment of this transaction set.";
    EXPECT_TRUE(std::find(items.begin(), items.end(), unexpected) != items.end()) << File(release, set, body);
    for (const std::string& item : items) EXPECT_TRUE(item.starts_with("ZZZ ")) << item;
  }
}

}  // namespace
}  // namespace x12db
