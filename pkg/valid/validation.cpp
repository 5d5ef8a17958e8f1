/*
 * Turns an output-format list into the run's output flags, and records each finding of the file
 * under test. Add first notes the fault in the Runtime so that acknowledgements can decide
 * acceptance. It then adds an acknowledgement line and, unless Unique or Limit drops it, a
 * ReportItem carrying the same ack details. GetFilteredItems and HasErrors scan only the kept
 * items.
 */
#include "pkg/valid/validation.hpp"

#include <fmt/printf.h>

#include "lib/base/quote.hpp"

namespace valid {

Validation NewValidation() { return Validation{}; }

base::Error Validation::SetOutputFormat(std::string_view list) {
  struct Format {
    std::string_view name;
    bool Validation::*flag;
  };
  static constexpr Format kFormats[] = {
      {"html", &Validation::OutHTML}, {"csv", &Validation::OutCSV}, {"txt", &Validation::OutTxt},
      {"997", &Validation::Out997},   {"999", &Validation::Out999}, {"ta1", &Validation::OutTA1},
      {"cli", &Validation::OutCLI},
  };
  static constexpr const char* kFormatNames = "the formats are html, csv, txt, 997, 999, ta1 and cli";
  // The matched flags are collected first and set only after the whole list has parsed. A bad item
  // therefore leaves every flag as it was.
  std::vector<bool Validation::*> flags;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    // Without a comma the item runs to the end of the list. Example: for "html, csv" the first
    // item is "html" and the next starts after the comma.
    std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // An item is taken without the blanks around it and in any case.
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) {
      std::string lower(item);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      const Format* found = nullptr;
      for (const Format& f : kFormats) {
        // Matching is exact on the lowered item. Example: " HTML " becomes "html" and matches,
        // while "htm" is refused.
        if (f.name == lower) found = &f;
      }
      // An output that is not written because its name was mistyped would
      // go unnoticed: nothing is set, and the list is refused.
      if (!found) {
        return base::Errorf("unknown output format %s in the format list %s (%s)", base::QuoteClip(item),
                            base::QuoteClip(list), kFormatNames);
      }
      flags.push_back(found->flag);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // A list of blanks and commas only: the operator wrote something, and a
  // validation that writes nothing would go unnoticed just the same.
  if (flags.empty() && !list.empty()) {
    // The empty list "" skips this error and returns success with no flag set. ", ," reaches the
    // error.
    return base::Errorf("the format list %s names no output (%s)", base::QuoteClip(list), kFormatNames);
  }
  for (auto flag : flags) this->*flag = true;
  return {};
}

void Validation::Add(std::string_view code, const ItemSite& runner, std::string message, std::string value,
                     std::vector<std::string> expected) {
  // (A segment without a tag is never excluded: an empty Exclude names
  // no segment.)
  if (!runner.segmId.empty() && excl.contains(runner.segmId)) return;
  // Acceptance of the interchange, group and set is decided from every
  // finding; the filters below only thin out what is listed.
  const std::string_view tag = runner.segmId;
  // The tag tests come before the stAt test. An ISA or IEA read while a set is still in force is
  // therefore still charged to the interchange.
  if (runner.coded) {
    runtime.Note(runner.codedAt, runner.code);
  } else if (tag == "ISA" || tag == "IEA") {
    runtime.Note(runner.isaAt, "024");
  } else if (tag == "GS" || tag == "GE") {
    runtime.Note(runner.gsAt, "");
  } else if (runner.stAt >= 0) {
    runtime.Note(runner.stAt, "5");
  } else if (runner.gsAt >= 0) {
    runtime.Note(runner.gsAt, "");
  } else {
    runtime.Note(runner.isaAt, "024");
  }
  // So are the lines of the acknowledgements.
  if (!runner.coded && !IsOuterEnvelope(tag) && runner.stAt >= 0 && runner.ack.listed &&
      runtime.ackFindings.size() < kMaxAckFindings) {
    AckFinding f;
    f.StAt = runner.stAt;
    f.SegmIndex = runner.segmIndex;
    f.SegmIndexST = runner.seCount;
    f.SegmId = std::string(runner.segmId);
    f.AK3Segment = runner.ack.missing;
    f.AK3Code = runner.ack.segmentCode;
    f.AK4Code = runner.ack.elementCode;
    f.ElemPos = runner.ack.elemPos;
    f.CompPos = runner.ack.compPos;
    f.RepPos = runner.ack.repPos;
    f.ElemRef = runner.ack.elemRef;
    if (runner.ack.copyValue) f.Value = value;
    runtime.ackFindings.push_back(std::move(f));
  }
  // Example: tag "N1", code "7" and path "/A/N1" give the id "N1_7_/A/N1".
  std::string id = fmt::sprintf("%s_%s_%s", runner.segmId, code, runner.currPath);
  if (Unique && runtime.uniqueSet.contains(id)) return;
  // seq counts only the items that were kept. Once Limit items are stored, later findings still
  // count for acceptance but add nothing here.
  if (runtime.seq >= Limit) return;

  ReportItem item;
  item.UniqueId = id;
  item.Seq = runtime.seq;
  item.ErrCode = std::string(code);
  item.IsaControl = std::string(runner.isaControl);
  item.GsControl = std::string(runner.gsControl);
  item.StControl = std::string(runner.tsControl);
  item.SegmId = std::string(runner.segmId);
  item.CurrPath = std::string(runner.currPath);
  item.SegmIndex = runner.segmIndex;
  item.SegmIndexST = runner.seCount;
  item.Msg = std::move(message);
  item.Trace = runner.trace;
  item.Value = std::move(value);
  item.Expected = std::move(expected);
  item.StAt = runner.stAt;
  // Uses the same condition as the acknowledgement line, minus the cap, so an item keeps this flag
  // even when its line was not stored.
  item.SegmentError = !runner.coded && !IsOuterEnvelope(tag) && runner.stAt >= 0 && runner.ack.listed;
  item.AK3Code = runner.ack.segmentCode;
  item.AK3Segment = runner.ack.missing;
  item.AK4Code = runner.ack.elementCode;
  item.ElemPos = runner.ack.elemPos;
  item.CompPos = runner.ack.compPos;
  item.RepPos = runner.ack.repPos;
  item.ElemRef = runner.ack.elemRef;
  item.CopyValue = runner.ack.copyValue;
  runtime.items.push_back(std::move(item));
  runtime.uniqueSet.insert(std::move(id));
  ++runtime.seq;
}

std::vector<ReportItem> Validation::GetFilteredItems(std::string_view interchange, std::string_view group,
                                                     std::string_view set) const {
  std::vector<ReportItem> out;
  for (const ReportItem& it : runtime.items) {
    // An empty `set` matches every item of the group, including those outside any set. Interchange
    // and group must match exactly.
    if (it.IsaControl == interchange && it.GsControl == group && (set.empty() || it.StControl == set)) {
      out.push_back(it);
    }
  }
  return out;
}

// Uses the same filter as GetFilteredItems but stops at the first match.
bool Validation::HasErrors(std::string_view interchange, std::string_view group, std::string_view set) const {
  for (const ReportItem& it : runtime.items) {
    if (it.IsaControl == interchange && it.GsControl == group && (set.empty() || it.StControl == set)) return true;
  }
  return false;
}

}  // namespace valid
