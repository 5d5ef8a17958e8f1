// Standard definition files: one release of an EDI standard (x12, edifact)
// with its transaction sets, the elements of every segment, the components
// of every composite, the code lists and the syntax rules, kept as JSON in a
// file named "<standard>_<release>_combo.dbj". A transaction set is loaded
// complete: with the envelope segments of its standard and with the element,
// component, code-list and syntax-rule definitions of its segments; its loop
// tree can be built from the segments' levels. The map editing operations
// build map items from it.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace normbook {

struct SyntaxRule {
  std::string SegmElemID;
  int Pos1 = 0, Pos2 = 0, Pos3 = 0, Pos4 = 0, Pos5 = 0, Pos6 = 0;  // element positions
  // The kind of rule.
  bool Either = false;
  bool RequireAll = false;
  bool RequireOne = false;
  bool OnlyOne = false;
  bool AtLeastOne = false;

  bool operator==(const SyntaxRule&) const = default;
};

// One code of an element's code list.
struct Definition {
  int UID = 0;
  std::string ElemID;
  std::string Code;
  std::string Descr;

  // "%q = %s" of the code and its description.
  std::string String() const;
  bool operator==(const Definition&) const = default;
};

// An element of a segment, or a component of a composite element.
struct Element {
  std::string ParentID;  // the owning segment or composite
  std::string ElemID;
  bool Subelements = false;  // it has components
  int Offset = 0;            // position within its parent
  std::string Name;
  std::string Req;
  std::string Typ;  // data type
  int MinSize = 0;
  int MaxSize = 0;
  std::string Notes;
  std::vector<Element> Subs;  // the components
  std::vector<Definition> Defs;
  std::vector<SyntaxRule> Syntax;

  // "%s - %s" of the ID and the name, with ", defs: %d" when it has codes.
  std::string String() const;
  const std::string& ElemName() const { return Name; }
  bool operator==(const Element&) const = default;
};

struct Segment {
  std::string SegmID;
  int Offset = 0;  // position in its transaction set
  std::string Name;
  std::string Req;      // requirement designator
  std::string MaxLoop;  // maximum use
  int LoopID = 0;
  int Level = 0;  // loop nesting level
  std::string LoopRpt;
  int LoopStart = 0;  // 1 for the first segment of a loop
  std::string Notes;
  std::vector<Element> Elems;
  std::vector<SyntaxRule> Syntax;

  // "%s - %s, %d" of the ID, the name and the level; " (x)" added for a
  // loop start.
  std::string String() const;
  bool operator==(const Segment&) const = default;
};

struct Loop;

struct Transaction {
  std::string StdName;
  std::string Release;
  std::string TsNum;  // the transaction-set number
  std::string Descr;
  std::vector<Segment> Segms;  // in transaction order
  // What loading the set found (segments and definitions counted); not
  // stored in any file.
  std::string stats;

  const std::string& String() const { return stats; }

  // The loop tree of the segments. Its nodes point at the segments of this
  // transaction set, so the tree is used while the set lives unchanged.
  // Segment levels that would close the outermost loop are refused.
  base::Result<std::unique_ptr<Loop>> NewLoop() const;

  // Writes the set as JSON to "<StdName>_<Release>_<TsNum>.json" in the
  // working folder.
  base::Error Dump() const;
};

// A node of a transaction set's loop tree: a loop (its first segment, and
// the segments and loops inside it), or one segment inside a loop.
struct Loop {
  const Segment* Segm = nullptr;  // none for the root
  Loop* Parent = nullptr;
  int Level = 0;
  std::vector<std::unique_ptr<Loop>> Nested;

  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  // Takes the tree down without one call per level, however deep it is.
  ~Loop();

  // The segment's ID, a blank, and "[ ID ID ... ]" of the nested nodes
  // when there are any.
  std::string String() const;
};

// A table from a segment or element ID to a list of records.
template <typename T>
using Table = std::map<std::string, std::vector<T>>;

struct Standard {
  std::string StdName;  // such as x12
  std::string Release;  // such as 4010
  std::vector<Transaction> Trans;
  Table<Element> Elems;         // by segment ID
  Table<Element> Subelems;      // components, by composite element ID
  Table<Definition> Defs;       // code lists, by element ID
  Table<SyntaxRule> Syntax;     // by segment or element ID

  // The first transaction set numbered `tsnum`, completed: envelope
  // segments around it, the elements of each segment with their
  // components, code lists and syntax rules, sorted by offset. The standard
  // itself does not change, so a set can be loaded any number of times.
  // "normbook: transaction %q not found" when there is none.
  base::Result<Transaction> LoadTransaction(std::string_view tsnum) const;

  // Writes the standard as JSON (indented by four spaces, <, > and &
  // escaped, a final line feed).
  base::Error Save(std::ostream& w) const;
  // Writes the standard as the whole new content of
  // "<StdName>_<Release>_combo.dbj" in the working folder.
  base::Error SaveFile() const;
};

// Reads one JSON value, a standard, from `r`. Members are matched by name
// (an exact match first, then one that differs only in letter case); others
// are skipped; null leaves a field empty.
base::Result<Standard> Load(std::istream& r);
// Reads "<stdname>_<release>_combo.dbj" in the folder `stdpath`.
base::Result<Standard> LoadFile(std::string_view stdpath, std::string_view stdname, std::string_view release);

// The name of the file of a standard: "<stdname>_<release>_combo.dbj".
// Refused when it is not a plain file name (a separator, a drive colon or
// ".." in it), so that names read from a file cannot lead out of the folder.
base::Result<std::string> FileName(std::string_view stdname, std::string_view release);

// A segment with `Req` "M" and `MaxLoop` "1"; each element gets the segment
// as its parent and its position in the list as its offset.
Segment NewSegment(std::string_view release, std::string_view tsNum, std::string_view segmID, std::string_view name,
                   int offset, std::vector<Element> elems);
// An element with one component per name of `subs`.
Element NewElement(std::string_view name, const std::vector<std::string>& subs = {});

// The envelope segments of the two standards.
Segment newISA(std::string_view release, std::string_view tsNum, int offset);
Segment newGS(std::string_view release, std::string_view tsNum, int offset);
Segment newGE(std::string_view release, std::string_view tsNum, int offset);
Segment newIEA(std::string_view release, std::string_view tsNum, int offset);
Segment newUNA(std::string_view release, std::string_view tsNum, int offset);
Segment newUNB(std::string_view release, std::string_view tsNum, int offset);
Segment newUNG(std::string_view release, std::string_view tsNum, int offset);
Segment newUNE(std::string_view release, std::string_view tsNum, int offset);
Segment newUNT(std::string_view release, std::string_view tsNum, int offset);
Segment newUNZ(std::string_view release, std::string_view tsNum, int offset);

}  // namespace normbook
