// The schema of one transaction set of one release: its segments in order,
// their elements, composites, code lists and syntax rules, and one loop path
// ("xpath") per segment with its repeat limits.
//
// A schema is built once (Standard::FetchMetadata) and then only read: the
// validation shares one schema between every run of the process. The
// repeat counters of a check therefore live with the check, not here; the
// schema holds the limits.
//
// Besides the records, a built schema holds the tables the checks use for
// every segment (Plan()): where each segment may be placed from each
// position, which mandatory segments a placement passes, and the element
// rules of each segment ready to apply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/validstd/records.hpp"

namespace validstd {

struct Standard;

inline const base::Error ErrDefNotFound = base::Error::Sentinel("definition not found");
inline const base::Error ErrNoStdDatabase = base::Error::Sentinel("unable to find EDI standards database files");

// The repeat limits of one xpath (-1: unbounded) and the counters of the
// set being checked.
struct RepeatCount {
  int64_t SegmRpt = 0;     // repeats of the segment counted so far
  int64_t LoopRpt = 0;     // passes through the loop seen so far
  int64_t LoopStart = 0;   // 1: the xpath is a loop's first segment
  int64_t SegmMaxRpt = -1;
  int64_t LoopMaxRpt = -1;
};

// Limits from a segment's maximum use and its loop's maximum repeat: empty
// or with ">" is unbounded (-1), otherwise a whole number; both counters 0.
// A maximum that is neither fails.
base::Result<RepeatCount> NewRepeatCount(std::string_view segmMax, std::string_view loopMax, int64_t loopStart);

// The text before an xpath's last "/" (the whole text when it has none).
std::string_view ParentOf(std::string_view xpath);
// Whether two xpaths have the same parent; the top-level ones (/ST, /N1)
// share the empty parent.
bool IsSameParent(std::string_view a, std::string_view b);
// The xpath itself and every prefix of it that ends just before a "/" at a
// position greater than 0: /PO1/PID/MEA, /PO1/PID and /PO1.
std::vector<std::string> XPathParts(std::string_view xpath);

// A whole number as the validation reads numbers from files: an optional
// sign and at least one decimal digit, nothing else, within 64 bits.
bool ParseInt(std::string_view s, int64_t* out);

// A code list ready for look-ups.
struct CodeSet {
  std::vector<std::string> codes;  // in list order
  std::unordered_set<std::string_view> set;
};

// What the element rules need of one element definition.
enum class TypeCheck : uint8_t { kNone, kDateD8, kDateD6, kTime };

struct ComponentPlan {
  const Element* def = nullptr;
  const CodeSet* codes = nullptr;  // nullptr: no list, or an empty one
  bool mandatory = false;          // its requirement is M or M/Z
};

struct ElementPlan {
  const Element* def = nullptr;
  bool composite = false;  // the definition's id starts with "C"
  TypeCheck type = TypeCheck::kNone;
  const CodeSet* codes = nullptr;  // of a simple element; nullptr: no list, or an empty one
  // Of a composite: its components; nullptr when the schema has none.
  const std::vector<ComponentPlan>* components = nullptr;
  // Of a composite: the components up to its last mandatory one (0: none
  // is mandatory).
  size_t mandatory_components = 0;
};

struct SegmentPlan {
  std::vector<ElementPlan> elements;
  std::vector<int> mandatory;  // positions, from 1, whose requirement is M or M/Z
  struct Rule {
    const SyntaxRule* rule;
    std::vector<int64_t> positions;
  };
  std::vector<Rule> rules;  // in stored order
};

// A segment tag as the checks look it up.
struct TagPlan {
  const SegmentPlan* segment = nullptr;  // nullptr: no element list for the tag
  int walk_tag = -1;  // the tag's number among the xpaths' last names; -1: no xpath ends with it
};

// Placing segments: for every position of the schema, the candidates of the
// walk from there and what the looping check needs of them.
struct WalkPlan {
  // Per xpath index: the index of its first equal xpath.
  std::vector<int> first;
  // Per position: the candidate xpath indexes in walk order.
  std::vector<std::vector<int>> candidates;
  // Per position: the candidates (their places in `candidates`) that are
  // mandatory and not among the parts of the position's own xpath.
  std::vector<std::vector<int>> missing;
  // Per position and walk tag: the place in `candidates` of the first
  // candidate that ends with "/" and the tag; -1 when none does.
  int tag_count = 0;
  std::vector<int> first_match;  // [position * tag_count + walk_tag]
  // Of a set whose table has no loop nesting (its loop starts carry the
  // note "may start a loop"): per walk tag, the position of the loop the
  // tag starts at the top level, or -1. Empty for every other set.
  std::vector<int> loop_entry;

