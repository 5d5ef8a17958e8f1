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
  int AK3Code = 8;       // segment has data element errors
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
  // Indexes into `envelope` of the copies whose segment drew an item.
  std::set<size_t> envelopeErr;
  bool hasEnvelopeErr = false;
  // Indexes into `envelope` of the ISA, GS and ST copies within which any
  // finding occurred, kept or not: acceptance in acknowledgements follows
  // every finding, not only those left after the uniqueness switch and the
  // item limit.
  std::set<int64_t> findingsAt;
  // Separators of written acknowledgements.
  std::string eleTerm;
  std::string segTerm;
  std::string subeleTerm;

  bool EnvelopeMarked(size_t index) const { return envelopeErr.contains(index); }
  bool HasFindings(int64_t envelopeIndex) const { return findingsAt.contains(envelopeIndex); }
};

// The item codes with their type texts, in table order.
const std::vector<std::pair<std::string, std::string>>& ItemCodes();

// The outer envelope (ISA, IEA, GS, GE) and the envelope (ISA, GS, ST, SE,
// GE, IEA).
bool IsOuterEnvelope(std::string_view tag);
bool IsEnvelope(std::string_view tag);

}  // namespace valid
