// The records of an X12 standards database: one transaction set, the
// segments of a set, the elements of a segment or composite, syntax rules
// and code lists. Each is stored as a JSON object whose member names are the
// field names below, read without regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/jsondb/fields.hpp"

namespace validstd {

struct Transaction {
  std::string TsRelease;
  std::string TsNum;  // the transaction-set number
  std::string Descr;
};

// One segment row of a transaction-set table.
struct Segment {
  std::string TsRelease;
  std::string TsNum;
  std::string SegmID;   // the segment tag
  int64_t Offset = 0;   // position in the set; the sort key
  std::string Name;
  std::string Req;      // "M" alone marks a mandatory segment
  std::string MaxLoop;  // maximum use; empty or with ">" is unbounded
  int64_t LoopID = 0;
  int64_t Level = 0;    // loop nesting level, 0 outside loops
  std::string LoopRpt;  // maximum repeat of the loop this segment starts
  int64_t LoopStart = 0;  // 1 when the segment starts a loop
  std::string Notes;
};

// One element of a segment, or one component of a composite.
struct Element {
  std::string TsRelease;
  std::string ParentID;  // the segment tag or composite id
  std::string ElemID;    // element number or composite id
  bool Subelements = false;  // a composite
  int64_t Offset = 0;    // position in the segment or composite; the sort key
  std::string Name;
  std::string Req;
  std::string Typ;
  int64_t MinSize = 0;
  int64_t MaxSize = 0;
  std::string Notes;

  const std::string& ElemName() const { return Name; }
};

// A syntax rule of a segment or composite: up to six element positions
// (0 = none) and the rule's kind.
struct SyntaxRule {
  std::string TsRelease;
  std::string SegmElemID;
  int64_t Pos1 = 0;
  int64_t Pos2 = 0;
  int64_t Pos3 = 0;
  int64_t Pos4 = 0;
  int64_t Pos5 = 0;
  int64_t Pos6 = 0;
  bool Either = false;
  bool RequireAll = false;
  bool RequireOne = false;
  bool OnlyOne = false;
  bool AtLeastOne = false;

  // Pos1 to Pos6 that are greater than 0, in that order.
  std::vector<int64_t> Positions() const;
};

// One allowed value of a simple element.
struct Definition {
  std::string TsRelease;
  int64_t UID = 0;
  std::string ElemID;
  std::string Code;
  std::string Descr;
};

// The code list of an element.
struct Definitions : std::vector<Definition> {
  // The codes in list order.
  std::vector<std::string> Codes() const;
};

void JsonFields(jsondb::Fields& f, Transaction& r);
void JsonFields(jsondb::Fields& f, Segment& r);
void JsonFields(jsondb::Fields& f, Element& r);
void JsonFields(jsondb::Fields& f, SyntaxRule& r);
void JsonFields(jsondb::Fields& f, Definition& r);

}  // namespace validstd
