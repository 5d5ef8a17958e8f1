/*
 * Builds the shared table of item codes and type texts, copies it into each Runtime's code map,
 * and keeps the acknowledgement codes of each envelope unit: Note records a code at most once per
 * unit, and Faults reads them back.
 */
#include "pkg/valid/runtime.hpp"

namespace valid {

const std::vector<std::pair<std::string, std::string>>& ItemCodes() {
  // Allocated once and never freed, so the reference stays valid even during static destruction.
  static const auto* codes = new std::vector<std::pair<std::string, std::string>>{
      {kGeneralError, "General error"},
      {kEnvelopeError, "Envelope error"},
      {kSegmentLoopingError, "Segment looping error"},
      {kMandatorySegmentMissing, "Mandatory segment missing"},
      {kSegmentRepeatsError, "Segment repeats error"},
      {kElementLengthIncorrect, "Element length incorrect"},
      {kElementValueNotAllowed, "Element value not in list of allowed values"},
      {kMandatoryElementMissing, "Mandatory element missing"},
      {kElementSyntaxRuleFailed, "Element syntax rule failed"},
      {kElementFunctionalRuleFailed, "Element functional rule failed"},
  };
  return *codes;
}

Runtime::Runtime() : errCodes(ItemCodes().begin(), ItemCodes().end()) {}

void Runtime::Note(int64_t at, std::string_view code) {
  // Any negative index, such as -1 for no unit, notes nothing.
  if (at < 0) return;
  // Creating the entry here is what makes Rejected true for this unit.
  std::vector<std::string>& codes = faults[at];
  // Linear scan keeps each code once, in first-noted order.
  for (const std::string& c : codes) {
    if (c == code) return;
  }
  codes.emplace_back(code);
}

const std::vector<std::string>& Runtime::Faults(int64_t at) const {
  // Shared empty result for units never noted, so the const lookup needs no inserted entry.
  static const auto* none = new std::vector<std::string>();
  auto it = faults.find(at);
  return it == faults.end() ? *none : it->second;
}

bool IsOuterEnvelope(std::string_view tag) { return tag == "ISA" || tag == "IEA" || tag == "GS" || tag == "GE"; }

bool IsEnvelope(std::string_view tag) { return IsOuterEnvelope(tag) || tag == "ST" || tag == "SE"; }

}  // namespace valid
