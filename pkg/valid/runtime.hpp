// What the check of one file collects: the findings (report items), the
// copies of its envelope segments and the separators of its
// acknowledgements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pkg/valid/trace.hpp"

namespace valid {

// The item codes; Runtime::errCodes gives the type text of each.
inline constexpr char kGeneralError[] = "GE";
inline constexpr char kEnvelopeError[] = "EE";
inline constexpr char kSegmentLoopingError[] = "SL";
inline constexpr char kMandatorySegmentMissing[] = "SM";
inline constexpr char kSegmentRepeatsError[] = "SR";
inline constexpr char kElementLengthIncorrect[] = "EL";
inline constexpr char kElementValueNotAllowed[] = "ED";
inline constexpr char kMandatoryElementMissing[] = "EM";
inline constexpr char kElementSyntaxRuleFailed[] = "ES";
inline constexpr char kElementFunctionalRuleFailed[] = "EF";

// The texts of one segment's elements, the tag first.
using SegmentData = std::vector<std::string>;

// One finding.
struct ReportItem {
  std::string UniqueId;  // segment tag, code and xpath joined with "_"
  int Seq = 0;           // number of the item in its file, from 0
  std::string ErrCode;
  std::string IsaControl;  // ISA13, GS06 and ST02 in force
  std::string GsControl;
  std::string StControl;
  std::string SegmId;    // tag of the segment being validated
  std::string CurrPath;  // its xpath
  int64_t SegmIndex = 0;    // position in the file, from 1
  int64_t SegmIndexST = 0;  // position counted from the last ST (ST is 1)
  // What the AK3/IK3 of the item says (AK304: 1 unrecognised segment ID,
  // 2 unexpected, 3 mandatory segment missing, 4 loop over its maximum, 5
  // segment over its maximum use, 7 out of sequence, 8 data element
  // errors) and the segment it names: AK3Segment, when set, is a missing
  // segment's xpath, whose last name is its ID (the position is then where
  // it was expected).
  int AK3Code = 8;
  std::string AK3Segment;
  // Whether the item is an AK3/IK3 line of its set; not those that the
  // acknowledgement answers with a code of the set, group or interchange,
  // nor the repeats of a finding already listed (a loop over its maximum
  // is listed at its first segment only).
  bool SegmentError = true;
  // An element error: the AK4/IK4 below the segment's AK3/IK3 (AK403 code
  // 0: none), with the element's position, its component and repeat (0:
  // none), its reference number and whether Value may be copied (AK404).
  int AK4Code = 0;
  int ElemPos = 0;
  int CompPos = 0;
  int RepPos = 0;
  std::string ElemRef;
  bool CopyValue = false;
  std::string Msg;
  valid::Trace Trace;  // texts of the segments read last, oldest first
  // The last entry of Trace (the text of the segment the item is about),
  // empty when the trace is.
  const std::string& SegmText() const { return Trace.back(); }
  std::string Value;
  std::vector<std::string> Expected;
  // Where the ST in force stands in Runtime::envelope (-1: none), so that
  // an acknowledgement lists the item under its own set even when control
  // numbers repeat.
  int64_t StAt = -1;
};

// What a 997 or 999 lists of one finding in a set (see ReportItem for the
// fields): kept for every finding, also those that the uniqueness switch
// and the item limit leave out of the reports.
struct AckFinding {
  int64_t StAt = -1;
  int64_t SegmIndex = 0;
  int64_t SegmIndexST = 0;
  std::string SegmId;
  std::string AK3Segment;
  int AK3Code = 8;
  int AK4Code = 0;
  int ElemPos = 0;
  int CompPos = 0;
  int RepPos = 0;
  std::string ElemRef;
  std::string Value;  // the copy of the bad value; empty: none
};

// The most findings a file keeps for its acknowledgements.
inline constexpr size_t kMaxAckFindings = 10000;

// The results of one file. A fresh one has no items and the code table.
struct Runtime {
  Runtime();

  std::vector<ReportItem> items;  // kept items, in the order added
  std::unordered_set<std::string> uniqueSet;
  std::map<std::string, std::string> errCodes;  // code -> type text
  int seq = 0;                                  // items kept so far
  // One copy per envelope segment (ISA, GS, ST, SE, GE, IEA) in file order;
  // the segment loop appends each before any check of that segment runs.
  std::vector<SegmentData> envelope;
  // What the acknowledgements answer for each interchange, group and set,
  // by the index in `envelope` of its ISA, GS or ST copy: the TA1 note
  // codes of an interchange, the AK9 codes of a group ("" rejects it
  // without a code), the AK5/IK5 codes of a set; each code once, in the
  // order found. Noted for every finding, kept or not: acceptance follows
  // every finding, not only those left after the uniqueness switch and the
  // item limit.
  std::map<int64_t, std::vector<std::string>> faults;
  // The findings the acknowledgements list, in file order (so by StAt);
  // at most kMaxAckFindings.
  std::vector<AckFinding> ackFindings;
  // Separators of written acknowledgements.
  std::string eleTerm;
  std::string segTerm;
  std::string subeleTerm;

  // Notes `code` for the unit at `at`; nothing for -1.
  void Note(int64_t at, std::string_view code);
  // The codes noted for the unit at `at` (empty: accepted).
  const std::vector<std::string>& Faults(int64_t at) const;
  bool Rejected(int64_t at) const { return faults.contains(at); }
};

// The item codes with their type texts, in table order.
const std::vector<std::pair<std::string, std::string>>& ItemCodes();

// The outer envelope (ISA, IEA, GS, GE) and the envelope (ISA, GS, ST, SE,
// GE, IEA).
bool IsOuterEnvelope(std::string_view tag);
bool IsEnvelope(std::string_view tag);

}  // namespace valid
