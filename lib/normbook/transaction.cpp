// Transaction sets: completing one from its standard, its loop tree, the
// envelope segments and the text forms.
#include <algorithm>
#include <cstdint>
#include <map>

#include "lib/base/quote.hpp"
#include "lib/files/replace.hpp"
#include "lib/normbook/json_file.hpp"
#include "lib/normbook/normbook.hpp"

namespace normbook {

namespace {

// Returns a pointer into the table's own entry for id, or nullptr when the table has no such key,
// so the result can go straight to Append.
template <typename T>
const std::vector<T>* Entry(const Table<T>& table, const std::string& id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>* from) {
  // A null source appends nothing, so an ID missing from a table is a no-op rather than an error.
  if (from) to.insert(to.end(), from->begin(), from->end());
}

// Running totals for the stats line: elems counts every segment occurrence, while subs, defs and
// subdefs grow only when Complete runs, which is once per distinct segment ID.
struct Counts {
  int elems = 0, subs = 0, defs = 0, subdefs = 0;
};

// Gives the elements of one segment ID their components, rules and codes.
void Complete(const Standard& s, std::vector<Element>& elems, Counts& n) {
  // Marks the elements that had no components on entry and so went through the first pass; the
  // third pass completes component definitions only for these, leaving components an element
  // already carried untouched.
  std::vector<bool> got_subs(elems.size());
  for (std::size_t i = 0; i < elems.size(); ++i) {
    Element& el = elems[i];
    // An element that already has components, such as a composite built by Composite for UNB or
    // UNG, gets neither syntax rules nor components from the standard.
    if (!el.Subs.empty()) continue;
    Append(el.Syntax, Entry(s.Syntax, el.ElemID));
    if (const auto* subs = Entry(s.Subelems, el.ElemID)) {
      for (const Element& sub : *subs) {
        // Each component is a copy of the standard's entry, and its own syntax rules are appended
        // after whatever the copy already holds.
        Element& added = el.Subs.emplace_back(sub);
        Append(added.Syntax, Entry(s.Syntax, added.ElemID));
      }
      n.subs += static_cast<int>(subs->size());
    }
    got_subs[i] = true;
  }
  // Second pass over every element, including those skipped above; an element that already has
  // definitions keeps them, and they are not counted.
  for (Element& el : elems) {
    if (!el.Defs.empty()) continue;
    Append(el.Defs, Entry(s.Defs, el.ElemID));
    n.defs += static_cast<int>(el.Defs.size());
  }
  for (std::size_t i = 0; i < elems.size(); ++i) {
    // Elements marked even when the standard had no components for them simply have an empty Subs,
    // so nothing happens.
    if (!got_subs[i]) continue;
    for (Element& sub : elems[i].Subs) {
      if (!sub.Defs.empty()) continue;
      Append(sub.Defs, Entry(s.Defs, sub.ElemID));
      n.subdefs += static_cast<int>(sub.Defs.size());
    }
  }
}

// Used with stable_sort, so elements with equal offsets keep the order they were appended in.
bool ByOffset(const Element& a, const Element& b) { return a.Offset < b.Offset; }

// Adds the envelope of the standard and the definitions of every segment.
void loadSegms(const Standard& s, std::string_view stdname, Transaction& tr) {
  auto& segs = tr.Segms;
  const std::string& rel = tr.Release;
  const std::string& ts = tr.TsNum;
  // For "x12", ISA and GS go in front and GE and IEA behind; for "edifact", UNA, UNB and UNG in
  // front and UNT, UNE and UNZ behind; any other name adds no envelope. A trailer's offset is the
  // size before its push, which is the index it lands at: 5 segments become 7 after the x12
  // insert, so GE gets 7 and IEA gets 8.
  if (stdname == "x12") {
    segs.insert(segs.begin(), {newISA(rel, ts, 0), newGS(rel, ts, 1)});
    segs.push_back(newGE(rel, ts, static_cast<int>(segs.size())));
    segs.push_back(newIEA(rel, ts, static_cast<int>(segs.size())));
  } else if (stdname == "edifact") {
    segs.insert(segs.begin(), {newUNA(rel, ts, 0), newUNB(rel, ts, 1), newUNG(rel, ts, 2)});
    segs.push_back(newUNT(rel, ts, static_cast<int>(segs.size())));
    segs.push_back(newUNE(rel, ts, static_cast<int>(segs.size())));
    segs.push_back(newUNZ(rel, ts, static_cast<int>(segs.size())));
  }

  // A segment ID that stands more than once in the set has the same
  // elements each time: they are completed (and counted) once.
  Counts n;
  std::map<std::string, std::vector<Element>> done;
  for (Segment& seg : segs) {
    // Segment-level syntax rules are appended for every occurrence, repeated IDs included.
    Append(seg.Syntax, Entry(s.Syntax, seg.SegmID));
    const auto* elems = Entry(s.Elems, seg.SegmID);
    // A segment whose ID has no element list in the standard keeps only the elements it already
    // has, and these are not completed.
    if (!elems) continue;
    // Counted before the done check, so a repeated ID adds its element count again each time.
    n.elems += static_cast<int>(elems->size());
    // Inserts an empty list only for an ID not seen yet; fresh tells whether that list still has
    // to be copied from the standard and completed.
    auto [at, fresh] = done.try_emplace(seg.SegmID);
    if (fresh) {
      at->second = *elems;
      Complete(s, at->second, n);
    }
    // The completed list goes after the segment's own elements, e.g. those of an envelope segment;
    // the sort below interleaves them by offset.
    Append(seg.Elems, &at->second);
  }
  // Sorting waits until every segment is filled; with equal offsets, elements the segment already
  // had stay ahead of those from the standard.
  for (Segment& seg : segs) {
    std::stable_sort(seg.Elems.begin(), seg.Elems.end(), ByOffset);
    for (Element& el : seg.Elems) std::stable_sort(el.Subs.begin(), el.Subs.end(), ByOffset);
  }
  // Segments includes the envelope segments added above.
  tr.stats = fmt::sprintf("%s %s. Segments: %d, Elements: %d, Subelem: %d, Defs: %d, SubDefs: %d\n", tr.Release,
                          tr.TsNum, segs.size(), n.elems, n.subs, n.defs, n.subdefs);
}

// An element made of components, one per name.
Element Composite(std::string_view name, std::initializer_list<const char*> subs) {
  // NewElement takes a vector of names, so the C strings are copied into one.
  std::vector<std::string> names(subs.begin(), subs.end());
  return NewElement(name, names);
}

}  // namespace

std::string Definition::String() const { return fmt::sprintf("%s = %s", base::Quote(Code), Descr); }

std::string Element::String() const {
  // The definition count is shown only when the element has definitions.
  if (Defs.empty()) return fmt::sprintf("%s - %s", ElemID, Name);
  return fmt::sprintf("%s - %s, defs: %d", ElemID, Name, Defs.size());
}

std::string Segment::String() const {
  // "(x)" marks a segment that starts a loop; any LoopStart other than 1 prints without it.
  if (LoopStart == 1) return fmt::sprintf("%s - %s, %d (x)", SegmID, Name, Level);
  return fmt::sprintf("%s - %s, %d", SegmID, Name, Level);
}

// Completes a copy of the first transaction whose TsNum matches, so Trans itself never gains the
// envelope or definitions and each call builds them afresh.
base::Result<Transaction> Standard::LoadTransaction(std::string_view tsnum) const {
  for (const Transaction& t : Trans) {
    if (t.TsNum != tsnum) continue;
    Transaction tr = t;
    loadSegms(*this, StdName, tr);
    return tr;
  }
  return base::Fail(base::Errorf("normbook: transaction %s not found", base::Quote(tsnum)));
}

// Tears the tree down with an explicit stack instead of recursion: each node's children are moved
// out before the node is destroyed, so destroying it never walks deeper, however deep the nesting.
Loop::~Loop() {
  std::vector<std::unique_ptr<Loop>> pending = std::move(Nested);
  while (!pending.empty()) {
    std::unique_ptr<Loop> l = std::move(pending.back());
    pending.pop_back();
    for (auto& n : l->Nested) pending.push_back(std::move(n));
    // The moved-from pointers are null; clearing leaves l's destructor an empty Nested when l goes
    // out of scope.
    l->Nested.clear();
  }
}

// Gives the own segment ID followed by the direct children's IDs, e.g. "N1 [ N2 N3 ]", or "N1 "
// with no children; a node without a segment contributes an empty ID.
std::string Loop::String() const {
  std::string nested;
  if (!Nested.empty()) {
    nested = "[";
    for (const auto& n : Nested) {
      nested += ' ';
      if (n->Segm) nested += n->Segm->SegmID;
    }
    nested += " ]";
  }
  return fmt::sprintf("%s %s", Segm ? Segm->SegmID : std::string(), nested);
}

// Builds the loop tree from the flat segment list using Level and LoopStart. open is the stack of
// loops that can take children, with the root at the bottom; each segment becomes a child of the
// innermost loop left after closing some, and loop starts are pushed so later deeper segments nest
// under them. Nodes point at elements of Segms, so the tree is usable only while this
// transaction's Segms is unchanged.
base::Result<std::unique_ptr<Loop>> Transaction::NewLoop() const {
  auto root = std::make_unique<Loop>();
  std::vector<Loop*> open{root.get()};
  for (std::size_t i = 0; i < Segms.size(); ++i) {
    const Segment& seg = Segms[i];
    const bool start = seg.LoopStart == 1;
    // The number of open loops to close is the drop in level: innermost level 3 and a plain
    // segment at level 1 closes two. A loop start at level 3 under an open level-3 loop gives 0 +
    // 1, so it closes that loop and becomes its sibling.
    int64_t close = int64_t{open.back()->Level} - seg.Level;
    if (start) {
      ++close;  // a loop start at the open loop's level is its sibling
    } else if (seg.Level == open.back()->Level) {
      close = 0;
    }
    // A segment deeper than the innermost loop gives a negative count and is placed inside that
    // loop.
    if (close < 0) close = 0;
    // Closing every open entry would remove the root too: with open = [root, A], a count of 2
    // fails here.
    if (close >= static_cast<int64_t>(open.size())) {
      return base::Fail(base::Errorf(
          "normbook: transaction %s: the loops cannot be built: segment %s (position %d, level %d%s) would close "
          "the outermost loop",
          base::Quote(TsNum), seg.SegmID, i, seg.Level, start ? ", a loop start" : ""));
    }
    open.resize(open.size() - static_cast<std::size_t>(close));
    Loop* parent = open.back();
    auto node = std::make_unique<Loop>();
    node->Segm = &seg;
    node->Parent = parent;
    node->Level = seg.Level;
    Loop* added = node.get();
    parent->Nested.push_back(std::move(node));
    // Only loop starts stay open for children; other segments are leaves.
    if (start) open.push_back(added);
  }
  return root;
}

// Writes the JSON encoding of the transaction to "<StdName>_<Release>_<TsNum>.json", relative to
// the working directory, refusing a name that detail::PlainName rejects.
base::Error Transaction::Dump() const {
  std::string name = fmt::format("{}_{}_{}.json", StdName, Release, TsNum);
  if (!detail::PlainName(name)) return base::Errorf("normbook: %s is not a plain file name", base::QuoteClip(name));
  return files::ReplaceFile(name, detail::Encode(*this), files::kModeShared);
}

// The release and transaction arguments are ignored. Elements get this segment's ID as ParentID
// and their position as Offset, 0 to n-1, replacing any offset they had.
Segment NewSegment(std::string_view, std::string_view, std::string_view segmID, std::string_view name, int offset,
                   std::vector<Element> elems) {
  Segment s;
  s.SegmID = segmID;
  s.Name = name;
  s.Offset = offset;
  s.Req = "M";
  s.MaxLoop = "1";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    elems[i].ParentID = s.SegmID;
    elems[i].Offset = static_cast<int>(i);
  }
  s.Elems = std::move(elems);
  return s;
}

