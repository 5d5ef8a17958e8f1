/*
 * Builds and queries the schema of one transaction set. LoadTransSegments fetches the set's
 * segment rows from a Standard and derives one xpath per row from its level, its loop-start flag
 * and any open LS...LE bounded loops. It records mandatory xpaths and repeat limits, then loads
 * each distinct segment's elements, composites, code lists and syntax rules through LoadSegment.
 * Compile finally turns these records into the check tables: first index per xpath, code sets,
 * element plans, a tag hash table and the walk candidates per position. The look-ups and Walk only
 * read the records; FindXPathIndex uses Compile's map once it exists.
 */
#include "pkg/validstd/metadata.hpp"

#include <algorithm>
#include <limits>

#include <fmt/printf.h>

#include "lib/base/quote.hpp"
#include "pkg/validstd/standard.hpp"

namespace validstd {

// Reads an optional sign, then digits. Empty text, a lone sign, any other byte (blanks too) or a
// value outside int64_t all fail.
bool ParseInt(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return false;
  // Accumulate negatively so that the smallest value fits too.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Overflow is checked before v * 10 - d. kMin / 10 is -922337203685477580 and kMin % 10 is -8,
    // so "-9223372036854775808" lands exactly on kMin, while a last digit 9 or one more digit
    // fails.
    if (v < kMin / 10 || (v == kMin / 10 && -d < kMin % 10)) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // kMin has no positive counterpart, so "9223372036854775808" is refused here.
    if (v == kMin) return false;
    v = -v;
  }
  *out = v;
  return true;
}

namespace {

// A maximum as a limit; false for a text that is no maximum.
bool Limit(std::string_view text, int64_t* out) {
  // Empty text or any ">" (as in ">1") means unbounded: -1, and success.
  if (text.empty() || text.find('>') != std::string_view::npos) {
    *out = -1;
    return true;
  }
  return ParseInt(text, out);
}

}  // namespace

base::Result<RepeatCount> NewRepeatCount(std::string_view segmMax, std::string_view loopMax, int64_t loopStart) {
  // Both counters stay 0; a bad limit fails with a message quoting the text that is not a number.
  RepeatCount r;
  r.LoopStart = loopStart;
  if (!Limit(segmMax, &r.SegmMaxRpt)) return base::Fail(base::Errorf("maximum use %s is not a number", base::Quote(segmMax)));
  if (!Limit(loopMax, &r.LoopMaxRpt)) {
    return base::Fail(base::Errorf("loop repeat %s is not a number", base::Quote(loopMax)));
  }
  return r;
}

std::string_view ParentOf(std::string_view xpath) {
  size_t slash = xpath.rfind('/');
  // "/PO1/PID" gives "/PO1", "/N1" gives "", and a text without "/" comes back whole.
  return slash == std::string_view::npos ? xpath : xpath.substr(0, slash);
}

bool IsSameParent(std::string_view a, std::string_view b) { return ParentOf(a) == ParentOf(b); }

std::vector<std::string> XPathParts(std::string_view xpath) {
  std::vector<std::string> out{std::string(xpath)};
  // The scan runs from the end down to position 1, so prefixes come longest first and the slash at
  // position 0 never yields the empty prefix.
  for (size_t i = xpath.size(); i-- > 1;) {
    if (xpath[i] == '/') out.emplace_back(xpath.substr(0, i));
  }
  return out;
}

// ------------------------------------------------------------------ building