  // Repeats: one entry per distinct xpath that has a repeat limit, in xpath
  // order (so reports list loops in key order).
  std::vector<RepeatCount> limits;
  std::vector<int> entry_path;  // per entry: its first xpath index
  std::vector<int> entry;       // per xpath index: its entry, or -1
  // Per xpath index: the numbers of its parts (the xpath itself and its
  // prefixes, see XPathParts), and of the xpath alone.
  std::vector<std::vector<int>> parts;
  std::vector<int> self;

  // Whether moving from xpath index `prev` to `curr` (-1: none) leaves the
  // loop whose first segment has xpath index `loop`: the loop is, or lies
  // under, a loop that `prev` stands inside of, and `curr` is not in it.
  bool LeavesLoop(int prev, int curr, int loop) const;
};

inline bool WalkPlan::LeavesLoop(int prev, int curr, int loop) const {
  if (prev < 0 || loop < 0) return false;
  // The parts of an xpath are a chain of prefixes, one per depth, longest
  // first. The loops `prev` stands inside of are its parts after the first;
  // they share one with the loop's parts exactly when they share the
  // outermost, so the loop is, or lies under, one of them when `prev` is
  // nested at all and both start with the same outermost part.
  const std::vector<int>& from = parts[prev];
  const std::vector<int>& lp = parts[loop];
  if (from.size() < 2 || lp.back() != from.back()) return false;
  if (curr < 0) return true;
  // `curr` is in the loop when its part at the loop's depth is the loop.
  const std::vector<int>& to = parts[curr];
  return !(to.size() >= lp.size() && to[to.size() - lp.size()] == self[loop]);
}

class Metadata {
 public:
  Metadata() = default;
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  std::string Release;
  std::string TsNum;
  std::vector<Segment> TransSegms;  // sorted by offset
  std::map<std::string, std::vector<Element>, std::less<>> Segms;  // segment tag -> elements by position
  std::map<std::string, std::vector<Element>, std::less<>> Elems;  // composite id -> components
  std::map<std::string, validstd::Definitions, std::less<>> Defs;  // simple element -> code list
  std::map<std::string, std::vector<SyntaxRule>, std::less<>> Syntaxes;  // ids that have rules
  std::vector<std::string> XPaths;  // one per segment row, same order
  std::map<std::string, bool, std::less<>> XPaths_mnd;
  std::map<std::string, RepeatCount, std::less<>> Rpts;  // the last row of an xpath wins

  // Builds the schema of the set from the standard's records and makes the
  // tables of Plan(). An error ends the build with the records read so far.
  base::Error LoadTransSegments(Standard& std, std::string_view release, std::string_view tsNum);
  // Loads the elements of segment `segmId` (once per tag), with their
  // composites, code lists and syntax rules.
  base::Error LoadSegment(Standard& std, const std::string& segmId);