// Subelements is true exactly when names are given; each component has only its Name set.
Element NewElement(std::string_view name, const std::vector<std::string>& subs) {
  Element e;
  e.Name = name;
  e.Subelements = !subs.empty();
  for (const std::string& sub : subs) e.Subs.emplace_back().Name = sub;
  return e;
}

// The x12 envelope segments have no elements of their own; any they get come from the standard in
// loadSegms.
Segment newISA(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "ISA", "Interchange Control Header", offset, {});
}

Segment newGS(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "GS", "Functional Group Header", offset, {});
}

Segment newGE(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "GE", "Functional Group Trailer", offset, {});
}

Segment newIEA(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "IEA", "Interchange Control Trailer", offset, {});
}

Segment newUNA(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "UNA", "UNA", offset, {NewElement("Element")});
}

// Eleven elements with offsets 0 to 10 in the order listed; the composites already carry
// components, so Complete adds neither components nor syntax rules to them.
Segment newUNB(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "UNB", "UNB", offset,
                    {
                        Composite("Syntax Identifier", {"Syntax identifier", "Syntax version number",
                                                        "Service code list directory version number",
                                                        "Character encoding"}),
                        Composite("Interchange Sender",
                                  {"Interchange sender identification", "Identification code qualifier",
                                   "Interchange sender internal identification",
                                   "Interchange sender internal sub-identification"}),
                        Composite("Interchange Receipient",
                                  {"Interchange recipient identification", "Identification code qualifier",
                                   "Interchange recipient internal identification",
                                   "Interchange recipient internal sub-identification"}),
                        Composite("Data and Time Preparation", {"Date", "Time"}),
                        NewElement("Interchange control reference"),
                        Composite("Recipients Reference Password",
                                  {"Recipient reference/password", "Recipient reference/password qualifier"}),
                        NewElement("Application reference"),
                        NewElement("Processing priority code"),
                        NewElement("Acknowledgement request"),
                        NewElement("Interchange agreement identifier"),
                        NewElement("Test indicator"),
                    });
}

// Eight elements, offsets 0 to 7 in the order listed.
Segment newUNG(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(
      release, tsNum, "UNG", "UNG", offset,
      {
          NewElement("Functional Group Identification"),
          Composite("Application Sender Identification",
                    {"Application sender identification", "Identification code qualifier"}),
          Composite("Application Recipients Identification",
                    {"Application recipient identification", "Identification code qualifier"}),
          Composite("Data and Time Preparation", {"Date", "Time"}),
          NewElement("Functional Group Reference Number"),
          NewElement("Controlling agency"),
          Composite("Message Version", {"Message version number", "Message release number", "Association assigned code"}),
          NewElement("Application password"),
      });
}

Segment newUNE(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "UNE", "UNE", offset,
                    {NewElement("Number of Messages"), NewElement("Functional Group Reference Number")});
}

Segment newUNT(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "UNT", "UNT", offset,
                    {NewElement("Number of segments in a message"), NewElement("Message reference number")});
}

Segment newUNZ(std::string_view release, std::string_view tsNum, int offset) {
  return NewSegment(release, tsNum, "UNZ", "UNZ", offset,
                    {NewElement("Interchange Control Count"), NewElement("Interchange Control Reference")});
}

}  // namespace normbook