base::Error Metadata::LoadTransSegments(Standard& std, std::string_view release, std::string_view tsNum) {
  // A failed fetch ends the build before any record changes.
  auto set = std.FetchTransaction(tsNum);
  if (!set) return set.error();
  // The rows are kept: Compile later reads their loop-start notes by row index.
  TransSegms = std::move(set->segments);

  // The loops a segment stands in, outermost first, and the loop level of
  // the segment before. A bounded loop (LS ... LE) adds its LS to the path
  // of what stands inside it; `bounds` notes where each open LS stands in
  // the stack and at which level.
  std::vector<std::string> stack;
  struct Bound {
    size_t at;
    int64_t level;
  };
  std::vector<Bound> bounds;
  int64_t level = 0;
  // Popping an entry also drops every bound whose LS stood at or beyond the new top, so bounds
  // only name LS entries still on the stack.
  auto pop = [&] {
    stack.pop_back();
    while (!bounds.empty() && bounds.back().at >= stack.size()) bounds.pop_back();
  };
  // Leaves every bounded loop that a segment at level `v` stands outside of
  // (its LE missing), with the stack as it was at the LS.
  auto leave_bounds = [&](int64_t v, bool same_level_too) {
    while (!bounds.empty() && (bounds.back().level > v || (same_level_too && bounds.back().level == v))) {
      // Cuts the stack back to just before the LS and resumes the level the LS had, as if its LE
      // had come.
      stack.resize(bounds.back().at);
      level = bounds.back().level;
      bounds.pop_back();
    }
  };
  for (const Segment& s : TransSegms) {
    const std::string& tag = s.SegmID;
    const int64_t v = s.Level;
    const bool start = s.LoopStart == 1;
    bool closed = false;
    if (tag == "LE") {
      // The LE closes the bounded loop of its level and stands beside its
      // LS, so that what may follow the loop's end follows the LE.
      leave_bounds(v, false);
      // An open bound at exactly this level is the LS this LE closes; the stack loses the LS, so
      // the LE's xpath lies beside it.
      if (!bounds.empty() && bounds.back().level == v) {
        stack.resize(bounds.back().at);
        bounds.pop_back();
        closed = true;
      }
    }
    if (closed) {
    } else if (tag == "SE") {
      // SE always lies at the top level, whatever loops were open.
      stack.clear();
      bounds.clear();
    } else if (tag == "LS") {
      // The LS stands among the members of the loop at its level: loops
      // nested deeper end before it.
      leave_bounds(v, true);
      // Deeper plain loops end one level at a time, so the LS lies among the members at its own
      // level.
      while (v < level && !stack.empty()) {
        pop();
        --level;
      }
      stack.push_back("LS");
      // The LS is the last stack entry, so its xpath is the stack itself; its tag is not appended
      // again below.
      bounds.push_back({stack.size() - 1, v});
    } else {
      leave_bounds(v, false);
      // Worked example: ST and BEG at level 0, N1 (start) and N3 at 1, PO1 (start) at 1, PID
      // (start) at 2, and SE give /ST, /BEG, /N1, /N1/N3, /PO1, /PO1/PID and /SE. A deeper row
      // pushes its tag, a loop start at the same level replaces the last entry, and a shallower
      // row pops first.
      if (v > level) {
        stack.push_back(tag);
      } else if (v == level && start) {
        if (!stack.empty()) pop();
        stack.push_back(tag);
      } else if (v < level) {
        while (v < level && !stack.empty()) {
          pop();
          --level;
        }
        if (start) {
          if (!stack.empty()) pop();
          stack.push_back(tag);
        }
      }
    }
    // This row's level is what the next row is compared with, whichever branch ran.
    level = v;

    std::string xpath;
    for (const std::string& name : stack) {
      xpath += '/';
      xpath += name;
    }
    // A loop start already stands last on the stack, so its tag is not added twice.
    if (!start && tag != "LS") {
      xpath += '/';
      xpath += tag;
    }
    XPaths.push_back(xpath);
    if (s.Req == "M") XPaths_mnd[xpath] = true;
    auto rc = NewRepeatCount(s.MaxLoop, s.LoopRpt, s.LoopStart);
    // A bad limit ends the build with the set, tag and row offset in the message; records already
    // stored stay as they are.
    if (!rc) {
      return base::Errorf("transaction set %s, segment %s at offset %d: %s", tsNum, tag, s.Offset, rc.error().message());
    }
    Rpts[xpath] = *rc;
  }
  for (const Segment& s : TransSegms) {
    // Segments load after all xpaths, once per distinct tag thanks to the check at the start of
    // LoadSegment.
    if (base::Error err = LoadSegment(std, s.SegmID)) return err;
  }
  // Release and TsNum are set, and the tables built, only once every row and segment has loaded.
  Release = std::string(release);
  TsNum = std::string(tsNum);
  Compile();
  return {};
}