  // Look-ups; nullptr when the id is not known.
  const std::vector<Element>* Elements(std::string_view segmId) const;
  const std::vector<SyntaxRule>* Syntax(std::string_view id) const;
  const validstd::Definitions* Definitions(std::string_view elemId) const;
  const std::vector<std::string>& XPath() const { return XPaths; }
  bool XPathMandatory(std::string_view xpath) const;
  const RepeatCount* Repeats(std::string_view xpath) const;
  const std::map<std::string, RepeatCount, std::less<>>& AllRepeats() const { return Rpts; }

  // The elements of a segment, or "Unrecognized segment. Not found in
  // segment definitions".
  base::Result<const std::vector<Element>*> GetElements(std::string_view segmId) const;
  // Element i (from 0) of a segment: "Unrecognized segment. Not found in
  // segment definitions", or "Segment contains too many elements.
  // Expected: %d, Found: %d".
  base::Result<const Element*> GetElement(std::string_view segmId, size_t i) const;
  // Component i of a composite: "Element does not have subelements.", or
  // "Element contains too many subelements. Expected: %d, Found: %d".
  base::Result<const Element*> GetSubelement(std::string_view compositeId, size_t i) const;

  // The description of the code that the segment's qualifier element holds
  // (elements as texts, the tag first), with that element's place in the
  // list.
  struct QualName {
    size_t position = 0;
    std::string descr;
  };
  base::Result<QualName> GetQualName(const std::vector<std::string>& elements) const;

  // The candidate xpaths after schema position `index`, in order: the
  // members of a loop started there, its siblings from there on, those of
  // each enclosing loop, and the top-level entries before the outermost
  // one reached.
  std::vector<std::string> Walk(int index) const;
  void WalkNestedLoop(int index, std::vector<std::string>* list) const;
  void WalkLoop(int index, std::vector<std::string>* list, int limit) const;
  // The index of the first xpath equal to `xpath`, or -1.
  int FindXPathIndex(std::string_view xpath) const;

  // The tables the checks use (built at the end of LoadTransSegments).
  const WalkPlan& Plan() const { return walk_; }
  // A segment tag's tables; nullptr for a tag the schema does not know.
  const TagPlan* Tag(std::string_view tag) const {
    const uint32_t key = TagKey(tag);
    if (key == 0 || tag_slots_.empty()) return SlowTag(tag);
    for (uint32_t i = TagHash(key);; i = (i + 1) & tag_mask_) {
      const TagSlot& s = tag_slots_[i];
      if (s.key == key) return s.plan;
      if (s.key == 0) return nullptr;
    }
  }

 private:
  void Compile();
  const TagPlan* SlowTag(std::string_view tag) const;
  // A tag of one to three bytes as a number (its length in the top byte, so
  // that no tag is 0); 0 for any other tag.
  static uint32_t TagKey(std::string_view tag) {
    if (tag.empty() || tag.size() > 3) return 0;
    uint32_t key = static_cast<uint32_t>(tag.size()) << 24;
    for (size_t i = 0; i < tag.size(); ++i) key |= static_cast<uint32_t>(static_cast<unsigned char>(tag[i])) << (16 - 8 * i);
    return key;
  }
  uint32_t TagHash(uint32_t key) const { return ((key * 0x9E3779B1u) >> 16) & tag_mask_; }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, Hash, std::equal_to<>> first_index_;
  std::map<std::string, CodeSet, std::less<>> code_sets_;
  std::map<std::string, std::vector<ComponentPlan>, std::less<>> components_;
  std::map<std::string, SegmentPlan, std::less<>> segment_plans_;
  std::unordered_map<std::string, TagPlan, Hash, std::equal_to<>> tags_;
  // The tags of tags_ that TagKey numbers, in an open-addressed table of a
  // power-of-two size at least twice their count (key 0: a free slot).
  struct TagSlot {
    uint32_t key = 0;
    const TagPlan* plan = nullptr;
  };
  std::vector<TagSlot> tag_slots_;
  uint32_t tag_mask_ = 0;
  WalkPlan walk_;
};

}  // namespace validstd