base::Error Metadata::LoadSegment(Standard& std, const std::string& segmId) {
  // A tag in Segms is complete, since Segms is written last. A segment whose load failed midway is
  // fetched again on the next call, while its finished composites and code lists are skipped.
  if (Segms.contains(segmId)) return {};
  auto seg = std.FetchSegment(segmId);
  if (!seg) return seg.error();
  // Only non-empty rule lists are stored, so Syntax returns nullptr for an id without rules.
  if (!seg->rules.empty()) Syntaxes[segmId] = std::move(seg->rules);
  for (const Element& e : seg->elements) {
    if (e.Subelements) {
      if (Elems.contains(e.ElemID)) continue;
      auto comp = std.FetchComposite(e.ElemID);
      if (!comp) return comp.error();
      if (!comp->rules.empty()) Syntaxes[e.ElemID] = std::move(comp->rules);
      Elems[e.ElemID] = std::move(comp->elements);
    } else {
      // An element's code list is the same in every segment that uses it.
      if (Defs.contains(e.ElemID)) continue;
      auto defs = std.FetchDefinitions(e.ElemID);
      if (!defs) return defs.error();
      Defs[e.ElemID] = std::move(*defs);
    }
  }
  Segms[segmId] = std::move(seg->elements);
  return {};
}

// ------------------------------------------------------------------ look-ups

namespace {

template <typename Map>
const typename Map::mapped_type* Find(const Map& m, std::string_view key) {
  // The record maps compare with std::less<>, so a string_view key finds an entry without building
  // a string; the result points into the map's entry.
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<Element>* Metadata::Elements(std::string_view segmId) const { return Find(Segms, segmId); }
const std::vector<SyntaxRule>* Metadata::Syntax(std::string_view id) const { return Find(Syntaxes, id); }
const validstd::Definitions* Metadata::Definitions(std::string_view elemId) const { return Find(Defs, elemId); }

bool Metadata::XPathMandatory(std::string_view xpath) const {
  const bool* m = Find(XPaths_mnd, xpath);
  return m && *m;
}

const RepeatCount* Metadata::Repeats(std::string_view xpath) const { return Find(Rpts, xpath); }

base::Result<const std::vector<Element>*> Metadata::GetElements(std::string_view segmId) const {
  const std::vector<Element>* e = Elements(segmId);
  if (!e) return base::Fail(base::Error("Unrecognized segment. Not found in segment definitions"));
  return e;
}

base::Result<const Element*> Metadata::GetElement(std::string_view segmId, size_t i) const {
  auto elems = GetElements(segmId);
  if (!elems) return base::Fail(elems.error());
  if (i >= (*elems)->size()) {
    return base::Fail(base::Errorf("Segment contains too many elements. Expected: %d, Found: %d", (*elems)->size(), i + 1));
  }
  return &(**elems)[i];
}

base::Result<const Element*> Metadata::GetSubelement(std::string_view compositeId, size_t i) const {
  const std::vector<Element>* subs = Find(Elems, compositeId);
  if (!subs) return base::Fail(base::Error("Element does not have subelements."));
  if (i >= subs->size()) {
    return base::Fail(
        base::Errorf("Element contains too many subelements. Expected: %d, Found: %d", subs->size(), i + 1));
  }
  return &(*subs)[i];
}

base::Result<Metadata::QualName> Metadata::GetQualName(const std::vector<std::string>& elements) const {
  if (elements.empty()) return base::Fail(base::Error("No segment Id. Element array is empty."));
  const std::vector<Element>* defs = Elements(elements[0]);
  if (!defs) return base::Fail(base::Error("Unrecognized segment. Not found in segment definitions"));
  // Only the first six definitions are searched, and only the first one named Qualifier or
  // Identifier is tried. Its value is elements[i + 1] because elements[0] is the tag. A missing
  // value, no code list or an unknown code ends in ErrDefNotFound. A qualifier at definition 0
  // whose code is listed gives position 1 and that code's description.
  for (size_t i = 0; i < defs->size() && i <= 5; ++i) {
    const std::string& name = (*defs)[i].Name;
    if (name.find("Qualifier") == std::string::npos && name.find("Identifier") == std::string::npos) continue;
    if (i + 1 >= elements.size()) break;
    const validstd::Definitions* codes = Definitions((*defs)[i].ElemID);
    if (!codes) break;
    for (const Definition& d : *codes) {
      if (d.Code == elements[i + 1]) return QualName{i + 1, d.Descr};
    }
    break;
  }
  return base::Fail(ErrDefNotFound);
}

// ------------------------------------------------------------------ the walk

int Metadata::FindXPathIndex(std::string_view xpath) const {
  // After Compile the map answers, and with no xpaths at all it answers -1 too; before Compile a
  // linear scan gives the same first match.
  if (!first_index_.empty() || XPaths.empty()) {
    auto it = first_index_.find(xpath);
    return it == first_index_.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < XPaths.size(); ++i) {
    if (XPaths[i] == xpath) return static_cast<int>(i);
  }
  return -1;
}

void Metadata::WalkNestedLoop(int index, std::vector<std::string>* list) const {
  if (index < 0 || static_cast<size_t>(index) >= XPaths.size()) return;
  const std::string& loop = XPaths[index];
  // From the loop's own row on, every xpath whose parent is the loop's xpath is taken: the loop's
  // direct members.
  for (size_t i = index; i < XPaths.size(); ++i) {
    if (ParentOf(XPaths[i]) == loop) list->push_back(XPaths[i]);
  }
}

void Metadata::WalkLoop(int index, std::vector<std::string>* list, int limit) const {
  if (index < 0 || static_cast<size_t>(index) >= XPaths.size()) return;
  const std::string_view parent = ParentOf(XPaths[index]);
  // Siblings share the parent of the entry at index, taken from index on and below limit; the
  // entry itself is included.
  for (size_t i = index; i < XPaths.size() && static_cast<int64_t>(i) < limit; ++i) {
    if (ParentOf(XPaths[i]) == parent) list->push_back(XPaths[i]);
  }
}

// Worked example: with /ST, /BEG, /N1, /N1/N3, /PO1, /PO1/PID, /SE, Walk(3) yields /N1/N3 as its
// own sibling. It then climbs to /N1 and adds /N1, /PO1 and /SE. The empty parent is no entry, so
// it ends with /ST and /BEG, the top-level entries before /N1.
std::vector<std::string> Metadata::Walk(int index) const {
  std::vector<std::string> list;
  if (index < 0 || static_cast<size_t>(index) >= XPaths.size()) return list;
  // Entries at 999 or later are never siblings.
  constexpr int kSiblingLimit = 999;
  WalkNestedLoop(index, &list);
  WalkLoop(index, &list, kSiblingLimit);
  int c = index;
  while (true) {
    const std::string_view xpath = XPaths[c];
    const std::string_view parent = ParentOf(xpath);
    // Only a strictly shorter parent is a step up; an xpath without "/"
    // is its own parent and ends the climb.
    const int p = parent.size() < xpath.size() ? FindXPathIndex(parent) : -1;
    if (p < 0) {
      // At the top, the entries before c that share the first xpath's parent are added.
      WalkLoop(0, &list, c);
      return list;
    }
    // An enclosing loop adds its siblings from itself on, up to the sibling limit.
    WalkLoop(p, &list, kSiblingLimit);
    c = p;
  }
}

const TagPlan* Metadata::SlowTag(std::string_view tag) const {
  // Tag falls back here for tags TagKey cannot number, and before the slot table exists.
  auto it = tags_.find(tag);
  return it == tags_.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------ tables

namespace {

// The note of a loop start in a table without loop nesting.
constexpr std::string_view kLoopStartNote = "may start a loop";

}  // namespace

void Metadata::Compile() {
  const int n = static_cast<int>(XPaths.size());
  first_index_.clear();
  // emplace keeps the first index when xpaths repeat, which first and FindXPathIndex rely on.
  for (int i = 0; i < n; ++i) first_index_.emplace(XPaths[i], i);

  // Code lists and element rules.
  for (const auto& [id, defs] : Defs) {
    // An empty list gets no CodeSet, so the plans see nullptr just as for no list.
    if (defs.empty()) continue;
    CodeSet& cs = code_sets_[id];
    cs.codes = defs.Codes();
    // The set holds views into cs.codes; code_sets_ is a std::map, so that vector stays in place
    // as other ids are added.
    for (const std::string& c : cs.codes) cs.set.insert(c);
  }
  auto codes_of = [&](const std::string& id) -> const CodeSet* { return Find(code_sets_, id); };
  for (const auto& [id, subs] : Elems) {
    std::vector<ComponentPlan>& plan = components_[id];
    // Plans point into Elems, Segms, Syntaxes and code_sets_, so these records must not change
    // after Compile.
    for (const Element& e : subs) plan.push_back({&e, codes_of(e.ElemID), e.Req == "M" || e.Req == "M/Z"});
  }
  for (const auto& [tag, elems] : Segms) {
    SegmentPlan& plan = segment_plans_[tag];
    for (size_t i = 0; i < elems.size(); ++i) {
      const Element& e = elems[i];
      ElementPlan ep;
      ep.def = &e;
      ep.composite = !e.ElemID.empty() && e.ElemID[0] == 'C';
      if (ep.composite) {
        ep.components = Find(components_, e.ElemID);
        if (ep.components) {
          for (size_t j = 0; j < ep.components->size(); ++j) {
            // The last mandatory component's position wins: components O, M, O, M give 4; with
            // none mandatory it stays 0.
            if ((*ep.components)[j].mandatory) ep.mandatory_components = j + 1;
          }
        }
      } else {
        // A DT element is a D8 or D6 date by its minimum size; DT elements of other sizes get no
        // type check.
        if (e.Typ == "DT" && e.MinSize == 8) ep.type = TypeCheck::kDateD8;
        else if (e.Typ == "DT" && e.MinSize == 6) ep.type = TypeCheck::kDateD6;
        else if (e.Typ == "TM") ep.type = TypeCheck::kTime;
        ep.codes = codes_of(e.ElemID);
      }
      plan.elements.push_back(ep);
      if (e.Req == "M" || e.Req == "M/Z") plan.mandatory.push_back(static_cast<int>(i) + 1);
    }
    if (const std::vector<SyntaxRule>* rules = Syntax(tag)) {
      for (const SyntaxRule& r : *rules) plan.rules.push_back({&r, r.Positions()});
    }
  }

  // Tags: the element tables, and the last names of the xpaths (what the
  // looping check matches a segment's tag against).
  for (const auto& [tag, plan] : segment_plans_) tags_[tag].segment = &plan;
  std::vector<int> last_tag(n, -1);
  int tag_count = 0;
  for (int i = 0; i < n; ++i) {
    const std::string& x = XPaths[i];
    size_t slash = x.rfind('/');
    if (slash == std::string::npos) continue;
    // walk_tag numbers the xpaths' last names in first-seen order; an xpath without "/" keeps -1
    // in last_tag.
    TagPlan& t = tags_[x.substr(slash + 1)];
    if (t.walk_tag < 0) t.walk_tag = tag_count++;
    last_tag[i] = t.walk_tag;
  }

  size_t slots = 16;
  while (slots < 2 * tags_.size()) slots *= 2;
  tag_slots_.assign(slots, TagSlot{});
  tag_mask_ = static_cast<uint32_t>(slots - 1);
  for (const auto& [tag, plan] : tags_) {
    const uint32_t key = TagKey(tag);
    // Empty tags and tags longer than three bytes have key 0 and stay out of the table; Tag
    // reaches them through SlowTag.
    if (key == 0) continue;
    uint32_t i = TagHash(key);
    while (tag_slots_[i].key != 0) i = (i + 1) & tag_mask_;
    tag_slots_[i] = {key, &plan};
  }

  WalkPlan& w = walk_;
  w.first.resize(n);
  for (int i = 0; i < n; ++i) w.first[i] = first_index_.at(XPaths[i]);
  w.tag_count = tag_count;
  w.candidates.resize(n);
  w.missing.resize(n);
  // first_match is one flat table with a row of tag_count places per position.
  w.first_match.assign(static_cast<size_t>(n) * tag_count, -1);
  for (int c = 0; c < n; ++c) {
    const std::vector<std::string> parts = XPathParts(XPaths[c]);
    std::vector<int>& cand = w.candidates[c];
    // Walk yields xpaths; each becomes the index of its first occurrence.
    for (const std::string& x : Walk(c)) cand.push_back(first_index_.at(x));
    for (size_t k = 0; k < cand.size(); ++k) {
      const std::string& x = XPaths[cand[k]];
      // A mandatory candidate counts as missing unless it is this position's own xpath or one of
      // its enclosing prefixes.
      if (XPathMandatory(x) && std::find(parts.begin(), parts.end(), x) == parts.end()) {
        w.missing[c].push_back(static_cast<int>(k));
      }
      const int t = last_tag[cand[k]];
      // Only the earliest candidate per tag is kept.
      if (t >= 0 && w.first_match[static_cast<size_t>(c) * tag_count + t] < 0) {
        w.first_match[static_cast<size_t>(c) * tag_count + t] = static_cast<int>(k);
      }
    }
  }

  // A table without loop nesting notes where its loops start. Such a loop
  // stands at the top level, unless a bounded loop (LS ... LE) holds it.
  for (int i = 0; i < n && static_cast<size_t>(i) < TransSegms.size(); ++i) {
    const Segment& s = TransSegms[i];
    // Only loop starts that carry the note and whose xpath's only "/" is at the front, that is
    // top-level entries, are taken.
    if (s.LoopStart != 1 || !s.Notes.starts_with(kLoopStartNote) || XPaths[i].rfind('/') != 0) continue;
    // loop_entry is allocated at the first such row, so it stays empty for every other set.
    if (w.loop_entry.empty()) w.loop_entry.assign(tag_count, -1);
    w.loop_entry[last_tag[i]] = w.first[i];
  }

  // Repeat entries in xpath order, and the parts of every xpath as numbers.
  std::map<std::string, int, std::less<>> entry_of;
  // Rpts is ordered by key, so the entries come in xpath order.
  for (const auto& [xpath, rc] : Rpts) {
    entry_of[xpath] = static_cast<int>(w.limits.size());
    w.limits.push_back(rc);
    w.entry_path.push_back(FindXPathIndex(xpath));
  }
  std::map<std::string, int, std::less<>> part_ids;
  auto part_id = [&](const std::string& s) {
    // Equal parts get the same number, assigned in first-seen order, so LeavesLoop compares
    // numbers instead of texts.
    auto [it, added] = part_ids.emplace(s, static_cast<int>(part_ids.size()));
    return it->second;
  };
  w.entry.resize(n, -1);
  w.parts.resize(n);
  w.self.resize(n);
  for (int i = 0; i < n; ++i) {
    auto e = entry_of.find(XPaths[i]);
    if (e != entry_of.end()) w.entry[i] = e->second;
    for (const std::string& p : XPathParts(XPaths[i])) w.parts[i].push_back(part_id(p));
    // parts[i][0] is the xpath itself, since XPathParts lists it first.
    w.self[i] = w.parts[i][0];
  }
}

}  // namespace validstd
